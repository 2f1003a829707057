// The launcher: reads the command line, loads the tool into this process and calls its main, which ends by
// starting the program.
#include "kit/launcher/startup.h"
#include "kit/process/exec.h"
#include "kit/process/exit.h"
#include "kit/process/host_signals.h"
#include "kit/services/diagnostics.h"
#include "kit/translate/code_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace {

struct CommandLine {
    std::vector<char*> tool;  // its file, then its options; empty without a tool
    kit::Invocation program;  // no arguments without a program; a path only after the exec option
};

[[noreturn]] void usageError(const std::string& problem) { kit::fatal(problem + "; usage: " + kit::launcher_usage); }

size_t parseCacheSize(const char* text)
{
    constexpr unsigned long smallest = 256, largest = 1 << 20;  // KiB
    char* end;
    const unsigned long size = std::strtoul(text, &end, 10);
    if (*end || size < smallest || size > largest)
        usageError("-cache-size needs a number of KiB from " + std::to_string(smallest) + " to " +
                   std::to_string(largest));
    return size << 10;
}

CommandLine parseCommandLine(char** word, char** end)
{
    CommandLine command;
    char** separator = std::find(word, end, std::string_view("--"));
    if (separator != end)
        command.program.arguments.assign(separator + 1, end);
    while (word != separator) {
        const std::string option = *word++;
        if (option == "-h" || option == "-help") {
            std::printf("usage: %s\n", kit::launcher_usage);
            std::exit(0);
        } else if (option == "-stats") {
            kit::reportStatisticsAtExit();
        } else if (option == "-cache-size") {
            kit::setCacheSize(parseCacheSize(word == separator ? "" : *word++));
        } else if (option == "-t") {
            if (word == separator)
                usageError("no tool given after -t");
            command.tool.assign(word, separator);
            word = separator;
        } else if (option == kit::exec_option && separator - word == 2) {
            command.program.descriptor = std::atoi(*word++);
            command.program.path = *word++;
        } else {
            usageError("unknown kit option " + option);
        }
    }
    return command;
}

// The program as execvp would find it: a name without a slash is looked up in PATH.
std::string findProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::istringstream directories(std::string(path ? path : "/bin:/usr/bin") + ":");
    for (std::string directory; std::getline(directories, directory, ':');) {
        std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate))
            return candidate;
    }
    kit::fatal("cannot find the program " + name + " in PATH; give its path");
}

std::vector<std::string> programEnvironment(bool after_exec)
{
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        std::string& text = environment.emplace_back(*variable);
        if (after_exec && text.rfind(kit::hidden_variable_prefix, 0) == 0)
            text.erase(0, kit::hidden_variable_prefix.size());
    }
    return environment;
}

int runTool(std::vector<char*> arguments)
{
    // Or what the tool prints would be lost when the program closes the descriptor before it ends, as many do.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // dlopen searches the library path for a bare name; the tool is a file, as for the shell.
    std::string tool = arguments.front();
    if (tool.find('/') == std::string::npos)
        tool.insert(0, "./");
    void* handle = dlopen(tool.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle)
        kit::fatal("cannot load the tool " + tool + ": " + dlerror() + "; check the path after -t");
    auto tool_main = reinterpret_cast<int (*)(int, char**)>(dlsym(handle, "main"));
    if (!tool_main)
        kit::fatal("the tool " + tool + " has no main function; export int main(int, char**)");
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    return tool_main(count, arguments.data());
}

}  // namespace

int main(int argc, char* argv[])
{
    kit::catchHostFaults();
    auto [tool, program] = parseCommandLine(argv + 1, argv + argc);
    if (!program.arguments.empty()) {
        const bool after_exec = program.descriptor >= 0;
        if (!after_exec)
            program.path = findProgram(program.arguments.front());
        program.environment = programEnvironment(after_exec);
        kit::setProgram(std::move(program));
    }
    if (tool.empty())
        PIN_StartProgram();
    return runTool(tool);
}
