// 64-bit system calls made for the program. Results are the kernel's: a value, or minus an error number.
#ifndef KIT_PROCESS_HOST_CALL_H
#define KIT_PROCESS_HOST_CALL_H

#include <csignal>

namespace kit {

// Results that never reach the program. Both mean that a signal awaits its handler; the thread's loop then makes
// the program's whole call again after the handler, or gives EINTR.
constexpr long restart_if_allowed = -512;  // the call was blocked: made again only under SA_RESTART
constexpr long restart_always = -513;      // the call had not begun

long rawHostCall(long number, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0, long a6 = 0);
long rawInterruptibleCall(long number, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0, long a6 = 0);

// A call that does not block. The arguments are integers or pointers.
template <typename... Arguments> long hostCall(long number, Arguments... arguments)
{
    return rawHostCall(number, (long)arguments...);
}

// A call that may block. No signal can slip in between the last check for one and the call, which is why it may
// give one of the two restart results: pass them on, having changed nothing that the program can see.
template <typename... Arguments> long interruptibleCall(long number, Arguments... arguments)
{
    return rawInterruptibleCall(number, (long)arguments...);
}

// For the host's handler of a caught signal: makes an interruptible call that has not finished give a restart result.
void breakOffInterruptibleCall(mcontext_t& machine);

}  // namespace kit

#endif
