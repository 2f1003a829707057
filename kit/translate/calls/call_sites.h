// The code of an inserted call: its arguments, then its routine inlined or called through its gate. It keeps the
// program's registers and overwrites the arithmetic flags, which the caller has saved if they are live.
#ifndef KIT_TRANSLATE_CALLS_CALL_SITES_H
#define KIT_TRANSLATE_CALLS_CALL_SITES_H

#include "kit/translate/calls/call.h"
#include "kit/translate/emitter.h"

#include <functional>

namespace kit {

struct CallSite {
    Emitter &hot, &cold;
    ADDRINT address;                 // of the instruction or routine
    int32_t stack_offset;            // esp less the stack register
    const Instruction* instruction;  // null for an after-call
};

// Gives the scratch register that then holds the routine's result, if wants_result.
Register emitCall(const CallSite& site, const Call& call, bool wants_result = false);
void emitGuardedCall(const CallSite& site, const GuardedCall& call);

// A subroutine of after-calls, written by write for the routine at address.
const uint8_t* emitPermanentSequence(ADDRINT address, const std::function<void(const CallSite&)>& write);

}  // namespace kit

#endif
