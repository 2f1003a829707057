// What a workload gives to the main program that all of them share. Workloads are free of races and use no 64-bit
// arithmetic, so that the 32-bit and 64-bit builds do the same work and print the same checksum.
#ifndef BENCH_WORKLOADS_WORKLOAD_H
#define BENCH_WORKLOADS_WORKLOAD_H

#include <stdint.h>

// Sets up the shared data, before any thread starts.
void prepare(uint32_t thread_count);
// One thread's work. Returns its share of the checksum, which does not depend on how the threads interleave.
uint32_t work(uint32_t thread);

// Steps a xorshift generator, whose state must not be 0.
static inline uint32_t nextRandom(uint32_t* state)
{
    uint32_t value = *state;
    value ^= value << 13;
    value ^= value >> 17;
    value ^= value << 5;
    return *state = value;
}

#endif
