// The kernel is called directly here: the host's C library keeps two signals to itself that the program's needs.
#include "kit/process/host_signals.h"

#include "kit/process/exit.h"
#include "kit/process/host_call.h"
#include "kit/services/safe_copy.h"
#include "kit/translate/calls/permanent_code.h"
#include "kit/translate/dispatcher.h"
#include "kit/translate/faults.h"

#include <cstring>
#include <dlfcn.h>
#include <sys/syscall.h>

// Installs signal handlers by direct system calls and sorts what arrives: a fault is recovered
// from or reported, a signal on a thread unknown to the kit takes its default action, a halt
// request is answered, and the rest are noted in the thread's signals. Once one is noted, the
// blockable signals stay blocked until the mask is set again. Fault signals cannot be kept out
// that way, so they wait in held until releaseHeldSignals queues them anew.
extern "C" void kit_return_from_handler();
asm(R"(
    .pushsection .text
    .hidden kit_return_from_handler
kit_return_from_handler:
    mov $15, %rax
    syscall
    .popsection
)");

namespace kit {

namespace {

constexpr uint64_t blockable = ~fault_signals;
constexpr int set_id_signal = 33;  // the host's C library installs its own handler when it makes its first thread

// The layout that the x86-64 kernel reads, not the C library's struct sigaction, so the order and
// size of the fields matter.
struct KernelAction {
    uintptr_t handler;
    uint64_t flags;
    void (*restorer)();
    uint64_t mask;
};

void setKernelAction(int number, uintptr_t handler, uint64_t flags)
{
    const KernelAction action = {handler, flags | restorer_flag, kit_return_from_handler, ~uint64_t(0)};
    hostCall(SYS_rt_sigaction, number, &action, nullptr, sizeof action.mask);
}

void setKernelMask(uint64_t mask) { hostCall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, nullptr, sizeof mask); }

// A signal that the program queues for itself may claim any code, but arrives as a system call returns.
bool isFault(int number, const siginfo_t& info, const mcontext_t& machine)
{
    // The syscall instruction leaves its return address in rcx, so rcx equals rip when a signal
    // arrives just after a call.
    return (signalBit(number) & fault_signals) && info.si_code > 0 && machine.gregs[REG_RCX] != machine.gregs[REG_RIP];
}

void handleFault(const siginfo_t& info, mcontext_t& machine)
{
    greg_t& rip = machine.gregs[REG_RIP];
    // Tried first because it needs no current_thread: a safe copy can fault before there is one.
    if (uintptr_t recovery = safeCopyRecovery(rip)) {
        rip = greg_t(recovery);
    } else if (!current_thread || !leaveCacheAtFault(current_thread->context, info, machine)) {
        Dl_info image;
        const bool is_known =
            !isPermanentCode(reinterpret_cast<uint8_t*>(rip)) && dladdr(reinterpret_cast<void*>(rip), &image);
        fatalFault(info.si_signo, is_known ? image.dli_fname : "an analysis routine of the tool");
    }
}

void takeNote(Thread& thread, const siginfo_t& info, ucontext_t& interrupted)
{
    ThreadSignals& signals = thread.signals;
    const uint64_t bit = signalBit(info.si_signo);
    // A fault signal that was merely sent can arrive while another is caught or while the program
    // blocks it, since the host never blocks it.
    if ((bit & fault_signals) && (signals.caught || (signals.mask & bit))) {
        if (!(signals.held.fetch_or(bit) & bit))  // like the kernel, keep the first of several
            signals.held_info[info.si_signo] = info;
        return;
    }
    signals.caught_info = info;
    signals.caught = info.si_signo;
    thread.context.keep_running = false;
    // The kernel restores this mask when the handler returns, so no further blockable signal can
    // overwrite caught_info. Only eight bytes are copied, the kernel's mask size; the C library's
    // sigset_t is larger.
    std::memcpy(&interrupted.uc_sigmask, &blockable, sizeof blockable);
    breakOffInterruptibleCall(interrupted.uc_mcontext);
}

void onHostSignal(int number, siginfo_t* info, void* context)
{
    auto& interrupted = *static_cast<ucontext_t*>(context);
    if (isFault(number, *info, interrupted.uc_mcontext))
        handleFault(*info, interrupted.uc_mcontext);
    else if (!current_thread)
        raiseWithDefaultAction(number);
    else if (!answerHaltRequest(number, interrupted.uc_mcontext))
        takeNote(*current_thread, *info, interrupted);
}

// Always with SA_RESTART, so that the tool's own calls are not cut short; the program's are broken off by hand.
void catchSignal(int number, uint64_t flags = 0)
{
    setKernelAction(number, reinterpret_cast<uintptr_t>(onHostSignal), flags | SA_SIGINFO | SA_ONSTACK | SA_RESTART);
}

// An alternate stack belongs to the calling thread, so this must run on the thread itself, and the
// buffer must stay in place until leaveSignals.
void useHandlerStack(Thread& thread)
{
    const stack_t stack = {thread.handler_stack.data(), 0, thread.handler_stack.size()};
    sigaltstack(&stack, nullptr);
}

}  // namespace

