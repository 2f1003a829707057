// What the detector watches: the image-load callback puts the sampler at every routine entry, and the trace callback
// puts the access checks before every plain MOV. The kit runs both under its client lock, which guards the globals
// here.
#ifndef INSTRUMENTATION_INSTRUMENTOR_H
#define INSTRUMENTATION_INSTRUMENTOR_H

#include "kit/kit.h"

#include <cstdint>
#include <map>
#include <string_view>

extern std::map<RTN, uint32_t> RTN_ID_direct;  // routine -> identifier, counted from 1 in each image; never changed
extern uint32_t IMG_ID_COUNTER;                // images loaded so far that are not ignored
extern bool pthreadInstrumented;               // the thread library has its hooks

// True for the loader and the system libraries, which get neither sampler calls nor access checks.
bool isIgnoredImage(std::string_view path);
// True for the allocator's routines and pthread_exit, which get the sampler call but no access checks.
bool isIgnoredRoutine(std::string_view name);

// The image-load callback. Ends the run at the fourth image that is not ignored.
void onImageLoad(IMG img, void* value);
// Numbers the routines of img's text sections into RTN_ID_direct. Ends the run when there are more than 16381.
void assignRTNIDs(IMG img);

// The trace callback.
void onTrace(TRACE trace, void* value);
// Gives each memory operand of a plain MOV the sampling predicate and its read or write check.
void instrumentINS(INS ins);
// True when operand i does not appear in the written form of ins, as the stack slot of a push does not.
bool isSuppressed(INS ins, UINT32 i);

#endif
