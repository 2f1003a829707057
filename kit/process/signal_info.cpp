// Converts siginfo_t between its two layouts. Which member of its union is in use follows from the signal's number
// and code, by the kernel's own rule.
#include "kit/process/signal_info.h"
#include "kit/services/safe_copy.h"

#include <tuple>

namespace kit {
namespace {

enum class Layout {
    Sender,  // pid, uid
    Queued,  // pid, uid, value; a timer's id and overrun count take the places of the first two
    Child,   // pid, uid, status, user time, system time
    Fault,   // address, its least significant bit
    Poll,    // band, descriptor
    Call,    // address, system call, architecture
};

Layout layoutOf(int number, int code)
{
    if (code == SI_USER || code >= SI_KERNEL)
        return Layout::Sender;
    if (code < 0)
        return code == SI_SIGIO ? Layout::Poll : Layout::Queued;
    switch (number) {
    case SIGILL:
    case SIGFPE:
    case SIGSEGV:
    case SIGBUS:
    case SIGTRAP: return Layout::Fault;
    case SIGCHLD: return Layout::Child;
    case SIGSYS: return Layout::Call;
    default: return code <= POLL_HUP ? Layout::Poll : Layout::Sender;
    }
}

template <typename... Fields> GuestSignalInfo withFields(const siginfo_t& info, Fields... fields)
{
    return {info.si_signo, info.si_errno, info.si_code, {uint32_t(uintptr_t(fields))...}};
}

}  // namespace

GuestSignalInfo toGuest(const siginfo_t& info)
{
    switch (layoutOf(info.si_signo, info.si_code)) {
    case Layout::Queued: return withFields(info, info.si_pid, info.si_uid, info.si_int);
    case Layout::Child: return withFields(info, info.si_pid, info.si_uid, info.si_status, info.si_utime, info.si_stime);
    case Layout::Fault: return withFields(info, info.si_addr, info.si_addr_lsb);
    case Layout::Poll: return withFields(info, info.si_band, info.si_fd);
    case Layout::Call: return withFields(info, info.si_call_addr, info.si_syscall, info.si_arch);
    case Layout::Sender: break;
    }
    return withFields(info, info.si_pid, info.si_uid);
}

siginfo_t toHost(const GuestSignalInfo& guest)
{
    siginfo_t info{};
    info.si_signo = guest.number;
    info.si_errno = guest.error;
    info.si_code = guest.code;
    const uint32_t* field = guest.fields;
    switch (layoutOf(guest.number, guest.code)) {
    case Layout::Sender: std::tie(info.si_pid, info.si_uid) = std::tuple(field[0], field[1]); break;
    case Layout::Queued:
        std::tie(info.si_pid, info.si_uid, info.si_int) = std::tuple(field[0], field[1], field[2]);
        break;
    case Layout::Child:
        std::tie(info.si_pid, info.si_uid, info.si_status, info.si_utime, info.si_stime) =
            std::tuple(field[0], field[1], field[2], field[3], field[4]);
        break;
    case Layout::Fault: std::tie(info.si_addr, info.si_addr_lsb) = std::tuple(guestPointer(field[0]), field[1]); break;
    case Layout::Poll: std::tie(info.si_band, info.si_fd) = std::tuple(field[0], field[1]); break;
    case Layout::Call:
        std::tie(info.si_call_addr, info.si_syscall, info.si_arch) =
            std::tuple(guestPointer(field[0]), field[1], field[2]);
        break;
    }
    return info;
}

}  // namespace kit
