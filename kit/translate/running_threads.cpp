// Threads count their own calls, so that no cache line is shared; the counts are added up on demand.
#include "kit/translate/running_threads.h"

#include "kit/services/callbacks.h"

#include <set>

namespace kit {

__thread ThreadContext* current_context;

namespace {

// Not owned: a context must be removed before it is destroyed, because the functions below follow
// these pointers.
std::set<ThreadContext*> running;
// The last two hold the sums of threads already removed.
uint64_t inlined_calls, ended_gate_calls, ended_full_saves;

}  // namespace

void addRunningThread(ThreadContext& context)
{
    ClientLockScope lock;
    running.insert(&context);
}

void removeRunningThread(ThreadContext& context)
{
    ClientLockScope lock;
    running.erase(&context);
    // Gives up this thread's hold on the code, so the context must have left translated code for
    // good.
    context.cache.reset();
    // Done under the same lock as the erasure, so callStatistics counts a thread either here or
    // among the running.
    ended_gate_calls += context.gate_calls;
    ended_full_saves += context.full_saves;
}

void interruptAllThreads()
{
    ClientLockScope lock;
    // Clearing the flag only asks; each thread leaves when its own code next tests it.
    for (ThreadContext* context : running)
        context->keep_running = false;
}

void countInlinedCall()
{
    ClientLockScope lock;
    ++inlined_calls;
}

std::string callStatistics()
{
    ClientLockScope lock;
    uint64_t gate_calls = ended_gate_calls, full_saves = ended_full_saves;
    for (const ThreadContext* context : running) {
        gate_calls += context->gate_calls;
        full_saves += context->full_saves;
    }
    return std::to_string(inlined_calls) + " call sites inlined, " + std::to_string(gate_calls) +
           " calls through a gate, " + std::to_string(full_saves) + " full state saves";
}

}  // namespace kit
