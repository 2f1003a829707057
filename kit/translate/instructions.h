// The translation of instructions after which the next one follows.
#ifndef KIT_TRANSLATE_INSTRUCTIONS_H
#define KIT_TRANSLATE_INSTRUCTIONS_H

#include "kit/translate/fragment_writer.h"
#include "kit/translate/handling.h"

namespace kit {

void translateInstruction(FragmentWriter& writer, const Instruction& instruction, Handling handling);

// Gives a register with the value of a general-register or memory operand, loading scratch if it must.
Register emitOperandValue(FragmentWriter& writer, const Instruction& instruction, const ZydisDecodedOperand& operand,
                          Register scratch);

}  // namespace kit

#endif
