// Fixture for runtime tests: a fresh working directory with ./workspace/, fresh global state, and
// helpers that start threads the way the kit and the thread-library hooks do.
#ifndef TESTS_SUPPORT_RUNTIME_TEST_SUPPORT_H
#define TESTS_SUPPORT_RUNTIME_TEST_SUPPORT_H

#include "runtime/shadow_memory.h"
#include "runtime/thread_state.h"
#include "tests/support/command.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

constexpr ADDRINT MAIN_STACK_TOP = 0xBFFF0000;

// The stack top given to thread t by startThread: 1 MiB apart, below the main thread's.
inline ADDRINT stackTopOf(THREADID t) { return MAIN_STACK_TOP - t * 0x100000; }

// A copy of the MAX_THREADS entries of a vector clock, to compare before and after an event.
inline std::vector<uint32_t> vectorOf(const uint32_t* vc) { return std::vector<uint32_t>(vc, vc + MAX_THREADS); }

// The contents of an RTN_PAIR_MAP in a form that can be written down and compared.
using Pairs = std::map<RTN_PAIR, int32_t>;
RTN_PAIR_MAP pairMap(const Pairs& pairs);
Pairs pairsOf(const RTN_PAIR_MAP& map);

// memLocationsNO as the end of the run would find it now.
uint32_t cellsCreated();

// Forgets every record, cell, report and counter of earlier tests.
void resetRuntimeState();

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override;

public:
    // rd_init and the main thread's start.
    void startMainThread();
    // A whole successful creation of thread child by creator, with its start and handle.
    TH_STATE* createThread(THREADID creator, THREADID child, ADDRINT handle);
    // startMainThread, then the main thread creates threads 1 to last (handle 0x1000 + t).
    void startThreads(THREADID last);
    // The contents of ./workspace/races.log, empty when it does not exist.
    std::string racesLog() const;
    // True when ./workspace/races.log holds a report on the data address ea.
    bool raceReportedAt(ADDRINT ea) const;
    // An access below the thread's stack filter range, as the kit passes it.
    void write(THREADID t, ADDRINT pc, ADDRINT ea) { onMemoryWrite(t, pc, stackTopOf(t) - 64, ea, 0); }
    void read(THREADID t, ADDRINT pc, ADDRINT ea) { onMemoryRead(t, pc, stackTopOf(t) - 64, ea, 0); }

private:
    ScratchDirectory directory;
};

#endif
