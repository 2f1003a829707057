// The kit's decoded x86 instruction, behind the INS and BBL handles.
#ifndef KIT_MODEL_X86_INSTRUCTIONS_H
#define KIT_MODEL_X86_INSTRUCTIONS_H

#include "kit/kit.h"

#include <Zydis/Zydis.h>
#include <array>

namespace kit {

struct Instruction {
    ADDRINT address;                // where it lies in the application
    const Instruction* next;        // next of its block, null after the last
    const Instruction* next_block;  // in a block's first instruction: the first of the trace's next block, or null
    std::array<uint8_t, ZYDIS_MAX_INSTRUCTION_LENGTH> bytes;  // decoded.length valid
    ZydisDecodedInstruction decoded;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];  // decoded.operand_count valid, hidden included
    uint8_t memory_operands[ZYDIS_MAX_OPERAND_COUNT];       // memory operand m -> operand number
    uint8_t memory_operand_count;

    ADDRINT end() const { return address + decoded.length; }
    // Of a direct branch.
    ADDRINT target() const { return end() + ADDRINT(operands[0].imm.value.s); }
    bool isDirect() const { return operands[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE; }
};

enum class Decoding { Valid, Invalid, Truncated };

// Decodes one 32-bit instruction from bytes (at most size of them) as if it lay at address.
Decoding decodeInstruction(const uint8_t* bytes, size_t size, ADDRINT address, Instruction* out);

}  // namespace kit

#endif
