// The routine-entry sampler and the sampling predicate. shouldSample is the hot path: one load of the
// caller's record, one byte read, two increments of the caller's own counters, no lock, no allocation.
#include "sampling/sampler.h"

std::atomic<uint32_t> RTNs[MAX_THREADS];
uint64_t mem_access_NO;
uint64_t mem_access_sampled_NO;

void tandrel(THREADID tid, UINT32 rtnId)
{
    RTNs[tid].store(rtnId, std::memory_order_relaxed);
    TH_STATE* thread = threadRecord(tid);
    if (tid + 1 >= startedThreads()) {
        thread->sampling = true;
        return;
    }

    // thread_number is read afresh at each step, so a thread started during the loop is paired too.
    int32_t remainder = 0;
    for (uint32_t j = tid + 1; j < startedThreads(); ++j) {
        uint32_t other = RTNs[j].load(std::memory_order_relaxed);
        RTN_PAIR pair(std::min(rtnId, other), std::max(rtnId, other));
        int32_t value;
        if (!lookupPair(thread->rtn_rel, pair, &value)) {
            setPair(thread->rtn_rel, pair, 1);
            setPair(thread->rtn_res, pair, 1);
            thread->sampling = true;
            return;
        }
        remainder = sampleRemainder(value);
        setPair(thread->rtn_res, pair, remainder);
    }
    // Only the pair with the highest-numbered thread decides.
    thread->sampling = remainder <= SAMPLE_THRESHOLD;
}

ADDRINT PIN_FAST_ANALYSIS_CALL shouldSample(THREADID tid)
{
    TH_STATE* thread = threadRecord(tid);
    bool sampling = thread->sampling;
    ++thread->mem_access_NO;
    if (sampling)
        ++thread->mem_access_sampled_NO;
    return sampling;
}

void sumAccessCounts()
{
    mem_access_NO = 0;
    mem_access_sampled_NO = 0;
    for (uint32_t i = 0; i < startedThreads(); ++i)
        if (TH_STATE* thread = threadRecord(i)) {
            mem_access_NO += thread->mem_access_NO;
            mem_access_sampled_NO += thread->mem_access_sampled_NO;
        }
}
