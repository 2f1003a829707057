// The routine parallel map file "./workspace/mapOut.log": loaded at start-up, rewritten at the end of the run.
// One record per pair, first identifier, second identifier and value separated by tabs.
#ifndef SAMPLING_WORKSPACE_H
#define SAMPLING_WORKSPACE_H

#include "sampling/rtn_pair_map.h"

#include <fstream>

extern RTN_PAIR_MAP RTN_Rel;  // the previous run's pairs; read-only once start-up is over
extern RTN_PAIR_MAP RTN_Res;  // this run's pairs, summed over the threads at the end of the run
extern bool first_run;        // set when start-up found no routine parallel map file to open
extern std::ofstream rtn_parallel_map_out_stream;

// Start-up, before rd_init: loads the file into RTN_Rel, up to its first record that cannot be read
// whole; the first record of a key wins. Sets first_run when the file does not open.
void initWorkspace();

// End of run: adds every thread's rtn_res, thread number 1's excepted, into RTN_Res.
void mergeRTNPairs();

// End of run, after mergeRTNPairs: replaces the file with RTN_Res, or says on standard output that it
// could not be opened and leaves it as it was.
void writeRTNParallelMap();

#endif
