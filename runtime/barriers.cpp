// Barrier arrivals and departures. One lock serialises all barriers: waits are rare next to memory
// accesses, and each hold covers one lookup and one join.
#include "runtime/barriers.h"

#include "runtime/thread_state.h"

std::unordered_map<pthread_barrier_t*, BR_STATE*> gl_barrier_map;
PIN_LOCK barrier_lock;

namespace {

void resetVector(BR_STATE* record)
{
    for (uint32_t& entry : record->vc)
        entry = CLOCK_INIT;
}

void lockBarriers(pthread_barrier_t* barrier)
{
    PIN_GetLock(&barrier_lock, static_cast<int32_t>(reinterpret_cast<uintptr_t>(barrier)));
}

// The barrier's record, made as at initialisation when none was seen. Called holding barrier_lock.
BR_STATE* barrierRecord(pthread_barrier_t* barrier)
{
    BR_STATE*& record = gl_barrier_map[barrier];
    if (!record) {
        record = new BR_STATE();
        resetVector(record);
    }
    return record;
}

}  // namespace

void onBarrierInit(THREADID, pthread_barrier_t* barrier)
{
    lockBarriers(barrier);
    resetVector(barrierRecord(barrier));
    PIN_ReleaseLock(&barrier_lock);
}

void onPreBarrier(THREADID tid, pthread_barrier_t* barrier)
{
    lockBarriers(barrier);
    max_vector_clock(threadRecord(tid)->vc, barrierRecord(barrier)->vc);
    PIN_ReleaseLock(&barrier_lock);
}

void onPostBarrier(THREADID tid, pthread_barrier_t* barrier)
{
    TH_STATE* thread = threadRecord(tid);
    lockBarriers(barrier);
    max_vector_clock(barrierRecord(barrier)->vc, thread->vc);
    thread->epoch = advanceClock(thread->vc, tid);
    PIN_ReleaseLock(&barrier_lock);
}
