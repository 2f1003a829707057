// The end of the run: one ten-line block appended to "./workspace/RESULT.log" per run, never reread.
// Runs once, after the last analysis call, so the counters and tables it reads no longer change.
#include "sampling/run_summary.h"

#include "runtime/race_report.h"
#include "runtime/shadow_memory.h"
#include "sampling/sampler.h"
#include "sampling/workspace.h"

#include <cstdio>
#include <ctime>
#include <fstream>

double run_time_begin;
double run_time_end;
double run_time_total;

double processorTime()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

void onFini(INT32, void*)
{
    run_time_end = processorTime();
    run_time_total = run_time_end - run_time_begin;

    // A summary that does not open is reported and the run goes on: the writes below then do nothing.
    std::ofstream summary("./workspace/RESULT.log", std::ios::out | std::ios::app);
    if (!summary.is_open())
        printf("Error...open file: %s\n", "RESULT.log");
    summary << (first_run ? "Running without previous data!" : "Running with previous data!") << std::endl;
    summary << "Execution done!\n";

    mergeRTNPairs();
    writeRTNParallelMap();

    sumAccessCounts();
    sumCellCounts();
    summary << "\n-------------------------------------------------------\n";
    summary << "shadow memory addresses: " << memLocationsNO << std::endl;
    summary << "# of threads: " << thread_number.load() << std::endl;
    summary << "# of racing locations: " << racing_counter.load() << std::endl;
    summary << "elapsed time in seconds: " << run_time_total / 1000000 << std::endl;
    summary << "----------------------RTN---------------------------------\n";
    summary << " Memory accesses: " << mem_access_NO << " sampled: " << mem_access_sampled_NO
            << " actual sampling race:"
            << static_cast<double>(mem_access_sampled_NO) / static_cast<double>(mem_access_NO) << std::endl;
    summary.close();
}
