// The cheapest tool that looks at every access, to measure call insertion by itself: before each MOV that touches
// memory, in every image, an If call counts it and returns 0. The total goes to the standard error.
#include "kit/kit.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr THREADID MAX_THREADS = 64;

struct alignas(64) Counter {  // a cache line for each thread
    uint64_t moves;
};
Counter counters[MAX_THREADS];

ADDRINT PIN_FAST_ANALYSIS_CALL countMove(THREADID thread)
{
    ++counters[thread].moves;
    return 0;
}

void neverCalled(ADDRINT) { abort(); }

void onTrace(TRACE trace, void*)
{
    for (BBL block = TRACE_BblHead(trace); BBL_Valid(block); block = BBL_Next(block))
        for (INS ins = BBL_InsHead(block); INS_Valid(ins); ins = INS_Next(ins)) {
            if (!INS_IsMov(ins) || INS_MemoryOperandCount(ins) == 0)
                continue;
            INS_InsertIfCall(ins, IPOINT_BEFORE, reinterpret_cast<AFUNPTR>(countMove), IARG_FAST_ANALYSIS_CALL,
                             IARG_THREAD_ID, IARG_END);
            INS_InsertThenCall(ins, IPOINT_BEFORE, reinterpret_cast<AFUNPTR>(neverCalled), IARG_MEMORYOP_EA, 0,
                               IARG_END);
        }
}

void onThreadStart(THREADID thread, CONTEXT*, INT32, void*)
{
    ASSERT(thread < MAX_THREADS, "the counting tool has no counter left; run a program with fewer threads");
}

void onFini(INT32, void*)
{
    uint64_t total = 0;
    for (const Counter& counter : counters)
        total += counter.moves;
    fprintf(stderr, "%" PRIu64 " moves\n", total);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (PIN_Init(argc, argv))
        return EXIT_FAILURE;
    TRACE_AddInstrumentFunction(onTrace, nullptr);
    PIN_AddThreadStartFunction(onThreadStart, nullptr);
    PIN_AddFiniFunction(onFini, nullptr);
    PIN_StartProgram();
}
