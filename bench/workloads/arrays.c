// Private arrays: each thread fills and radix-sorts 1 MiB of its own heap memory, again and again. Nearly every step
// is a load or a store, in sequence or scattered, and the threads never synchronise.
#include "bench/workloads/workload.h"

#include <stdlib.h>

enum { PASSES = 200, KEYS = 128 * 1024, DIGIT_BITS = 8, DIGITS = 1 << DIGIT_BITS };

struct Arrays {
    uint32_t keys[KEYS];
    uint32_t spare[KEYS];
    uint32_t positions[DIGITS];
};

static void sortByDigit(const uint32_t* from, uint32_t* to, uint32_t* positions, int shift)
{
    for (int digit = 0; digit < DIGITS; ++digit)
        positions[digit] = 0;
    for (int i = 0; i < KEYS; ++i)
        ++positions[(from[i] >> shift) % DIGITS];
    for (uint32_t digit = 0, start = 0; digit < DIGITS; ++digit) {
        uint32_t count = positions[digit];
        positions[digit] = start;
        start += count;
    }
    for (int i = 0; i < KEYS; ++i)
        to[positions[(from[i] >> shift) % DIGITS]++] = from[i];
}

void prepare(uint32_t thread_count) { (void)thread_count; }

uint32_t work(uint32_t thread)
{
    // Never freed: another thread could be given the memory, and not every detector sees an order in that.
    struct Arrays* arrays = malloc(sizeof *arrays);
    uint32_t random = thread + 1, checksum = 0;
    for (int pass = 0; pass < PASSES; ++pass) {
        for (int i = 0; i < KEYS; ++i)
            arrays->keys[i] = nextRandom(&random);
        for (int shift = 0; shift < 32; shift += 2 * DIGIT_BITS) {
            sortByDigit(arrays->keys, arrays->spare, arrays->positions, shift);
            sortByDigit(arrays->spare, arrays->keys, arrays->positions, shift + DIGIT_BITS);
        }
        checksum += arrays->keys[nextRandom(&random) % KEYS];
    }
    return checksum;
}
