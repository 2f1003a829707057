// The routine-entry sampler and the sampling predicate that guards every memory-access check.
// shouldSample runs before every analysed memory operand, tandrel at every routine entry: both take no
// lock and touch only the caller's own record, besides reading thread_number and RTNs.
#ifndef SAMPLING_SAMPLER_H
#define SAMPLING_SAMPLER_H

#include "kit/kit.h"
#include "runtime/thread_state.h"
#include "runtime/vector_clock.h"
#include "sampling/rtn_pair_map.h"

#include <atomic>
#include <cstdint>

constexpr int32_t SAMPLE_PERIOD = 100;    // modulus of the sampling rule
constexpr int32_t SAMPLE_THRESHOLD = 10;  // largest remainder that turns sampling on

// A cache line each: a thread that enters routines must not disturb the readers of another thread's entry.
struct alignas(kit::CACHE_LINE_SIZE) RTN_ENTRY {
    std::atomic<uint32_t> id;
};

// The routine identifier that each thread passed to its latest tandrel call, 0 before its first.
// Entry i is written only by thread i; entries of ended threads keep their last routine.
extern RTN_ENTRY RTNs[MAX_THREADS];

// Totals over all threads of the per-thread access counters; filled by sumAccessCounts.
extern uint64_t mem_access_NO;
extern uint64_t mem_access_sampled_NO;

// The remainder that a pair's previous value v gives: (v + 1) mod SAMPLE_PERIOD in signed 32-bit
// arithmetic, so it takes the sign of v + 1 and lies between -99 and 99.
inline int32_t sampleRemainder(int32_t v) { return wrappingAdd(v, 1) % SAMPLE_PERIOD; }

// At the entry of routine rtnId on thread tid: pairs rtnId with the latest routine of every started
// thread numbered above tid and sets the thread's sampling flag.
void tandrel(THREADID tid, UINT32 rtnId);

// Before a memory-access check on thread tid: counts the access and returns 1 when it is to be analysed.
ADDRINT PIN_FAST_ANALYSIS_CALL shouldSample(THREADID tid);

// Adds up the per-thread access counters of all started threads into the two totals; end of run only.
void sumAccessCounts();

#endif
