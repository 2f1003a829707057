// A thread in translated code halts at its next poll, and one in a system call is harmless where it is. One that is
// stuck in an analysis routine, waiting for a thread that has halted, is halted in place by a signal.
#include "kit/process/exit.h"

#include "kit/process/host_call.h"
#include "kit/process/host_signals.h"
#include "kit/process/lifecycle.h"
#include "kit/process/robust_futexes.h"
#include "kit/services/callbacks.h"
#include "kit/services/diagnostics.h"
#include "kit/translate/running_threads.h"

#include <sys/syscall.h>
#include <thread>

namespace kit {

namespace {

constexpr int halt_signal = SIGBUS;  // one that no thread blocks
constexpr std::chrono::milliseconds round_length{1};
// After so many rounds an analysis routine is halted if it blocks, and then wherever it is.
constexpr int rounds_for_blocked = 100, rounds_for_any = 2000;

std::atomic<bool> ending;
std::atomic<int> rounds;
bool reports_statistics;

[[noreturn]] void halt()
{
    current_thread->is_quiet = true;
    for (blockSignals();;)
        pause();
}

// Returns holding the client lock, for good: no callback runs after the fini callbacks.
void haltOtherThreads()
{
    interruptAllThreads();
    for (PIN_LockClient();; ++rounds) {
        const bool insists = rounds >= rounds_for_blocked;
        bool all_quiet = true;
        for (const Thread* thread : live_threads) {
            if (thread == current_thread || thread->is_quiet)
                continue;
            all_quiet = false;
            if (insists)
                hostCall(SYS_tgkill, getpid(), thread->id, halt_signal);
        }
        if (all_quiet)
            return;
        // A thread that is halted in place must not be holding the lock.
        if (!insists)
            PIN_UnlockClient();
        std::this_thread::sleep_for(round_length);
        if (!insists)
            PIN_LockClient();
    }
}

// A vfork child shares the tool with its parent, whose run goes on.
void endRun(int exit_code)
{
    blockSignals();
    if (current_thread->is_vfork_child)
        return;
    if (ending.exchange(true))
        halt();
    if (toolIsActive()) {
        haltOtherThreads();
        runFiniCallbacks(exit_code);
    }
    releaseRobustFutexes(*current_thread);  // other processes may be waiting for them
    if (reports_statistics)
        warn(callStatistics());
    flushBeforeExit();
}

// The kernel has either wound the thread back to its syscall instruction or cut the call short.
bool wasBlocked(const mcontext_t& machine)
{
    constexpr greg_t syscall_size = 2;
    const greg_t* regs = machine.gregs;
    return regs[REG_RCX] == regs[REG_RIP] + syscall_size || (regs[REG_RCX] == regs[REG_RIP] && regs[REG_RAX] == -EINTR);
}

void leaveAtOnce(int status, void*)
{
    flushBeforeExit();
    _exit(status);
}

// exit destroys its thread's own objects first, and then runs the handlers last to first. One that is registered at
// that moment comes before every destructor of a static object, which other threads may be using.
struct ExitGuard {
    ~ExitGuard()
    {
        if (current_thread || gettid() == getpid())  // otherwise only a host thread is ending
            on_exit(leaveAtOnce, nullptr);
    }
};

}  // namespace

void exitProcess(int status)
{
    endRun(status);
    _exit(status);
}

void dieOfSignal(int number)
{
    endRun(128 + number);
    raiseWithDefaultAction(number);
    _exit(128 + number);  // the first process of a namespace cannot be killed so
}

void haltIfRunIsEnding()
{
    if (ending && !current_thread->is_vfork_child)
        halt();
}

bool answerHaltRequest(int number, const mcontext_t& machine)
{
    if (number != halt_signal || rounds < rounds_for_blocked)
        return false;
    if (rounds >= rounds_for_any || wasBlocked(machine))
        halt();
    return true;
}

void forgetEnding()
{
    ending = false;
    rounds = 0;
}

void guardToolExits()
{
    thread_local ExitGuard guard;
    std::set_terminate(
        [] { fatal("an exception left the tool or the kit; catch it in the tool, or free some memory"); });
}

void reportStatisticsAtExit() { reports_statistics = true; }

}  // namespace kit
