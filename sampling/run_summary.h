// The end of the run: the run summary appended to "./workspace/RESULT.log" and the rewrite of the
// routine parallel map file.
#ifndef SAMPLING_RUN_SUMMARY_H
#define SAMPLING_RUN_SUMMARY_H

#include "kit/kit.h"

extern double run_time_begin;  // processorTime() just before the application starts; set by the caller
extern double run_time_end;    // processorTime() when onFini begins
extern double run_time_total;  // run_time_end - run_time_begin

// Processor time used by the whole process so far, in microseconds. Unlike clock(), a 32-bit clock_t
// on this target, it does not wrap after 36 minutes.
double processorTime();

// The exit callback; its arguments (the exit code and the registration value) are not used.
void onFini(INT32 code, void* value);

#endif
