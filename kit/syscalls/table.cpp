// The table of the i386 system calls that the kit carries out. A row is one of:
//
//   PASS(name)                      the host's call of that name, with the same arguments
//   RENAME(name, host)              the same, where the host's call has another name
//   CONVERT(name, host, types...)   the host's call, with arguments converted by their types (see arguments.h)
//   HANDLE(name, function)          a function, whose parameters' types are read in the same way
//   REFUSE(name, error)             fails without a warning
//
// Calls without a row are the obsolete ones and those that would act on the kit rather than the program (seccomp,
// ptrace, modify_ldt).
#include "kit/syscalls/table.h"
#include "kit/process/address_space.h"
#include "kit/process/exec.h"
#include "kit/process/lifecycle.h"
#include "kit/services/diagnostics.h"
#include "kit/syscalls/arguments.h"
#include "kit/syscalls/directories.h"
#include "kit/syscalls/file_status.h"
#include "kit/syscalls/files.h"
#include "kit/syscalls/ioctl.h"
#include "kit/syscalls/ipc.h"
#include "kit/syscalls/limits.h"
#include "kit/syscalls/memory.h"
#include "kit/syscalls/messages.h"
#include "kit/syscalls/numbers.h"
#include "kit/syscalls/processes.h"
#include "kit/syscalls/signals.h"
#include "kit/syscalls/sockets.h"
#include "kit/syscalls/time.h"
#include "kit/syscalls/vectors.h"
#include "kit/syscalls/waiting.h"

#include <atomic>
#include <mqueue.h>
#include <sys/times.h>
#include <utime.h>

