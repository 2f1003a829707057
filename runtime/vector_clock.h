// Epochs and vector clocks: an epoch is (thread number << TID_SHIFT) | clock, compared as a whole word.
#ifndef RUNTIME_VECTOR_CLOCK_H
#define RUNTIME_VECTOR_CLOCK_H

#include <algorithm>
#include <cstdint>

constexpr uint32_t MAX_THREADS = 32;  // entries of every vector clock
constexpr uint32_t TID_SHIFT = 24;    // the clock takes the 24 bits below the thread number
constexpr uint32_t CLOCK_MASK = (1u << TID_SHIFT) - 1;
constexpr uint32_t CLOCK_NONE = 2;   // clock of a cell's access kind not seen yet
constexpr uint32_t READ_SHARED = 3;  // whole read_epoch while reads live in read_vc
constexpr uint32_t CLOCK_INIT = 4;   // starting clock of every entry but the main thread's own

inline uint32_t makeEpoch(uint32_t tid, uint32_t clock) { return (tid << TID_SHIFT) | clock; }
inline uint32_t epochThread(uint32_t epoch) { return epoch >> TID_SHIFT; }

// dst[i] = max(dst[i], src[i]) for every thread; src is not changed. Without a branch, so that it is vectorised.
inline void max_vector_clock(const uint32_t* __restrict src, uint32_t* __restrict dst)
{
    for (uint32_t i = 0; i < MAX_THREADS; ++i)
        dst[i] = std::max(src[i], dst[i]);
}

// Advances entry tid of vc by one and returns the new epoch; stops the process rather than let the
// clock carry into the thread number.
uint32_t advanceClock(uint32_t* vc, uint32_t tid);

#endif
