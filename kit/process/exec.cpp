// execve. A 32-bit x86 file goes on under a new launcher, without the tool; any other file is the kernel's affair.
// A child of vfork shares this memory with its parent and never comes back to free anything, so at the host's call
// no lock is held and all that is allocated lies in the thread's reused buffers.
#include "kit/process/exec.h"

#include "kit/process/executable.h"
#include "kit/process/host_call.h"
#include "kit/process/lifecycle.h"
#include "kit/services/safe_copy.h"

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace kit {

namespace {

using StringList = std::vector<const char*>;

// The host call's arguments. The program's strings stay where they are, for the kernel to check and copy.
struct HostExec {
    std::string path;
    StringList arguments, environment;  // each ends with a null pointer
    std::deque<std::string> own_strings;

    const char* keep(std::string text) { return own_strings.emplace_back(std::move(text)).c_str(); }
};

thread_local HostExec host_exec;
std::string program_file;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A null list is an empty one.
bool readStringList(ADDRINT from, StringList* list)
{
    for (ADDRINT string; from != 0; from += sizeof string) {
        if (!readGuest(from, &string))
            return false;
        if (string == 0)
            break;
        list->push_back(guestPointer<char>(string));
    }
    list->push_back(nullptr);
    return true;
}

void hideLoaderVariables(HostExec* exec)
{
    std::string text;
    for (const char*& variable : exec->environment)
        if (variable && readGuestString(ADDRINT(uintptr_t(variable)), &text) &&
            (startsWith(text, "LD_") || startsWith(text, hidden_variable_prefix)))
            variable = exec->keep(std::string(hidden_variable_prefix) + text);
}

// The file's name as the kernel tells it to the new program.
std::string visibleName(int directory, const std::string& path)
{
    if (directory == AT_FDCWD || startsWith(path, "/"))
        return path;
    return "/dev/fd/" + std::to_string(directory) + (path.empty() ? "" : "/" + path);
}

// The file that execveat means, opened, when it is a 32-bit x86 one that this user may execute; otherwise -1.
int openI386File(int directory, const std::string& path, int flags)
{
    struct stat status;
    if ((flags & ~(AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW)) || fstatat(directory, path.c_str(), &status, flags) != 0 ||
        !S_ISREG(status.st_mode))
        return -1;
    int file = openExecutable(directory, path.empty() ? "/proc/thread-self/fd/" + std::to_string(directory) : path);
    if (file < 0 || ElfFile(file).isI386())
        return file;
    close(file);
    return -1;
}

// Turns exec into a run of the launcher on file; gives 0, or minus the error number that refuses the file.
long redirectToLauncher(HostExec* exec, int file, const std::string& name)
{
    int copy = fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return -errno;
    if (int error = Executable(copy, name).error())
        return -error;
    fcntl(file, F_SETFD, 0);
    if (!exec->arguments.front())
        exec->arguments.insert(exec->arguments.begin(), "");  // as the kernel does: every program has an argv[0]
    exec->arguments.insert(exec->arguments.begin(),
                           {"kit", exec_option.data(), exec->keep(std::to_string(file)), exec->keep(name), "--"});
    hideLoaderVariables(exec);
    exec->path = "/proc/thread-self/exe";
    return 0;
}

long callHost(int directory, const HostExec& exec, int flags)
{
    if (!isVforkChild())  // its descriptors may no longer be the ones that the tool wrote for
        std::fflush(nullptr);
    return interruptibleCall(SYS_execveat, directory, exec.path.c_str(), exec.arguments.data(), exec.environment.data(),
                             flags);
}

}  // namespace

long executeProgram(int directory, ADDRINT path, ADDRINT argv, ADDRINT envp, int flags)
{
    HostExec& exec = host_exec = {};
    if (!readGuestString(path, &exec.path) || !readStringList(argv, &exec.arguments) ||
        !readStringList(envp, &exec.environment))
        return -EFAULT;
    const char* name = exec.keep(visibleName(directory, exec.path));
    if (isOwnExecutableLink(exec.path))
        exec.path = program_file;

    int file = openI386File(directory, exec.path, flags);
    if (file < 0)
        return callHost(directory, exec, flags);
    long result = redirectToLauncher(&exec, file, name);
    if (result == 0)
        result = callHost(AT_FDCWD, exec, 0);
    close(file);
    return result;
}

bool isOwnExecutableLink(const std::string& path)
{
    if (!startsWith(path, "/proc/"))
        return false;
    return path == "/proc/self/exe" || path == "/proc/thread-self/exe" ||
           path == "/proc/" + std::to_string(getpid()) + "/exe";
}

const std::string& programFile() { return program_file; }
void setProgramFile(const std::string& path) { program_file = path; }

}  // namespace kit
