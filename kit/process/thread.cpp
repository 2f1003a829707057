// A thread's life: its loop of translated code, system calls and signals, and its exit.
#include "kit/process/thread.h"

#include "kit/process/exit.h"
#include "kit/process/host_call.h"
#include "kit/process/host_signals.h"
#include "kit/process/lifecycle.h"
#include "kit/process/robust_futexes.h"
#include "kit/services/callbacks.h"
#include "kit/services/safe_copy.h"
#include "kit/translate/dispatcher.h"
#include "kit/translate/running_threads.h"

#include <linux/futex.h>
#include <sys/syscall.h>

namespace kit {

// Runs a guest thread from its first instruction to its exit. runProgram sets up the main thread
// and enters runThread, which alternates between translated code and whatever made it stop: a
// system call, a fault or a caught signal. exitThread is itself reached from the running thread
// and only marks it; the loop then ends by itself. The calls here act on current_thread, so
// makeCurrent must come first.
__thread Thread* current_thread;
// When this becomes empty, the last thread has gone and the process ends with it.
std::set<Thread*> live_threads;

namespace {

constexpr ADDRINT system_call_size = 2;  // int 0x80

SystemCallHandler system_call_handler;

void makeSystemCall(Thread& thread)
{
    Registers& registers = thread.context.registers;
    ADDRINT* regs = registers.cpu.regs;
    const uint32_t arguments[] = {regs[REG_EBX], regs[REG_ECX], regs[REG_EDX],
                                  regs[REG_ESI], regs[REG_EDI], regs[REG_EBP]};
    thread.is_quiet = true;
    const long result = system_call_handler(regs[REG_EAX], arguments);
    if (result == restart_always || (result == restart_if_allowed && caughtSignalRestartsCalls())) {
        // Goes back to the int 0x80, from 0x1002 to 0x1000 for instance. eax still holds the
        // call's number, so the call repeats, after the handler if one runs.
        regs[REG_EIP] -= system_call_size;
        // Keeps entry calls from running twice if the routine begins at this instruction.
        registers.inside_routine = true;
    } else {
        regs[REG_EAX] = result == restart_if_allowed ? -EINTR : ADDRINT(result);
    }
}

}  // namespace

void makeCurrent(Thread* thread)
{
    current_thread = thread;
    current_context = thread ? &thread->context : nullptr;
}

// Whoever wants the thread's attention says why first and clears keep_running then; the loop goes the other way.
void runThread()
{
    Thread& thread = *current_thread;
    for (applyHostMask(); !thread.has_exited;) {
        thread.is_quiet = false;
        // Set before the checks below: a request that comes after them clears it again and stops
        // the translated code. Set later, it would wipe out that request.
        thread.context.keep_running = true;
        haltIfRunIsEnding();
        if (thread.signals.caught) {
            deliverCaughtSignal();
            continue;
        }
        const Stop stop = runTranslated(thread.context);
        if (stop == Stop::SystemCall)
            makeSystemCall(thread);
        else if (stop == Stop::Fault)
            deliverFault();
    }
    leaveSignals();
}

void runProgram(ADDRINT entry, ADDRINT stack_pointer, SystemCallHandler handler)
{
    system_call_handler = handler;
    Thread* thread = new Thread;
    thread->id = gettid();
    CONTEXT& cpu = thread->context.registers.cpu;
    cpu.regs[REG_EIP] = entry;
    cpu.regs[REG_ESP] = stack_pointer;
    cpu.regs[REG_EFLAGS] = initial_flags;
    makeCurrent(thread);
    inheritSignals(*thread);
    live_threads.insert(thread);
    addRunningThread(thread->context);
    runThreadStartCallbacks(0, &cpu);
    runThread();
    // The host's main thread stays, or /proc/self would go with it.
    for (;;)
        pause();
}

long exitThread(int status)
{
    Thread& thread = *current_thread;
    if (long result = blockSignalsUnlessCaught())
        return result;
    // A vfork child is a process of its own, so its exit ends that process and leaves live_threads
    // alone.
    bool is_last = thread.is_vfork_child;
    if (!is_last) {
        // Erasing and testing under one lock lets just one of several exiting threads find itself
        // the last.
        ClientLockScope lock;
        live_threads.erase(&thread);
        is_last = live_threads.empty();
    }
    if (is_last)
        exitProcess(status);

    removeRunningThread(thread.context);
    releaseRobustFutexes(thread);
    // The zero must be in place before the wake, since a joining thread looks at the word again
    // when it wakes.
    if (thread.clear_on_exit && writeGuest(thread.clear_on_exit, uint32_t(0)))
        hostCall(SYS_futex, thread.clear_on_exit, FUTEX_WAKE, 1);
    thread.has_exited = true;
    return 0;
}

// Address 0 means that exitThread clears and wakes nothing.
long setTidAddress(ADDRINT address)
{
    current_thread->clear_on_exit = address;
    return current_thread->id;
}

long setThreadArea(ADDRINT descriptor)
{
    return storeThreadArea(current_thread->context.registers.segments, descriptor);
}
long getThreadArea(ADDRINT descriptor)
{
    return fetchThreadArea(current_thread->context.registers.segments, descriptor);
}

bool isVforkChild() { return current_thread->is_vfork_child; }

}  // namespace kit
