// A program's file and its dynamic loader's, opened and checked as execve does before it commits itself.
#ifndef KIT_PROCESS_EXECUTABLE_H
#define KIT_PROCESS_EXECUTABLE_H

#include "kit/model/elf_file.h"

#include <optional>

namespace kit {

// Opens for reading a file that this user may execute; path is relative to directory as for openat. Gives a
// descriptor that is closed on exec, or minus the error number that execve would give.
int openExecutable(int directory, const std::string& path);

class Executable {
public:
    // Takes over descriptor, the program's file, which messages call name.
    Executable(int descriptor, const std::string& name);
    ~Executable();
    Executable(const Executable&) = delete;
    Executable& operator=(const Executable&) = delete;

    // What execve would fail with; 0 when the program can be loaded.
    int error() const { return error_; }
    // The same for the user: what is wrong and what to do.
    const std::string& problem() const { return problem_; }

    const ElfFile& program() const { return program_; }
    const std::optional<ElfFile>& interpreter() const { return interpreter_; }

private:
    void openInterpreter(const std::string& name);
    void refuse(int error, std::string problem);

    ElfFile program_;
    std::optional<ElfFile> interpreter_;
    int error_ = 0;
    std::string problem_;
};

}  // namespace kit

#endif
