// Commands run through the shell, which the command replaces so that its status arrives unchanged.
#include "tests/support/command.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

// Runs shell commands for tests and gives them a directory to work in. A command's merged output
// and status travel together in a CommandResult, whose output hasOneKitMessage searches for lines
// starting with "kit: ". ScratchDirectory changes the working directory of the whole process, so
// relative paths given to commands or readFile resolve inside it.
CommandResult runCommand(const std::string& command)
{
    // Without exec, a shell that waits for the command would turn its death by signal 11 into exit
    // status 139.
    FILE* pipe = popen(("ulimit -c 0; exec 2>&1 " + command).c_str(), "r");
    if (!pipe)
        throw std::system_error(errno, std::generic_category(), "cannot run " + command);
    std::string output;
    char buffer[4096];
    while (size_t size = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, size);
    int status = pclose(pipe);
    // Exit status 3 gives 3; death by signal 11 gives -11.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), output};
}

bool hasOneKitMessage(const CommandResult& result, const std::string& text)
{
    std::vector<std::string> messages;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("kit: ", 0) == 0)
            messages.push_back(line);
    }
    return messages.size() == 1 && messages[0].find(text) != std::string::npos;
}

std::string readFile(const std::string& path)
{
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

ScratchDirectory::ScratchDirectory()
    : path_(fs::temp_directory_path() / "tandrel.XXXXXX"), previous_(fs::current_path())
{
    // mkdtemp replaces the X's within path_ itself.
    if (!mkdtemp(path_.data()))
        throw std::system_error(errno, std::generic_category(), "cannot create " + path_);
    fs::current_path(path_);
}

ScratchDirectory::~ScratchDirectory()
{
    // Leave first, so that the process does not stay in a removed directory.
    fs::current_path(previous_);
    fs::remove_all(path_);
}
