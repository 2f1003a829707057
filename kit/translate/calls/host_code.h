// The tool's own 64-bit code, decoded so that it can be inlined or copied.
#ifndef KIT_TRANSLATE_CALLS_HOST_CODE_H
#define KIT_TRANSLATE_CALLS_HOST_CODE_H

#include "kit/translate/emitter.h"

namespace kit {

// Where the calling convention passes a function's first arguments.
constexpr Register argument_registers[] = {rdi, rsi, rdx, rcx, r8, r9};

enum class Flow {
    Next,  // touches only general registers, arithmetic flags, memory, and xmm registers as plain bits
    Jump,  // Jump, Branch and Call are direct
    Branch,
    Call,
    Return,
    Foreign,  // anything else: it cannot be followed, or needs the program's whole state out of the way
};

struct HostInstruction {
    const uint8_t* address;
    Flow flow;
    uint16_t xmm_used;  // a bit for each register
    ZydisDecodedInstruction decoded;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];

    const uint8_t* end() const { return address + decoded.length; }
    const uint8_t* target() const { return end() + operands[0].imm.value.s; }
    // The address that its memory operand names relative to rip; null if it has no such operand.
    const uint8_t* nearData() const;
};

HostInstruction decodeHost(const uint8_t* address);

}  // namespace kit

#endif
