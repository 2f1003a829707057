// Everything that can be wrong with a program is found here, while execve can still return an error.
#include "kit/process/executable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kit {

namespace {

// Why file cannot be started, worded to follow its name; empty when it can.
std::string startProblem(const ElfFile& file)
{
    if (!file.problem().empty())
        return file.problem();
    const std::vector<Elf32_Phdr>& segments = file.loadSegments();
    bool all_executable = !file.findSegment(PT_GNU_STACK);
    bool entry_in_code = std::any_of(segments.begin(), segments.end(), [&](const Elf32_Phdr& segment) {
        return (all_executable || (segment.p_flags & PF_X)) &&
               file.header().e_entry - segment.p_vaddr < segment.p_filesz;
    });
    return entry_in_code ? "" : "has no entry point";
}

}  // namespace

int openExecutable(int directory, const std::string& path)
{
    // Checked before the file is opened, which for a FIFO would block.
    struct stat status;
    if (fstatat(directory, path.c_str(), &status, 0) != 0 || faccessat(directory, path.c_str(), X_OK, AT_EACCESS) != 0)
        return -errno;
    if (!S_ISREG(status.st_mode))
        return -EACCES;
    int descriptor = openat(directory, path.c_str(), O_RDONLY | O_CLOEXEC);
    return descriptor < 0 ? -errno : descriptor;
}

Executable::Executable(int descriptor, const std::string& name) : program_(descriptor)
{
    std::string problem = startProblem(program_);
    if (!problem.empty())
        refuse(ENOEXEC, name + " " + problem + "; give the kit an intact 32-bit x86 Linux program");
    else if (!program_.interpreter().empty())
        openInterpreter(name);
}

Executable::~Executable()
{
    close(program_.descriptor());
    if (interpreter_)
        close(interpreter_->descriptor());
}

void Executable::openInterpreter(const std::string& name)
{
    const std::string needs = name + " needs the 32-bit loader " + program_.interpreter();
    const std::string advice = "; on Debian, install the package libc6-i386";
    int descriptor = openExecutable(AT_FDCWD, program_.interpreter());
    if (descriptor < 0)
        return refuse(-descriptor, needs + ": " + std::strerror(-descriptor) + advice);
    std::string problem = startProblem(interpreter_.emplace(descriptor));
    if (!problem.empty())
        refuse(ELIBBAD, needs + ", which " + problem + advice);
}

void Executable::refuse(int error, std::string problem)
{
    error_ = error;
    problem_ = std::move(problem);
}

}  // namespace kit
