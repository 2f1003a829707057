// The routine-entry sampler and the sampling predicate. The kit inlines shouldSample before every watched MOV, so
// each of its instructions counts. tandrel costs one lookup for each higher thread, and writes nothing that another
// thread reads unless the routine has changed.
#include "sampling/sampler.h"

#include <algorithm>
#include <optional>

RTN_ENTRY RTNs[MAX_THREADS];
uint64_t mem_access_NO;
uint64_t mem_access_sampled_NO;

namespace {

constexpr int32_t NEW_PAIR_VALUE = 1;  // in both tables, for a pair that the previous run did not have

RTN_PAIR pairWithThread(UINT32 rtnId, THREADID other_thread)
{
    uint32_t other = RTNs[other_thread].id.load(std::memory_order_relaxed);
    return std::minmax(rtnId, other);
}

// Writes the pair's value into rtn_res and returns it; nothing for a new pair.
[[gnu::noinline]] std::optional<int32_t> meetPair(TH_STATE* thread, RTN_PAIR pair)
{
    const int32_t* value = lookupPair(thread->rtn_rel, pair);
    if (!value) {
        setPair(thread->rtn_rel, pair, NEW_PAIR_VALUE);
        setPair(thread->rtn_res, pair, NEW_PAIR_VALUE);
        return std::nullopt;
    }
    int32_t remainder = sampleRemainder(*value);
    setPair(thread->rtn_res, pair, remainder);
    return remainder;
}

// The pair's remainder; nothing for a new pair. Values in rtn_rel never change, so a remainder that is in rtn_res
// need not be worked out again.
std::optional<int32_t> remainderOf(TH_STATE* thread, RTN_PAIR pair)
{
    const int32_t* recorded = lookupPair(thread->rtn_res, pair);
    if (recorded && *recorded != NEW_PAIR_VALUE)
        return *recorded;
    return meetPair(thread, pair);
}

}  // namespace

void tandrel(THREADID tid, UINT32 rtnId)
{
    if (RTNs[tid].id.load(std::memory_order_relaxed) != rtnId)
        RTNs[tid].id.store(rtnId, std::memory_order_relaxed);
    TH_STATE* thread = threadRecord(tid);

    // A new pair turns sampling on, and so does the lack of a higher thread; otherwise the highest thread's pair
    // decides. thread_number is read afresh at each step, so a thread started during the loop is paired too.
    std::optional<int32_t> remainder;
    for (THREADID higher = tid + 1; higher < startedThreads(); ++higher) {
        remainder = remainderOf(thread, pairWithThread(rtnId, higher));
        if (!remainder)
            break;
    }
    thread->sampling = !remainder || *remainder <= SAMPLE_THRESHOLD;
}

ADDRINT PIN_FAST_ANALYSIS_CALL shouldSample(THREADID tid)
{
    TH_STATE* thread = threadRecord(tid);
    bool sampling = thread->sampling;
    ++thread->accesses[sampling];
    return sampling;
}

void sumAccessCounts()
{
    mem_access_NO = 0;
    mem_access_sampled_NO = 0;
    for (uint32_t i = 0; i < startedThreads(); ++i)
        if (const TH_STATE* thread = threadRecord(i)) {
            mem_access_NO += thread->accesses[false] + thread->accesses[true];
            mem_access_sampled_NO += thread->accesses[true];
        }
}
