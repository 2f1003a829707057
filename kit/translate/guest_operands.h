// The program's register and memory operands in terms of the host's registers.
#ifndef KIT_TRANSLATE_GUEST_OPERANDS_H
#define KIT_TRANSLATE_GUEST_OPERANDS_H

#include "kit/translate/thread_context.h"

namespace kit {

// The 32-bit register of which a general register is a part.
REG generalRegister(ZydisRegister part);
Segment segmentOf(ZydisRegister segment);

bool isStackPointer(const ZydisDecodedOperand& operand);
bool isHighByte(const ZydisDecodedOperand& operand);
// Such as movzx esp, ah: no encoding holds both r12 and a high byte.
bool mixesStackPointerAndHighByte(const Instruction& instruction);

// The context's field with the base of the operand's segment; empty for a flat segment.
std::optional<Memory> segmentBase(const ZydisDecodedOperandMem& operand);

// The host's form of a memory operand, given that esp is the stack register plus stack_offset. What no single
// operand can express is first computed into scratch; the flags stay as they are.
Memory emitAddress(Emitter& out, const Instruction& instruction, const ZydisDecodedOperand& operand,
                   int32_t stack_offset, Register scratch);

// How far from esp as it was before the instruction a push or pop counts this operand's address; else 0.
int32_t stackBias(const Instruction& instruction, const ZydisDecodedOperand& operand);

}  // namespace kit

#endif
