// After-calls. An activation is known by the stack slot of its return address, which a tail jump keeps. The slot is
// marked when a routine with after-calls is entered; a return through a marked slot runs them; and a call unmarks
// the slot that it fills, which is all that an abandoned activation needs. The stack itself is never changed.
#ifndef KIT_TRANSLATE_CALLS_ACTIVATIONS_H
#define KIT_TRANSLATE_CALLS_ACTIVATIONS_H

#include "kit/translate/calls/call.h"
#include "kit/translate/fragment_writer.h"

namespace kit {

// Calls and returns pay for the marks only while this is on; a change drops every translation.
void trackActivations(bool on);

// The call to make at each entry of the routine at address so that these calls run when it returns.
Call activationCall(ADDRINT address, const std::vector<Call>& after_calls);

// After a call has pushed its return address, and before a return pops one.
void emitNewFrame(FragmentWriter& writer);
void emitReturnCheck(FragmentWriter& writer);
// For a return address that the kit itself has stored.
void noteNewFrame(ADDRINT slot);

}  // namespace kit

#endif
