// The kit's decoded x86 instruction, behind the INS handle. Blocks of the engine and tests own
// arrays of them; INS_Next walks to the next one of the same array.
#ifndef KIT_MODEL_X86_INSTRUCTIONS_H
#define KIT_MODEL_X86_INSTRUCTIONS_H

#include "kit/kit.h"

#include <Zydis/Zydis.h>
#include <vector>

namespace kit {

struct Instruction {
    ADDRINT address;          // where it lies in the application
    bool original;            // decoded from the application's code
    const Instruction* next;  // next of its block, null after the last
    ZydisDecodedInstruction decoded;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];  // decoded.operand_count valid, hidden included
    uint8_t memory_operands[ZYDIS_MAX_OPERAND_COUNT];       // memory operand m -> operand number
    uint8_t memory_operand_count;
};

// Decodes one 32-bit instruction from bytes (at most size of them) as if it lay at address;
// false when they do not begin with a valid instruction.
bool decodeInstruction(const uint8_t* bytes, size_t size, ADDRINT address, Instruction* out);

// Decodes size bytes at address into consecutive instructions linked by next; stops at the first
// bytes that do not decode. Used for blocks and by tests.
std::vector<Instruction> decodeInstructions(const uint8_t* bytes, size_t size, ADDRINT address);

// Links the instructions of list in order. Call again after the vector moves.
void linkInstructions(std::vector<Instruction>* list);

}  // namespace kit

#endif
