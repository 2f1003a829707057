// Memory for the shadow: mapping pages, growing arenas, and stopping before the machine runs out.
#include "runtime/allocation.h"

#include "runtime/fatal.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <sys/mman.h>

namespace {

constexpr size_t KIB = 1024, MIB = 1024 * KIB;
constexpr size_t HUGE_PAGE_SIZE = 2 * MIB;
constexpr size_t SMALLEST_CHUNK = 16 * KIB, LARGEST_CHUNK = 8 * HUGE_PAGE_SIZE;
constexpr size_t CHECK_INTERVAL = 128 * MIB;  // bytes mapped between two looks at the machine's memory

std::atomic<size_t> mapped_bytes;

// True when the machine, swap space included, could not back the mappings up to the next look with room to spare.
bool machineIsNearlyFull()
{
    std::ifstream meminfo("/proc/meminfo");
    size_t available = 0, kibibytes;
    bool known = false;
    for (std::string name, unit; meminfo >> name >> kibibytes && getline(meminfo, unit);)
        if (name == "MemAvailable:" || name == "SwapFree:") {
            available += kibibytes * KIB;
            known = true;
        }
    return known && available < 2 * CHECK_INTERVAL;
}

}  // namespace

void outOfMemory()
{
    fatal("[Error: the detector ran out of memory; run the program on less data, or with more memory.]\n");
}

void* mapPages(size_t size, size_t resident_size)
{
    // The kernel grants mappings that it cannot back, and later kills the process without a word.
    size_t mapped_before = mapped_bytes.fetch_add(size, std::memory_order_relaxed);
    if (mapped_before % CHECK_INTERVAL + size >= CHECK_INTERVAL && machineIsNearlyFull())
        outOfMemory();

    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        outOfMemory();
    madvise(pages, resident_size, MADV_POPULATE_WRITE);  // only advice: where it fails, the pages fault one by one
    return pages;
}

void growArena(ARENA* arena)
{
    size_t size = std::clamp(2 * arena->chunk_size, SMALLEST_CHUNK, LARGEST_CHUNK);
    bool huge = size >= HUGE_PAGE_SIZE;
    void* chunk = mapPages(size, huge ? 0 : size);
    if (huge)
        madvise(chunk, size, MADV_HUGEPAGE);
    *arena = {static_cast<char*>(chunk), size, size};
}
