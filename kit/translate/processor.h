// The processor as the program sees it: the real one, less what is not translated.
#ifndef KIT_TRANSLATE_PROCESSOR_H
#define KIT_TRANSLATE_PROCESSOR_H

#include "kit/model/x86_instructions.h"

namespace kit {

// False for the instructions of an extension that cpuid hides.
bool isOfferedExtension(const ZydisDecodedInstruction& decoded);

// Carries out cpuid on the registers.
void identifyProcessor(CONTEXT& cpu);

}  // namespace kit

#endif
