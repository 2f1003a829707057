// Only what is known to be harmless is let through; everything else is Foreign, and so merely slower.
#include "kit/translate/calls/host_code.h"

#include "kit/translate/thread_context.h"

namespace kit {

namespace {

// SSE instructions of these classes neither depend on MXCSR nor change it, and all keep the upper halves of ymm.
bool treatsVectorsAsBits(ZydisExceptionClass kind)
{
    // Classes 2 and 3 are left out: they hold floating-point arithmetic such as addps and addss,
    // which rounds as MXCSR says.
    return kind == ZYDIS_EXCEPTION_CLASS_SSE1 || kind == ZYDIS_EXCEPTION_CLASS_SSE4 ||
           kind == ZYDIS_EXCEPTION_CLASS_SSE5 || kind == ZYDIS_EXCEPTION_CLASS_SSE7;
}

// Judges instructions that name no xmm register. Prefetches, endbr64 and mfence are listed by
// themselves because they belong to other extensions but change no register.
bool isGeneralPurpose(const ZydisDecodedInstruction& decoded)
{
    switch (decoded.meta.isa_ext) {
    case ZYDIS_ISA_EXT_BASE:
    case ZYDIS_ISA_EXT_LONGMODE:
    case ZYDIS_ISA_EXT_BMI1:
    case ZYDIS_ISA_EXT_LZCNT:
    case ZYDIS_ISA_EXT_PAUSE: return decoded.meta.category != ZYDIS_CATEGORY_INTERRUPT;
    default:
        return decoded.meta.category == ZYDIS_CATEGORY_PREFETCH || decoded.mnemonic == ZYDIS_MNEMONIC_ENDBR64 ||
               decoded.mnemonic == ZYDIS_MNEMONIC_MFENCE;
    }
}

// The direction flag is still the program's.
bool touchesOtherFlags(const ZydisDecodedInstruction& decoded)
{
    // cpu_flags is null for an instruction without flags. An add passes, as it modifies arithmetic
    // flags alone; movsb does not, since it tests the direction flag to choose which way to go.
    const ZydisAccessedFlags* flags = decoded.cpu_flags;
    return flags && ((flags->tested | flags->modified | flags->set_0 | flags->set_1) & ~arithmetic_flags);
}

Flow flowOfPlain(HostInstruction& instruction)
{
    const ZydisDecodedInstruction& decoded = instruction.decoded;
    // operand_count includes the hidden operands, so registers that an instruction uses implicitly
    // are seen as well; the flags register turns up this way and is let through here.
    for (unsigned i = 0; i < decoded.operand_count; ++i) {
        if (instruction.operands[i].type != ZYDIS_OPERAND_TYPE_REGISTER)
            continue;
        const ZydisRegister reg = instruction.operands[i].reg.value;
        const ZydisRegisterClass kind = ZydisRegisterGetClass(reg);
        // One bit for each register: xmm3 sets bit 3, which is 8. The gate saves the registers
        // marked here, so a missed one would lose the program's value.
        if (kind == ZYDIS_REGCLASS_XMM)
            instruction.xmm_used |= 1 << ZydisRegisterGetId(reg);
        else if (kind != ZYDIS_REGCLASS_FLAGS && (kind < ZYDIS_REGCLASS_GPR8 || kind > ZYDIS_REGCLASS_GPR64))
            return Flow::Foreign;
    }
    // An instruction with both kinds of register, such as movd, is judged by its vector class.
    const bool is_harmless =
        instruction.xmm_used ? treatsVectorsAsBits(decoded.meta.exception_class) : isGeneralPurpose(decoded);
    return is_harmless && !touchesOtherFlags(decoded) ? Flow::Next : Flow::Foreign;
}

Flow flowOf(HostInstruction& instruction)
{
    const ZydisDecodedInstruction& decoded = instruction.decoded;
    // VEX instructions clear the upper halves of ymm even when they name xmm registers, while a
    // gate's own frame keeps just the 16 bytes of xmm.
    if (decoded.encoding != ZYDIS_INSTRUCTION_ENCODING_LEGACY)
        return Flow::Foreign;
    // An indirect jump or call has no relative immediate, and its target is not known before it
    // runs.
    const bool is_direct = decoded.raw.imm[0].is_relative;
    switch (decoded.mnemonic) {
    case ZYDIS_MNEMONIC_JMP: return is_direct ? Flow::Jump : Flow::Foreign;
    case ZYDIS_MNEMONIC_CALL: return is_direct ? Flow::Call : Flow::Foreign;
    // A ret with an operand also removes arguments from the stack, which the copied form of a
    // return does not do.
    case ZYDIS_MNEMONIC_RET: return decoded.operand_count_visible == 0 ? Flow::Return : Flow::Foreign;
    // Apart from ud2, these have a relative target too and would become a Branch below, though
    // their condition is not one of the flag conditions that a copied branch can use.
    case ZYDIS_MNEMONIC_JECXZ:
    case ZYDIS_MNEMONIC_JRCXZ:
    case ZYDIS_MNEMONIC_LOOP:
    case ZYDIS_MNEMONIC_LOOPE:
    case ZYDIS_MNEMONIC_LOOPNE:
    case ZYDIS_MNEMONIC_XBEGIN:
    case ZYDIS_MNEMONIC_UD2: return Flow::Foreign;
    default: return is_direct ? Flow::Branch : flowOfPlain(instruction);
    }
}

}  // namespace

const uint8_t* HostInstruction::nearData() const
{
    // The displacement counts from the end of the instruction: at 0x1000, with a length of 7 and a
    // displacement of 0x20, the data is at 0x1027.
    for (unsigned i = 0; i < decoded.operand_count_visible; ++i)
        if (operands[i].type == ZYDIS_OPERAND_TYPE_MEMORY && operands[i].mem.base == ZYDIS_REGISTER_RIP)
            return end() + operands[i].mem.disp.value;
    return nullptr;
}

HostInstruction decodeHost(const uint8_t* address)
{
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    uint8_t bytes[ZYDIS_MAX_INSTRUCTION_LENGTH];
    // Fewer than 15 bytes may be readable at the end of a mapping, so the decoder is given the
    // number that was really copied.
    const size_t size = PIN_SafeCopy(bytes, address, sizeof bytes);
    // Foreign is the starting value, so bytes that cannot be decoded end the inlining or the copy
    // there.
    HostInstruction instruction = {address, Flow::Foreign, 0, {}, {}};
    if (ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, bytes, size, &instruction.decoded, instruction.operands)))
        instruction.flow = flowOf(instruction);
    return instruction;
}

}  // namespace kit
