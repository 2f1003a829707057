// The read vector of a cell whose reads are shared: the last read of each thread. Vectors are interleaved in blocks,
// where a cache line holds one thread's entries of several vectors, so readers never write to each other's lines.
#ifndef RUNTIME_READ_VECTOR_H
#define RUNTIME_READ_VECTOR_H

#include "kit/kit.h"
#include "runtime/allocation.h"
#include "runtime/vector_clock.h"

#include <atomic>
#include <cstdint>

typedef std::atomic<uint32_t> READ_ENTRY;  // a vector is known by the address of its entry for thread 0

constexpr size_t VECTORS_PER_BLOCK = kit::CACHE_LINE_SIZE / sizeof(READ_ENTRY);

struct READ_VECTOR_BLOCK {
    READ_ENTRY entries[MAX_THREADS * VECTORS_PER_BLOCK];
};

// One thread's supply of read vectors; all-zero is an empty one.
struct READ_VECTOR_POOL {
    ARENA blocks;  // nothing else, which keeps them aligned to cache lines
    READ_VECTOR_BLOCK* latest_block;
    size_t free_vectors;  // in the latest block
};

inline READ_ENTRY& readEntry(READ_ENTRY* read_vc, uint32_t tid) { return read_vc[tid * VECTORS_PER_BLOCK]; }

// A vector with CLOCK_INIT in every entry.
inline READ_ENTRY* newReadVector(READ_VECTOR_POOL* pool)
{
    if (pool->free_vectors == 0) {
        pool->latest_block = allocate<READ_VECTOR_BLOCK>(&pool->blocks);
        for (READ_ENTRY& entry : pool->latest_block->entries)
            entry.store(CLOCK_INIT, std::memory_order_relaxed);
        pool->free_vectors = VECTORS_PER_BLOCK;
    }
    return &pool->latest_block->entries[--pool->free_vectors];
}

#endif
