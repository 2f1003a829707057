// The calls that a tool inserts around routines. Everything here needs the client lock.
#ifndef KIT_TRANSLATE_CALLS_ROUTINE_CALLS_H
#define KIT_TRANSLATE_CALLS_ROUTINE_CALLS_H

#include "kit/translate/calls/call.h"

#include <optional>

namespace kit {

struct RoutineCalls {
    std::vector<Call> before, after;
    std::optional<Call> activation;  // the kit's own entry call that arranges for the after-calls
};

// The calls of routine, if it has any and address is its first instruction; else null.
const RoutineCalls* routineCallsAt(RTN routine, ADDRINT address);

// For a process that goes on without the tool: no inserted call of any kind runs any more.
void dropInsertedCalls();

}  // namespace kit

#endif
