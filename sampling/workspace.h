// The routine parallel map file "./workspace/mapOut.log": loaded at start-up, rewritten at the end of the run.
#ifndef SAMPLING_WORKSPACE_H
#define SAMPLING_WORKSPACE_H

#include "sampling/rtn_pair_map.h"

extern RTN_PAIR_MAP RTN_Rel;  // the previous run's pairs; read-only once start-up is over
extern RTN_PAIR_MAP RTN_Res;  // this run's pairs, summed over the threads at the end of the run

#endif
