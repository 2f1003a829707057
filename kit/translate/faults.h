// Faults that the kit raises for the program in the processor's place, and those that end the run.
#ifndef KIT_TRANSLATE_FAULTS_H
#define KIT_TRANSLATE_FAULTS_H

#include "kit/translate/thread_context.h"

namespace kit {

enum class Access { Read, Write, Fetch };

Fault pageFault(ADDRINT address, Access access);
Fault invalidOpcode(ADDRINT instruction);
Fault protectionFault();
Fault divideError(ADDRINT instruction);
Fault boundsFault();
// Traps: the program goes on after their instruction, which has this size.
Fault breakpointTrap(uint32_t size);
Fault overflowTrap(uint32_t size);

// Each ends the run with one line. culprit is the code that raised the signal.
[[noreturn]] void refuseInstruction(const Instruction& instruction);
[[noreturn]] void fatalFault(int signal, const char* culprit);

}  // namespace kit

#endif