namespace kit::syscalls {
namespace {

using Action = long (*)(const uint32_t* registers);

// Ties an i386 call number to the function that carries the call out. Rows serve only to fill
// actions below, so they can be grouped by subject.
struct Row {
    // The program's number, an index into actions. The host numbers calls differently: read is 3
    // on i386 but 0 on x86-64, hence the two prefixes, i386_ and SYS_, in the macros.
    CallNumber number;
    // A plain function pointer, which can hold no data. What sets one action apart from another,
    // be it a host number, a function or an error, has to be a template argument.
    Action action;
};

// Fits calls whose arguments and structures look the same to a 32-bit program and a 64-bit host. A
// structure with a long or a pointer in it generally needs CONVERT or HANDLE, since the host would
// read or write a wider layout.
template <long number> long pass(const uint32_t* registers)
{
    // All six registers are handed on whatever the call takes, as the kernel ignores those beyond
    // its parameters. They are unsigned, so 0xFFFFFFFF is 4294967295 here and not -1. Where the
    // host's parameter is signed and 64 bits wide, the row has to name int32_t or int64_t instead.
    return forward(number, registers[0], registers[1], registers[2], registers[3], registers[4], registers[5]);
}

// The signature is what matters here: through Parameters it tells invoke how to read the
// registers, so a row's types must follow the order of the i386 arguments. i386 passes a 64-bit
// value as two words, so int64_t stands for two registers: pread64, with int, ADDRINT, uint32_t
// and int64_t, uses five.
template <long number, typename... Parameters> long convert(Parameters... arguments)
{
    return forward(number, arguments...);
}

// Gives a typed function the uniform signature of Action. With auto the function can have whatever
// parameters it needs, but its name must not be overloaded, or its type could not be deduced.
template <auto function> long handle(const uint32_t* registers) { return invoke(function, registers); }

// Takes a positive errno constant and negates it, as the kernel returns errors: ENOSYS, 38 on
// Linux, becomes -38. The registers are not looked at.
template <int error> long refuse(const uint32_t*) { return -error; }

// clang-format off
#define PASS(name)               Row{i386_##name, pass<SYS_##name>}
// RENAME(chown32, chown) gives Row{i386_chown32, pass<SYS_chown>}. It suits calls that i386 has in
// an old narrow form and a newer wide one, where the 64-bit host's only form is already wide.
#define RENAME(name, host)       Row{i386_##name, pass<SYS_##host>}
// The types are a variable list because the preprocessor splits arguments at their commas.
// CONVERT(truncate, truncate, ADDRINT, int32_t) wraps convert<SYS_truncate, ADDRINT, int32_t>,
// which takes a length of 0xFFFFFFFF as -1; PASS would make it 4294967295 bytes.
#define CONVERT(name, host, ...) Row{i386_##name, handle<convert<SYS_##host, __VA_ARGS__>>}
// The function may be a template instance, such as readClock<Time32>, but a comma between template
// arguments would be taken for a third macro argument and fail to compile. One that serves several
// calls can get the host's number as its template argument, as transferVectors does.
#define HANDLE(name, function)   Row{i386_##name, handle<function>}
// A refused call has an action and so never gets to refuseMissingCall, which is what keeps it
// silent. Without the row the program would get ENOSYS too, but with a warning.
#define REFUSE(name, error)      Row{i386_##name, refuse<error>}
// clang-format on

constexpr Row rows[] = {
    // Reading and writing
    PASS(read),
    PASS(write),
    HANDLE(readv, transferVectors<SYS_readv>),
    HANDLE(writev, transferVectors<SYS_writev>),
    CONVERT(pread64, pread64, int, ADDRINT, uint32_t, int64_t),
    CONVERT(pwrite64, pwrite64, int, ADDRINT, uint32_t, int64_t),
    HANDLE(preadv, transferVectors<SYS_preadv>),
    HANDLE(pwritev, transferVectors<SYS_pwritev>),
    HANDLE(preadv2, transferVectors<SYS_preadv2>),
    HANDLE(pwritev2, transferVectors<SYS_pwritev2>),
    HANDLE(lseek, seek32),
    HANDLE(_llseek, seek64),
    CONVERT(sendfile, sendfile, int, int, InOut<Narrow<off_t>>, uint32_t),
    RENAME(sendfile64, sendfile),
    PASS(splice),
    PASS(tee),
    HANDLE(vmsplice, spliceVectors),
    PASS(copy_file_range),
    PASS(getrandom),

    // Descriptors
    HANDLE(open, openFile),
    HANDLE(openat, openFileAt),
    PASS(openat2),
    PASS(creat),
    HANDLE(close, closeFile),
    PASS(close_range),
    PASS(dup),
    PASS(dup2),
    PASS(dup3),
    PASS(pipe),
    PASS(pipe2),
    PASS(memfd_create),
    PASS(eventfd),
    PASS(eventfd2),
    HANDLE(fcntl, controlFile),
    HANDLE(fcntl64, controlFile64),
    HANDLE(ioctl, controlDevice),
    PASS(flock),

    // The size and storage of files
    CONVERT(truncate, truncate, ADDRINT, int32_t),
    CONVERT(ftruncate, ftruncate, int, int32_t),
    CONVERT(truncate64, truncate, ADDRINT, int64_t),
    CONVERT(ftruncate64, ftruncate, int, int64_t),
    CONVERT(fallocate, fallocate, int, int, int64_t, int64_t),
    CONVERT(fadvise64, fadvise64, int, int64_t, uint32_t, int),
    CONVERT(fadvise64_64, fadvise64, int, int64_t, int64_t, int),
    CONVERT(readahead, readahead, int, int64_t, uint32_t),
    CONVERT(sync_file_range, sync_file_range, int, int64_t, int64_t, uint32_t),
    PASS(sync),
    PASS(syncfs),
    PASS(fsync),
    PASS(fdatasync),

    // The status and attributes of files
    CONVERT(stat, stat, Path, Out<FileStatus32>),
    CONVERT(lstat, lstat, ADDRINT, Out<FileStatus32>),
    CONVERT(fstat, fstat, int, Out<FileStatus32>),
    CONVERT(stat64, stat, Path, Out<FileStatus64>),
    CONVERT(lstat64, lstat, ADDRINT, Out<FileStatus64>),
    CONVERT(fstat64, fstat, int, Out<FileStatus64>),
    HANDLE(fstatat64, statAt),
    HANDLE(statx, statExtended),
    CONVERT(statfs, statfs, Path, Out<FileSystemStatus<uint32_t>>),
    CONVERT(fstatfs, fstatfs, int, Out<FileSystemStatus<uint32_t>>),
    HANDLE(statfs64, statFileSystem),
    HANDLE(fstatfs64, statFileSystemOf),
    CONVERT(access, access, Path, int),
    CONVERT(faccessat, faccessat, int, Path, int),
    PASS(faccessat2),
    PASS(umask),
    PASS(chmod),
    PASS(fchmod),
    PASS(fchmodat),
    RENAME(chown32, chown),
    RENAME(lchown32, lchown),
    RENAME(fchown32, fchown),
    PASS(fchownat),
    CONVERT(utime, utime, ADDRINT, In<Narrow<utimbuf>>),
    CONVERT(utimes, utimes, ADDRINT, In<Pair<Narrow<timeval>>>),
    CONVERT(futimesat, futimesat, int, ADDRINT, In<Pair<Narrow<timeval>>>),
    CONVERT(utimensat, utimensat, int, ADDRINT, In<Pair<Time32>>, int),
    CONVERT(utimensat_time64, utimensat, int, ADDRINT, In<Pair<Time64>>, int),
    PASS(setxattr),
    PASS(lsetxattr),
    PASS(fsetxattr),
    PASS(getxattr),
    PASS(lgetxattr),
    PASS(fgetxattr),
    PASS(listxattr),
    PASS(llistxattr),
    PASS(flistxattr),
    PASS(removexattr),
    PASS(lremovexattr),
    PASS(fremovexattr),

    // Directories and names
    HANDLE(getdents, readDirectory32),
    HANDLE(getdents64, readDirectory64),
    PASS(getcwd),
    PASS(chdir),
    PASS(fchdir),
    PASS(chroot),
    PASS(mkdir),
    PASS(mkdirat),
    PASS(rmdir),
    PASS(mknod),
    PASS(mknodat),
    PASS(link),
    PASS(linkat),
    PASS(symlink),
    PASS(symlinkat),
    HANDLE(readlink, readLink),
    HANDLE(readlinkat, readLinkAt),
    PASS(unlink),
    PASS(unlinkat),
    PASS(rename),
    PASS(renameat),
    PASS(renameat2),
    PASS(name_to_handle_at),
    PASS(open_by_handle_at),
    PASS(mount),
    PASS(umount2),
    PASS(pivot_root),
    PASS(inotify_init),
    PASS(inotify_init1),
    PASS(inotify_add_watch),
    PASS(inotify_rm_watch),
    PASS(fanotify_init),
    CONVERT(fanotify_mark, fanotify_mark, int, uint32_t, int64_t, int, ADDRINT),

    // Memory
    HANDLE(brk, changeBreak),
    HANDLE(mmap, mapMemoryIndirectly),
    HANDLE(mmap2, mapMemoryAtPage),
    HANDLE(munmap, unmapMemory),
    HANDLE(mremap, remapMemory),
    HANDLE(mprotect, protectMemory),
    HANDLE(madvise, adviseMemory),
    PASS(msync),
    PASS(mincore),
    PASS(mlock),
    PASS(mlock2),
    PASS(munlock),
    HANDLE(mlockall, lockAllMemory),
    PASS(munlockall),
    PASS(membarrier),
    HANDLE(process_vm_readv, transferBetweenProcesses<SYS_process_vm_readv>),
    HANDLE(process_vm_writev, transferBetweenProcesses<SYS_process_vm_writev>),

    // Clocks and sleeping
    HANDLE(time, readSeconds),
    HANDLE(gettimeofday, readTimeOfDay),
    CONVERT(settimeofday, settimeofday, In<Narrow<timeval>>, ADDRINT),
    HANDLE(clock_gettime, readClock<Time32>),
    HANDLE(clock_gettime64, readClock<Time64>),
    CONVERT(clock_settime, clock_settime, int, In<Time32>),
    CONVERT(clock_settime64, clock_settime, int, In<Time64>),
    CONVERT(clock_getres, clock_getres, int, Out<Time32>),
    RENAME(clock_getres_time64, clock_getres),
    RENAME(clock_adjtime64, clock_adjtime),
    CONVERT(nanosleep, nanosleep, In<Time32>, Remainder<Time32>),
    HANDLE(clock_nanosleep, sleepOnClock<Time32>),
    HANDLE(clock_nanosleep_time64, sleepOnClock<Time64>),

    // Timers
    PASS(alarm),
    CONVERT(getitimer, getitimer, int, Out<Narrow<itimerval>>),
    CONVERT(setitimer, setitimer, int, In<Narrow<itimerval>>, Out<Narrow<itimerval>>),
    CONVERT(timer_create, timer_create, int, In<SignalEvent>, ADDRINT),
    CONVERT(timer_settime, timer_settime, int, int, In<Pair<Time32>>, Out<Pair<Time32>>),
    CONVERT(timer_settime64, timer_settime, int, int, In<Pair<Time64>>, ADDRINT),
    CONVERT(timer_gettime, timer_gettime, int, Out<Pair<Time32>>),
    RENAME(timer_gettime64, timer_gettime),
    PASS(timer_getoverrun),
    PASS(timer_delete),
    PASS(timerfd_create),
    CONVERT(timerfd_settime, timerfd_settime, int, int, In<Pair<Time32>>, Out<Pair<Time32>>),
    CONVERT(timerfd_settime64, timerfd_settime, int, int, In<Pair<Time64>>, ADDRINT),
    CONVERT(timerfd_gettime, timerfd_gettime, int, Out<Pair<Time32>>),
    RENAME(timerfd_gettime64, timerfd_gettime),

    // Waiting for futexes and descriptors
    HANDLE(futex, useFutex<Time32>),
    HANDLE(futex_time64, useFutex<Time64>),
    CONVERT(futex_waitv, futex_waitv, ADDRINT, uint32_t, uint32_t, In<Time64>, int),
    HANDLE(_newselect, selectDescriptors),
    HANDLE(pselect6, selectWithMask<Time32>),
    HANDLE(pselect6_time64, selectWithMask<Time64>),
    PASS(poll),
    HANDLE(ppoll, pollWithMask<Time32>),
    HANDLE(ppoll_time64, pollWithMask<Time64>),
    PASS(epoll_create),
    PASS(epoll_create1),
    PASS(epoll_ctl),
    PASS(epoll_wait),
    HANDLE(epoll_pwait, waitForEvents),
    HANDLE(epoll_pwait2, waitForEventsPrecisely),

    // Sockets
    HANDLE(socketcall, dispatchSocketCall),
    PASS(socket),
    PASS(socketpair),
    PASS(bind),
    PASS(listen),
    PASS(accept4),
    PASS(connect),
    PASS(shutdown),
    PASS(getsockname),
    PASS(getpeername),
    HANDLE(getsockopt, readSocketOption),
    HANDLE(setsockopt, setSocketOption),
    PASS(sendto),
    PASS(recvfrom),
    HANDLE(sendmsg, sendMessage),
    HANDLE(recvmsg, receiveMessage),
    HANDLE(sendmmsg, sendMessages),
    HANDLE(recvmmsg, receiveMessages<Time32>),
    HANDLE(recvmmsg_time64, receiveMessages<Time64>),

    // Signals
    HANDLE(signal, setHandler),
    HANDLE(sigaction, setOldAction),
    HANDLE(rt_sigaction, setAction),
    HANDLE(sigaltstack, setAlternateStack),
    HANDLE(sigprocmask, setOldMask),
    HANDLE(rt_sigprocmask, setMask),
    HANDLE(sigpending, readOldPending),
    HANDLE(rt_sigpending, readPending),
    HANDLE(sigsuspend, suspendWithOldMask),
    HANDLE(rt_sigsuspend, suspend),
    HANDLE(sigreturn, returnFromHandler),
    HANDLE(rt_sigreturn, returnFromInfoHandler),
    PASS(pause),
    HANDLE(rt_sigtimedwait, waitForSignal<Time32>),
    HANDLE(rt_sigtimedwait_time64, waitForSignal<Time64>),
    PASS(signalfd),
    PASS(signalfd4),
    PASS(kill),
    PASS(tkill),
    PASS(tgkill),
    CONVERT(rt_sigqueueinfo, rt_sigqueueinfo, int, int, In<SignalInfo>),
    CONVERT(rt_tgsigqueueinfo, rt_tgsigqueueinfo, int, int, int, In<SignalInfo>),
    CONVERT(pidfd_send_signal, pidfd_send_signal, int, int, In<SignalInfo>, uint32_t),

    // Threads and processes
    HANDLE(clone, cloneThread),
    HANDLE(fork, forkProcess),
    HANDLE(vfork, forkSharingMemory),
    HANDLE(execve, executeFile),
    HANDLE(execveat, executeProgram),
    HANDLE(exit, exitThread),
    HANDLE(exit_group, exitAllThreads),
    HANDLE(set_tid_address, setTidAddress),
    HANDLE(set_robust_list, setRobustList),
    HANDLE(set_thread_area, setThreadArea),
    HANDLE(get_thread_area, getThreadArea),
    CONVERT(waitpid, wait4, int, ADDRINT, int),
    CONVERT(wait4, wait4, int, ADDRINT, int, Out<Narrow<rusage>>),
    CONVERT(waitid, waitid, int, int, Out<SignalInfo>, int, Out<Narrow<rusage>>),
    PASS(pidfd_open),
    PASS(pidfd_getfd),
    HANDLE(prctl, controlProcess),
    PASS(personality),
    PASS(unshare),
    PASS(setns),
    PASS(kcmp),

    // Identities
    PASS(getpid),
    PASS(gettid),
    PASS(getppid),
    PASS(getpgrp),
    PASS(getpgid),
    PASS(setpgid),
    PASS(getsid),
    PASS(setsid),
    RENAME(getuid32, getuid),
    RENAME(geteuid32, geteuid),
    RENAME(getresuid32, getresuid),
    RENAME(setuid32, setuid),
    RENAME(setreuid32, setreuid),
    RENAME(setresuid32, setresuid),
    RENAME(setfsuid32, setfsuid),
    RENAME(getgid32, getgid),
    RENAME(getegid32, getegid),
    RENAME(getresgid32, getresgid),
    RENAME(setgid32, setgid),
    RENAME(setregid32, setregid),
    RENAME(setresgid32, setresgid),
    RENAME(setfsgid32, setfsgid),
    RENAME(getgroups32, getgroups),
    RENAME(setgroups32, setgroups),
    PASS(capget),
    PASS(capset),

    // Limits, usage and the machine
    HANDLE(ugetrlimit, readLimit),
    HANDLE(setrlimit, setLimit),
    HANDLE(prlimit64, exchangeLimit64),
    CONVERT(getrusage, getrusage, int, Out<Narrow<rusage>>),
    CONVERT(times, times, Out<Narrow<tms>>),
    CONVERT(sysinfo, sysinfo, Out<SystemStatistics>),
    PASS(uname),
    PASS(sethostname),
    PASS(setdomainname),
    PASS(syslog),

    // Scheduling
    PASS(sched_yield),
    PASS(sched_getparam),
    PASS(sched_setparam),
    PASS(sched_getscheduler),
    PASS(sched_setscheduler),
    PASS(sched_getattr),
    PASS(sched_setattr),
    PASS(sched_get_priority_min),
    PASS(sched_get_priority_max),
    CONVERT(sched_rr_get_interval, sched_rr_get_interval, int, Out<Time32>),
    RENAME(sched_rr_get_interval_time64, sched_rr_get_interval),
    HANDLE(sched_getaffinity, readAffinity),
    PASS(sched_setaffinity),
    PASS(getcpu),
    PASS(getpriority),
    PASS(setpriority),
    PASS(ioprio_get),
    PASS(ioprio_set),

    // System V IPC
    HANDLE(ipc, dispatchIpcCall),
    PASS(semget),
    HANDLE(semctl, controlSemaphores),
    CONVERT(semtimedop_time64, semtimedop, int, ADDRINT, uint32_t, In<Time64>),
    PASS(msgget),
    HANDLE(msgctl, controlQueue),
    HANDLE(msgsnd, sendToQueue),
    HANDLE(msgrcv, receiveFromQueue),
    PASS(shmget),
    HANDLE(shmctl, controlSharedMemory),
    HANDLE(shmat, attachSharedMemory),
    HANDLE(shmdt, detachSharedMemory),

    // POSIX message queues
    CONVERT(mq_open, mq_open, ADDRINT, int, uint32_t, In<Narrow<mq_attr>>),
    PASS(mq_unlink),
    CONVERT(mq_timedsend, mq_timedsend, int, ADDRINT, uint32_t, uint32_t, In<Time32>),
    CONVERT(mq_timedsend_time64, mq_timedsend, int, ADDRINT, uint32_t, uint32_t, In<Time64>),
    CONVERT(mq_timedreceive, mq_timedreceive, int, ADDRINT, uint32_t, ADDRINT, In<Time32>),
    CONVERT(mq_timedreceive_time64, mq_timedreceive, int, ADDRINT, uint32_t, ADDRINT, In<Time64>),
    CONVERT(mq_notify, mq_notify, int, In<SignalEvent>),
    CONVERT(mq_getsetattr, mq_getsetattr, int, In<Narrow<mq_attr>>, Out<Narrow<mq_attr>>),

    // Calls that libraries only try out, and do without
    REFUSE(clone3, ENOSYS),
    REFUSE(rseq, ENOSYS),
    REFUSE(get_mempolicy, ENOSYS),
    REFUSE(io_uring_setup, ENOSYS),
    REFUSE(arch_prctl, EINVAL),
};

// Turns the list into an array indexed by call number, so that finding an action takes one bounds
// check and one load, not a search. The row of close, number 6 on i386, ends up in actions[6]. It
// is built at compile time and needs no set-up.
constexpr auto actions = [] {
    // The braces make every entry null, and numbers without a row stay so; systemCall relies on
    // this to recognise them.
    std::array<Action, call_count> by_number{};
    // Two rows with the same number are not reported: the later one wins. A number of call_count
    // or more stops the build, because a constant expression may not index past the array.
    for (const Row& row : rows)
        by_number[row.number] = row.action;
    return by_number;
}();

// The names come from i386_calls.inc and not from rows, because the caller asks about calls that
// have no row.
std::string callName(uint32_t number)
{
    switch (number) {
// Each entry of the included list becomes a case that returns its name as text. Two entries with
// the same value would fail to compile as duplicate cases.
#define I386_CALL(name, value) \
    case value:                \
        return #name;
#include "i386_calls.inc"
#undef I386_CALL
    // A number that the list lacks is given in decimal, so that the warning still identifies the
    // call.
    default: return std::to_string(number);
    }
}

// Serves both numbers past the end of actions and the gaps within it. A program may retry a call
// in a loop, so the warning is given once but the error each time.
long refuseMissingCall(uint32_t number)
{
    constexpr uint32_t last_distinct = 1023;  // no kernel has calls up there; they share one warning
    static std::atomic<bool> warned[last_distinct + 1];
    // The exchange sets the flag and returns its old value in one step, so of two threads that
    // arrive together just one sees false and warns. A number such as 5000 is cut to 1023, the
    // last index of the array, while the message keeps the real number.
    if (!warned[std::min(number, last_distinct)].exchange(true))
        warn("system call " + callName(number) +
             " is not supported and fails with ENOSYS; if the program needs it, add it to kit/syscalls/table.cpp");
    return -ENOSYS;
}

}  // namespace
}  // namespace kit::syscalls

// The number selects an action, which reads the arguments in its own way, and its result is
// returned unchanged, with failures as negative errno values. arguments must point to at least six
// words, because pass reads six for every call.
long kit::systemCall(uint32_t number, const uint32_t* arguments)
{
    using namespace syscalls;
    // The number is the program's and can be anything, so it is compared before it is used as an
    // index. Being unsigned, a -1 arrives as 4294967295 and fails the same test. Out-of-range
    // numbers and gaps both give null.
    Action action = number < actions.size() ? actions[number] : nullptr;
    return action ? action(arguments) : refuseMissingCall(number);
}
