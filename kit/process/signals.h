// The program's signal state: actions, masks and alternate stacks. Functions act for the calling thread and give
// a system call's result. A mask has bit n - 1 for signal n.
#ifndef KIT_PROCESS_SIGNALS_H
#define KIT_PROCESS_SIGNALS_H

#include "kit/kit.h"

#include <csignal>
#include <functional>

namespace kit {

constexpr uint32_t restorer_flag = 0x04000000;  // SA_RESTORER

// The layout that i386 rt_sigaction takes.
struct __attribute__((packed, aligned(4))) SignalAction {
    ADDRINT handler;  // 0 for the default action, 1 to ignore
    uint32_t flags;
    ADDRINT restorer;
    uint64_t mask;
};

// The layout that i386 sigaltstack takes.
struct SignalStack {
    ADDRINT base;
    uint32_t flags;
    uint32_t size;
};

// wanted may be null in both; old receives the value from before the change.
long changeSignalAction(int number, const SignalAction* wanted, SignalAction* old);
long changeSignalStack(const SignalStack* wanted, SignalStack* old);

uint64_t signalMask();
long changeSignalMask(uint64_t mask);
// The signals that wait because they are blocked.
uint64_t pendingSignals();
// Takes one of the wanted signals that waits in the kit rather than in the kernel; 0 if none does.
int takeHeldSignal(uint64_t wanted, siginfo_t* info);

// For sigsuspend, ppoll and their kin: runs call, which hands host_mask to the kernel in place of mask. A signal
// that interrupts it is delivered under mask, and the handler returns to the thread's own mask.
long withSignalMask(uint64_t mask, const std::function<long(const uint64_t* host_mask)>& call);

// sigreturn (with_info false) and rt_sigreturn.
long returnFromSignal(bool with_info);

// For the thread's loop: the signal that the host's handler has caught, and the fault in the thread's context.
bool caughtSignalRestartsCalls();
void deliverCaughtSignal();
void deliverFault();

}  // namespace kit

#endif
