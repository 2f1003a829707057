// Many small routine calls: a recursion, and the C library's qsort calling back into the program.
#include "bench/workloads/workload.h"

#include <stdlib.h>

enum { PASSES = 3000, FIBONACCI_INDEX = 22, KEYS = 200 };

// Kept out of line, like a routine of another source file.
__attribute__((noipa)) static uint32_t fibonacci(uint32_t index)
{
    return index < 2 ? index : fibonacci(index - 1) + fibonacci(index - 2);
}

static int compareKeys(const void* left, const void* right)
{
    uint32_t a = *(const uint32_t*)left, b = *(const uint32_t*)right;
    return (a > b) - (a < b);
}

void prepare(uint32_t thread_count) { (void)thread_count; }

uint32_t work(uint32_t thread)
{
    // Never freed: another thread could be given the memory, and not every detector sees an order in that.
    uint32_t* keys = malloc(KEYS * sizeof *keys);
    uint32_t random = thread + 1, checksum = 0;
    for (int pass = 0; pass < PASSES; ++pass) {
        for (int i = 0; i < KEYS; ++i)
            keys[i] = nextRandom(&random);
        qsort(keys, KEYS, sizeof *keys, compareKeys);
        checksum += keys[pass % KEYS] + fibonacci(FIBONACCI_INDEX);
    }
    return checksum;
}
