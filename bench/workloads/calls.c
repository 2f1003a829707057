// Many small routine calls: a recursion, the C library's qsort calling back into the program, and a heap sort made
// of routines of a few instructions each.
#include "bench/workloads/workload.h"

#include <stdlib.h>

// Really called, like a routine of another source file.
#define OUT_OF_LINE __attribute__((noipa))

enum { PASSES = 5000, FIBONACCI_INDEX = 20, KEYS = 200 };

OUT_OF_LINE static uint32_t fibonacci(uint32_t index)
{
    return index < 2 ? index : fibonacci(index - 1) + fibonacci(index - 2);
}

OUT_OF_LINE static int compareKeys(const void* left, const void* right)
{
    uint32_t a = *(const uint32_t*)left, b = *(const uint32_t*)right;
    return (a > b) - (a < b);
}

OUT_OF_LINE static void swapKeys(uint32_t* left, uint32_t* right)
{
    uint32_t key = *left;
    *left = *right;
    *right = key;
}

OUT_OF_LINE static void siftDown(uint32_t* heap, uint32_t size, uint32_t parent)
{
    for (uint32_t child; (child = 2 * parent + 1) < size; parent = child) {
        child += child + 1 < size && compareKeys(&heap[child], &heap[child + 1]) < 0;
        if (compareKeys(&heap[parent], &heap[child]) >= 0)
            return;
        swapKeys(&heap[parent], &heap[child]);
    }
}

static void heapSort(uint32_t* keys)
{
    for (uint32_t parent = KEYS / 2; parent-- > 0;)
        siftDown(keys, KEYS, parent);
    for (uint32_t size = KEYS; size-- > 1;) {
        swapKeys(&keys[0], &keys[size]);
        siftDown(keys, size, 0);
    }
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
        if (pass % 2)
            qsort(keys, KEYS, sizeof *keys, compareKeys);
        else
            heapSort(keys);
        checksum += keys[pass % KEYS] + fibonacci(FIBONACCI_INDEX);
    }
    return checksum;
}
