// The three things that clone makes: a thread, a forked process, and a vfork child that borrows its parent's memory.
// The caller's signals are blocked meanwhile, so that the new one is not interrupted before it is ready.
#include "kit/process/exit.h"
#include "kit/process/host_signals.h"
#include "kit/process/lifecycle.h"
#include "kit/services/callbacks.h"
#include "kit/services/diagnostics.h"
#include "kit/services/safe_copy.h"
#include "kit/translate/calls/routine_calls.h"
#include "kit/translate/reservation.h"
#include "kit/translate/running_threads.h"

#include <future>
#include <pthread.h>
#include <sched.h>

namespace kit {

namespace {

constexpr size_t host_stack_size = 8 << 20;
constexpr uint32_t thread_flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD;
constexpr uint32_t optional_flags =
    CLONE_SYSVSEM | CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | CLONE_DETACHED;

THREADID next_number = 1;  // guarded by the client lock

struct Request {
    uint32_t flags;
    ADDRINT stack, parent_tid, tls, child_tid;
};

// What the new thread or process sees differently from its parent.
long prepareChild(Thread& child, const Request& request)
{
    Registers& registers = child.context.registers;
    registers.cpu.regs[REG_EAX] = 0;
    if (request.stack)
        registers.cpu.regs[REG_ESP] = request.stack;
    child.clear_on_exit = request.flags & CLONE_CHILD_CLEARTID ? request.child_tid : 0;
    child.robust_list = 0;
    child.signals.held = 0;
    return request.flags & CLONE_SETTLS ? storeThreadArea(registers.segments, request.tls) : 0;
}

std::unique_ptr<Thread> copyOfCurrentThread()
{
    std::unique_ptr<Thread> copy(new Thread);
    copy->context.registers = current_thread->context.registers;
    copy->signals.actions = current_thread->signals.actions;
    copy->signals.mask = current_thread->signals.mask;
    return copy;
}

SignalActions copyOfSignalActions()
{
    ClientLockScope lock;
    return *current_thread->signals.actions;
}

void announceChild(Thread& child, const Request& request)
{
    child.id = gettid();
    if (request.flags & CLONE_CHILD_SETTID)
        writeGuest(request.child_tid, child.id);
}

void announceToParent(pid_t id, const Request& request)
{
    if (id > 0 && (request.flags & CLONE_PARENT_SETTID))
        writeGuest(request.parent_tid, id);
}

struct ThreadStart {
    std::unique_ptr<Thread> thread;
    Request request;
    std::promise<pid_t> started;
};

void* runHostThread(void* argument)
{
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    Thread& thread = *start->thread;
    makeCurrent(&thread);
    guardToolExits();
    {
        ClientLockScope lock;
        adoptHostThread(thread);
        announceChild(thread, start->request);
        announceToParent(thread.id, start->request);
        live_threads.insert(&thread);
        addRunningThread(thread.context);
        thread.context.number = next_number++;
        runThreadStartCallbacks(thread.context.number, &thread.context.registers.cpu);
    }
    start->started.set_value(thread.id);
    runThread();
    makeCurrent(nullptr);
    return nullptr;
}

// The parent waits for the thread-start callbacks, so that threads are numbered in the order of their creation.
long startThread(const Request& request)
{
    std::unique_ptr<ThreadStart> start(new ThreadStart{copyOfCurrentThread(), request, {}});
    if (long result = prepareChild(*start->thread, request))
        return result;
    std::future<pid_t> started = start->started.get_future();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, host_stack_size);
    pthread_t handle;
    const int error = pthread_create(&handle, &attributes, runHostThread, start.get());
    pthread_attr_destroy(&attributes);
    if (error)
        return -error;
    start.release();
    return started.get();
}

// The threads that are gone may have held the tool's locks.
void goOnAlone()
{
    forgetEnding();
    if (live_threads.size() == 1)
        return;
    for (Thread* thread : std::exchange(live_threads, {current_thread}))
        if (thread != current_thread)
            removeRunningThread(thread->context);
    if (toolIsActive()) {
        dropCallbacks();
        dropInsertedCalls();
    }
}

long forkProcess(const Request& request)
{
    ClientLockScope lock;
    std::fflush(nullptr);  // or the child would write the tool's buffered output again
    const pid_t id = fork();
    if (id < 0)
        return -errno;
    announceToParent(id, request);
    if (id == 0) {
        goOnAlone();
        prepareChild(*current_thread, request);
        announceChild(*current_thread, request);
    }
    return id;
}

// The parent is suspended until the child has called execve or ended. So the child stands in for it: it has the
// parent's thread number and its host thread-local storage, and only the signal actions are its own.
long borrowProcess(const Request& request)
{
    Thread* parent = current_thread;
    const std::unique_ptr<Thread> child = copyOfCurrentThread();
    if (long result = prepareChild(*child, request))
        return result;
    SignalActions actions = copyOfSignalActions();
    child->signals.actions = &actions;
    child->signals.stack = parent->signals.stack;
    child->context.number = parent->context.number;
    child->is_vfork_child = true;

    auto run = [](void* argument) {
        announceChild(*current_thread, *static_cast<const Request*>(argument));
        runThread();
        return 0;
    };
    const Reservation stack(host_stack_size);
    addRunningThread(child->context);
    makeCurrent(child.get());
    const pid_t id =
        clone(run, stack.begin() + host_stack_size, request.flags & ~optional_flags, const_cast<Request*>(&request));
    const long result = id < 0 ? -errno : id;
    makeCurrent(parent);
    removeRunningThread(child->context);
    announceToParent(id, request);
    return result;
}

long makeChild(const Request& request)
{
    const uint32_t kind = request.flags & ~optional_flags;
    if ((kind & ~CSIGNAL) == thread_flags)
        return startThread(request);
    if ((kind & ~CSIGNAL) == (CLONE_VM | CLONE_VFORK))
        return borrowProcess(request);
    if ((kind & ~CLONE_VFORK) == SIGCHLD)
        return forkProcess(request);
    warn("the program asked clone for something other than a thread, fork or vfork; the call fails with EINVAL");
    return -EINVAL;
}

}  // namespace

long cloneThread(uint32_t flags, ADDRINT stack, ADDRINT parent_tid, ADDRINT tls, ADDRINT child_tid)
{
    if (long result = blockSignalsUnlessCaught())
        return result;
    const long result = makeChild({flags, stack, parent_tid, tls, child_tid});
    applyHostMask();
    return result;
}

}  // namespace kit
