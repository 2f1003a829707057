// Running the project's commands from a test, and the files around them.
#ifndef TESTS_SUPPORT_COMMAND_H
#define TESTS_SUPPORT_COMMAND_H

#include <string>

struct CommandResult {
    int status;          // exit status, or minus the number of the signal that ended the command
    std::string output;  // standard output and error together
};

// Runs one simple command, given as for the shell.
CommandResult runCommand(const std::string& command);

// True when exactly one line of the output is a message of the kit, and that line contains text.
bool hasOneKitMessage(const CommandResult& result, const std::string& text);

// The contents of a file; empty when it does not exist.
std::string readFile(const std::string& path);

// An empty directory that is the current one while the object lives, and is removed afterwards.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_, previous_;
};

#endif
