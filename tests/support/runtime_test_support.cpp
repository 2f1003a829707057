// Fixture for runtime tests.
#include "tests/support/runtime_test_support.h"

#include "runtime/barriers.h"
#include "runtime/locks.h"
#include "runtime/race_report.h"
#include "sampling/run_summary.h"
#include "sampling/sampler.h"
#include "sampling/workspace.h"

#include <cstdio>
#include <filesystem>

namespace {

// Frees the records that map owns and empties it.
template <typename MAP> void clearRecords(MAP& map)
{
    // The map holds bare pointers, so clear() alone would leak the records.
    for (auto& entry : map)
        delete entry.second;
    map.clear();
}

}  // namespace

RTN_PAIR_MAP pairMap(const Pairs& pairs)
{
    RTN_PAIR_MAP map;
    for (const auto& [pair, value] : pairs)
        setPair(map, pair, value);
    return map;
}

Pairs pairsOf(const RTN_PAIR_MAP& map)
{
    Pairs pairs;
    // The emplace fails, and the test with it, if forEachPair visits a pair twice.
    forEachPair(map, [&](RTN_PAIR pair, int32_t value) { EXPECT_TRUE(pairs.emplace(pair, value).second); });
    return pairs;
}

uint32_t cellsCreated()
{
    sumCellCounts();
    return memLocationsNO;
}

void resetRuntimeState()
{
    for (auto& slot : thread_storage)
        slot.store(nullptr);
    thread_number = 0;
    rc_thread_data = nullptr;
    gl_thread_map.clear();
    gl_parent = -1;
    gl_child = -1;
    PIN_InitLock(&gl_thread_create_lock);
    clearShadowMemory();
    memLocationsNO = 0;
    race_filter_pc.clear();
    racing_counter = 0;
    RTN_Rel = {};
    RTN_Res = {};
    first_run = false;
    for (auto& routine : RTNs)
        routine.id.store(0);
    mem_access_NO = 0;
    mem_access_sampled_NO = 0;
    run_time_begin = 0;
    // Pointers to lock or barrier records kept from before the reset dangle afterwards.
    clearRecords(gl_lock_map);
    PIN_InitLock(&gl_lock_map_lock);
    clearRecords(gl_barrier_map);
    PIN_InitLock(&barrier_lock);
}

void RuntimeTest::SetUp()
{
    // The directory member is constructed before SetUp runs, so this relative path lies in the
    // scratch directory.
    std::filesystem::remove_all("workspace");
    std::filesystem::create_directory("workspace");
    resetRuntimeState();
}

void RuntimeTest::startMainThread()
{
    rd_init();
    CONTEXT context = {};
    PIN_SetContextReg(&context, REG_STACK_PTR, MAIN_STACK_TOP);
    onPthreadStart(0, &context, 0, nullptr);
}

TH_STATE* RuntimeTest::createThread(THREADID creator, THREADID child, ADDRINT handle)
{
    // The hooks run in the order of a child that starts before the creator's pthread_create
    // returns. They run one after another on the calling thread, so the result does not depend on
    // scheduling.
    onPrePthreadCreate(creator);
    CONTEXT context = {};
    PIN_SetContextReg(&context, REG_STACK_PTR, stackTopOf(child));
    onPthreadStart(child, &context, 0, nullptr);
    onPostPthreadCreate(creator, &handle, 0);
    return threadRecord(child);
}

void RuntimeTest::startThreads(THREADID last)
{
    startMainThread();
    // Thread 2, for example, gets handle 0x1002 and stack top 0xBFFF0000 - 0x200000 = 0xBFDF0000.
    for (THREADID t = 1; t <= last; ++t)
        createThread(0, t, 0x1000 + t);
}

std::string RuntimeTest::racesLog() const { return readFile("workspace/races.log"); }

bool RuntimeTest::raceReportedAt(ADDRINT ea) const
{
    char mark[32];
    // The closing dash ends the address, so that a search for 0x1000 does not match a report at
    // 0x10004. The hex digits must be capitals, since the search is exact.
    snprintf(mark, sizeof mark, " @ 0x%X-", ea);
    return racesLog().find(mark) != std::string::npos;
}
