// Memory for the shadow, which is large, made of small pieces and never freed. Its main cost is the kernel's: a page
// fault takes as long as a thousand checks. So pages are faulted in batches, and large arenas lie on huge pages.
#ifndef RUNTIME_ALLOCATION_H
#define RUNTIME_ALLOCATION_H

#include <cstddef>
#include <new>

// One thread's bump allocator; all-zero is an empty one. Its chunks grow, so that a small program stays small.
struct ARENA {
    char* next;         // the first free byte of the latest chunk
    size_t free_bytes;  // from there to the chunk's end
    size_t chunk_size;  // of the latest chunk
};

// The fatal stop for a lack of memory; nothing here returns without the memory asked for.
[[noreturn]] void outOfMemory();

// size bytes of fresh zero pages, the first resident_size of them faulted in already; munmap frees them.
void* mapPages(size_t size, size_t resident_size);

// Leaves the arena's latest chunk for a new one.
[[gnu::cold]] void growArena(ARENA* arena);

// An uninitialised T.
template <typename T> T* allocate(ARENA* arena)
{
    static_assert(sizeof(T) % alignof(void*) == 0 && alignof(T) <= alignof(void*), "the next object must be aligned");
    if (arena->free_bytes < sizeof(T))
        growArena(arena);
    T* object = new (arena->next) T;
    arena->next += sizeof(T);
    arena->free_bytes -= sizeof(T);
    return object;
}

// Takes back the arena's latest allocation.
template <typename T> void deallocateLatest(ARENA* arena, T*)
{
    arena->next -= sizeof(T);
    arena->free_bytes += sizeof(T);
}

#endif
