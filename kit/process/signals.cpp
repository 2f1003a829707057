// Signal actions, masks and delivery. Handlers are entered only from the thread's loop, between two instructions.
#include "kit/process/signals.h"

#include "kit/process/exit.h"
#include "kit/process/host_call.h"
#include "kit/process/host_signals.h"
#include "kit/process/signal_frames.h"
#include "kit/services/callbacks.h"
#include "kit/translate/faults.h"

#include <sys/syscall.h>

namespace kit {

namespace {

// Keeps the program's signal actions and masks and turns caught signals and faults into handler
// calls. deliverCaughtSignal and deliverFault are called from the thread's loop and reach
// enterHandler, which has the frame pushed and then widens the mask; returnFromSignal undoes both.
// The actions are read and changed under the client lock, while the masks belong to the calling
// thread. The host's mask is kept in step, so a change to the thread's mask is followed or
// preceded by one there.
constexpr uint64_t unblockable = signalBit(SIGKILL) | signalBit(SIGSTOP);

// Gives a copy, so the caller can go on without the lock while another thread changes the action.
SignalAction actionOf(int number)
{
    ClientLockScope lock;
    return (*current_thread->signals.actions)[number];
}

// False if the frame cannot be written.
bool enterHandler(const GuestSignalInfo& info, const SignalAction& action, const Fault& fault)
{
    ThreadSignals& signals = current_thread->signals;
    if (!pushSignalFrame(*current_thread, info, action, fault))
        return false;
    // Signal 10 without SA_NODEFER adds 0x200, so it cannot interrupt its own handler.
    const uint64_t itself = action.flags & SA_NODEFER ? 0 : signalBit(info.number);
    // The frame already holds the thread's own mask, which is therefore what the handler returns
    // to, even when the mask of an interrupted call applies here.
    signals.mask = (signals.mask_of_call.value_or(signals.mask) | action.mask | itself) & ~unblockable;
    if (action.flags & SA_RESETHAND) {
        SignalAction reset = action;
        reset.handler = default_handler;
        changeSignalAction(info.number, &reset, &reset);
    }
    return true;
}

// A fault cannot be blocked or ignored: without a handler that can run, it is fatal.
void forceFault(const Fault& fault)
{
    const SignalAction action = actionOf(fault.signal);
    // Done before the frame is built, so that the handler sees the eip that the fault is to
    // report.
    current_thread->context.registers.cpu.regs[REG_EIP] += fault.skip;
    if (action.handler <= ignore_handler || (current_thread->signals.mask & signalBit(fault.signal)))
        dieOfSignal(fault.signal);
    if (enterHandler({fault.signal, 0, fault.code, {fault.address}}, action, fault))
        return;
    // A SIGSEGV whose frame cannot be written ends the process; another signal gets one more
    // chance as a protection fault, whose handler may use a different stack.
    if (fault.signal == SIGSEGV)
        dieOfSignal(SIGSEGV);
    forceFault(protectionFault());
}

}  // namespace

long changeSignalAction(int number, const SignalAction* wanted, SignalAction* old)
{
    // SIGKILL and SIGSTOP can be asked about but not changed.
    if (number < 1 || number > last_signal || (wanted && (signalBit(number) & unblockable)))
        return -EINVAL;
    ClientLockScope lock;
    SignalAction& action = (*current_thread->signals.actions)[number];
    // Copied first because enterHandler passes one object as both wanted and old.
    const SignalAction before = action;
    if (wanted) {
        action = *wanted;
        action.mask &= ~unblockable;
        applyHostAction(number, action);
    }
    *old = before;
    return 0;
}

uint64_t signalMask() { return current_thread->signals.mask; }

long changeSignalMask(uint64_t mask)
{
    if (long result = setHostMaskUnlessCaught(mask))
        return result;
    current_thread->signals.mask = mask & ~unblockable;
    releaseHeldSignals();
    return 0;
}

uint64_t pendingSignals()
{
    uint64_t pending = 0;
    hostCall(SYS_rt_sigpending, &pending, sizeof pending);
    return (pending | current_thread->signals.held) & signalMask();
}

int takeHeldSignal(uint64_t wanted, siginfo_t* info)
{
    ThreadSignals& signals = current_thread->signals;
    // Gives the lowest waiting signal, since bit n - 1 stands for signal n: 0x600 gives 10, and 0
    // means none.
    const int number = __builtin_ffsll(signals.held & wanted);
    if (number) {
        *info = signals.held_info[number];
        signals.held &= ~signalBit(number);
    }
    return number;
}

long withSignalMask(uint64_t mask, const std::function<long(const uint64_t* host_mask)>& call)
{
    // Fault signals stay open in the host, because the kernel kills a process that faults while
    // the signal is blocked.
    const uint64_t host_mask = mask & ~fault_signals;
    const long result = call(&host_mask);
    // Kept only for a signal that did interrupt the call; deliverCaughtSignal uses it once and
    // clears it.
    if (result == -EINTR && current_thread->signals.caught)
        current_thread->signals.mask_of_call = mask;
    return result;
}

long returnFromSignal(bool with_info)
{
    if (long result = blockSignalsUnlessCaught())
        return result;
    if (const std::optional<uint64_t> mask = popSignalFrame(*current_thread, with_info))
        current_thread->signals.mask = *mask & ~unblockable;
    else
        forceFault(protectionFault());
    applyHostMask();
    // makeSystemCall stores the result in eax, so giving back the restored eax keeps it intact.
    return current_thread->context.registers.cpu.regs[REG_EAX];
}

bool caughtSignalRestartsCalls()
{
    const SignalAction action = actionOf(current_thread->signals.caught);
    // Without a handler to run, the program should not notice the signal, so the call restarts.
    return action.handler <= ignore_handler || (action.flags & SA_RESTART);
}

// The action may have changed since the signal was caught.
void deliverCaughtSignal()
{
    ThreadSignals& signals = current_thread->signals;
    const int number = signals.caught;
    const SignalAction action = actionOf(number);
    if (action.handler == default_handler && isFatalByDefault(number))
        dieOfSignal(number);
    if (action.handler > ignore_handler && !enterHandler(toGuest(signals.caught_info), action, {}))
        forceFault(protectionFault());
    signals.mask_of_call.reset();
    // The slot is emptied before the host's mask is applied, as another signal may arrive from
    // then on.
    signals.caught = 0;
    applyHostMask();
}

// A signal that was caught first goes first; the instruction then faults again.
void deliverFault()
{
    // Nothing has changed yet, eip included, so the loop can deliver the caught signal and run the
    // instruction again.
    if (blockSignalsUnlessCaught() != 0)
        return;
    forceFault(current_thread->context.fault);
    applyHostMask();
}

}  // namespace kit
