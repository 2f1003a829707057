// The routine parallel map file "./workspace/mapOut.log": loaded at start-up, rewritten at the end of the run.
#include "sampling/workspace.h"

RTN_PAIR_MAP RTN_Rel;
RTN_PAIR_MAP RTN_Res;
