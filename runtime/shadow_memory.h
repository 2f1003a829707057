// Shadow memory: one cell per byte address of the 32-bit address space, in two levels built on demand,
// and the read and write checks that run before every analysed memory operand.
#ifndef RUNTIME_SHADOW_MEMORY_H
#define RUNTIME_SHADOW_MEMORY_H

#include "kit/kit.h"
#include "runtime/vector_clock.h"

#include <atomic>
#include <cstdint>

constexpr uint32_t SHADOW_REGION_BITS = 16;  // a second-level table per 64 KiB region
constexpr uint32_t SHADOW_TABLE_SIZE = 1u << SHADOW_REGION_BITS;
constexpr uint32_t SHADOW_TOP_SIZE = 1u << (32 - SHADOW_REGION_BITS);

// The shadow cell of one byte address. The epochs and the read vector are read without the mutex.
struct MEM_STATE {
    std::atomic<uint32_t> read_epoch;             // last read, READ_SHARED, or a CLOCK_NONE marker
    std::atomic<uint32_t> write_epoch;            // last write, or a CLOCK_NONE marker
    std::atomic<std::atomic<uint32_t>*> read_vc;  // MAX_THREADS read epochs once reads were shared; never freed
    uint8_t reported;                             // 1 once a race here went to reportRace; under mutex
    PIN_MUTEX mutex;                              // guards every change after creation and the report decision
};

struct SHADOW_TABLE {
    std::atomic<MEM_STATE*> cells[SHADOW_TABLE_SIZE];
};

extern std::atomic<SHADOW_TABLE*> PM[SHADOW_TOP_SIZE];
extern std::atomic<uint32_t> memLocationsNO;  // shadow cells created

// Clears the top level of the shadow memory; start-up only.
void clearShadowMemory();

// The checks; the fifth word is not used.
void onMemoryWrite(THREADID tid, ADDRINT pc, ADDRINT sp, ADDRINT ea, ADDRINT);
void onMemoryRead(THREADID tid, ADDRINT pc, ADDRINT sp, ADDRINT ea, ADDRINT);

#endif
