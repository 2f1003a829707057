// Register allocation for inlined code: from the registers that the compiler chose to the scratch registers.
#ifndef KIT_TRANSLATE_CALLS_RENAMING_H
#define KIT_TRANSLATE_CALLS_RENAMING_H

#include "kit/translate/calls/host_code.h"
#include "kit/translate/calls/inliner.h"

namespace kit {

// For instructions of the kind Flow::Next. One that is tied to certain registers, or to the stack, cannot be renamed.
bool canRename(const HostInstruction& instruction);
bool doesNothing(const HostInstruction& instruction);

// Fills in the routine's arguments and result, and each step's code from its instruction. False if the scratch
// registers are too few.
bool renameRegisters(const std::vector<const HostInstruction*>& instructions, bool wants_result,
                     InlinedRoutine* routine);

}  // namespace kit

#endif