bool isFatalByDefault(int number)
{
    constexpr uint64_t harmless = signalBit(SIGCHLD) | signalBit(SIGCONT) | signalBit(SIGURG) | signalBit(SIGWINCH) |
                                  signalBit(SIGSTOP) | signalBit(SIGTSTP) | signalBit(SIGTTIN) | signalBit(SIGTTOU);
    return !(signalBit(number) & harmless);
}

void catchHostFaults()
{
    for (int number = 1; number <= last_signal; ++number)
        if (signalBit(number) & fault_signals)
            catchSignal(number);
}

void inheritSignals(Thread& thread)
{
    static SignalActions actions;
    thread.signals.actions = &actions;
    // Blocks before any action changes, so that nothing is delivered half way through, and saves
    // the old mask as the program's.
    hostCall(SYS_rt_sigprocmask, SIG_BLOCK, &blockable, &thread.signals.mask, sizeof blockable);
    for (int number = 1; number <= last_signal; ++number) {
        KernelAction inherited;
        hostCall(SYS_rt_sigaction, number, nullptr, &inherited, sizeof inherited.mask);
        if (inherited.handler == ignore_handler)
            actions[number].handler = ignore_handler;
        else if (isFatalByDefault(number) && number != SIGKILL)
            catchSignal(number);
    }
    useHandlerStack(thread);
}

void adoptHostThread(Thread& thread)
{
    useHandlerStack(thread);
    applyHostAction(set_id_signal, (*thread.signals.actions)[set_id_signal]);
}

// A signal that is fatal by default is caught too, so that the tool's fini callbacks run first.
void applyHostAction(int number, const SignalAction& action)
{
    // The kernel itself acts on these two flags when a child stops or ends, so the host's action
    // must carry them.
    const uint64_t child_flags = action.flags & (SA_NOCLDSTOP | SA_NOCLDWAIT);
    if (signalBit(number) & fault_signals)
        return;
    if (action.handler == ignore_handler || (action.handler == default_handler && !isFatalByDefault(number)))
        setKernelAction(number, action.handler, child_flags);
    else
        catchSignal(number, child_flags);
}

long setHostMaskUnlessCaught(uint64_t mask)
{
    mask &= blockable;
    return interruptibleCall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, nullptr, sizeof mask);
}

void applyHostMask()
{
    // If a signal is caught already, the mask stays shut and the held signals wait for a later
    // call.
    if (setHostMaskUnlessCaught(signalMask()) == 0)
        releaseHeldSignals();
}

void releaseHeldSignals()
{
    siginfo_t info;
    // Sends one held signal back to this thread with its first info. It arrives as the call
    // returns, so isFault rejects it even if its code is that of a real fault, and takeNote gets
    // it.
    if (const int number = takeHeldSignal(~signalMask(), &info))
        hostCall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), number, &info);
}

long blockSignalsUnlessCaught() { return setHostMaskUnlessCaught(blockable); }

void blockSignals() { setKernelMask(blockable); }

void leaveSignals()
{
    // Blocking comes first: no handler may start on the stack that is then given up.
    setKernelMask(~uint64_t(0));
    const stack_t none = {nullptr, SS_DISABLE, 0};
    sigaltstack(&none, nullptr);
}

void raiseWithDefaultAction(int number)
{
    setKernelAction(number, default_handler, 0);
    // Only this signal is let through, as a blocked one would stay pending and another might come
    // in before it.
    setKernelMask(blockable & ~signalBit(number));
    hostCall(SYS_tgkill, getpid(), gettid(), number);
}

}  // namespace kit
