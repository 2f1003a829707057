// The instructions that the kit carries out itself: those that 64-bit mode lacks, and those that touch state which
// lives in the context (segment registers, the system flags, cpuid). Compilers put none of them in a loop.
#ifndef KIT_TRANSLATE_EMULATION_H
#define KIT_TRANSLATE_EMULATION_H

#include "kit/translate/thread_context.h"

namespace kit {

// Runs an instruction of the kind Handling::Emulated. False, with the context's fault set and its registers as they
// were, if it faults.
bool emulate(ThreadContext& context, const Instruction& instruction);

}  // namespace kit

#endif
