// The calls that a tool inserts before the instructions of a trace.
#ifndef KIT_TRANSLATE_CALLS_TRACE_CALLS_H
#define KIT_TRANSLATE_CALLS_TRACE_CALLS_H

#include "kit/translate/calls/call.h"
#include "kit/translate/trace.h"

namespace kit {

// For each instruction of a trace, its calls in the order of their insertion.
using TraceCalls = std::vector<std::vector<GuardedCall>>;

// Runs the trace callbacks and gives what they inserted. Needs the client lock.
TraceCalls instrumentTrace(const Trace& trace);

}  // namespace kit

#endif
