// Starting, replacing, ending and steering processes.
#include "kit/syscalls/processes.h"
#include "kit/process/exec.h"
#include "kit/process/lifecycle.h"

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>

namespace kit::syscalls {
namespace {

// Newer than the oldest headers that the kit builds with.
constexpr int pr_set_mdwe = 65, pr_get_auxv = 0x41555856;

}  // namespace

long forkProcess() { return cloneThread(SIGCHLD, 0, 0, 0, 0); }

long forkSharingMemory() { return cloneThread(CLONE_VM | CLONE_VFORK | SIGCHLD, 0, 0, 0, 0); }

long executeFile(ADDRINT path, ADDRINT argv, ADDRINT envp) { return executeProgram(AT_FDCWD, path, argv, envp, 0); }

long exitAllThreads(int status) { exitProcess(status); }

// Options that would bind the kit's own code, or show its state for the program's, fail as on a kernel without them.
long controlProcess(int option, uint32_t second, uint32_t third, uint32_t fourth, uint32_t fifth)
{
    switch (option) {
    case PR_SET_SECCOMP:
    case PR_SET_SYSCALL_USER_DISPATCH:
    case PR_SET_TSC:
    case PR_SET_MM:
    case pr_set_mdwe:
    case PR_GET_TID_ADDRESS:
    case pr_get_auxv: return -EINVAL;
    default: return forward(SYS_prctl, option, second, third, fourth, fifth);
    }
}

// The program's mask is a whole number of 32-bit words, the host's of 64-bit ones.
long readAffinity(int pid, uint32_t size, ADDRINT mask)
{
    constexpr size_t max_processors = 8192;
    uint64_t words[max_processors / 64];
    if (size % sizeof(uint32_t))
        return -EINVAL;
    long length = hostCall(SYS_sched_getaffinity, pid, std::min(alignUp(size, sizeof(uint64_t)), sizeof words), words);
    if (length < 0)
        return length;
    length = std::min<long>(length, size);
    return writeGuest(mask, words, length) ? length : -EFAULT;
}

}  // namespace kit::syscalls
