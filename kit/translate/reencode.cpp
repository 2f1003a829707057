// The 64-bit form of a 32-bit instruction, made by patching its bytes. Zydis's encoder does not serve here: it
// sign-extends absolute addresses from 2 GiB up and turns some exchanges into no-ops.
#include "kit/translate/emitter.h"

namespace kit {

namespace {

bool isOneByteOpcode(const ZydisDecodedInstruction& decoded, uint8_t first, uint8_t last)
{
    return decoded.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT && first <= decoded.opcode && decoded.opcode <= last;
}

bool hasModrm(const ZydisDecodedInstruction& decoded) { return decoded.attributes & ZYDIS_ATTRIB_HAS_MODRM; }

// Operand size, lock and repeat; the segment and the address size are the memory operand's business.
bool isKeptPrefix(uint8_t prefix) { return prefix == 0x66 || prefix == 0xF0 || prefix == 0xF2 || prefix == 0xF3; }

// Where the bytes after the opcode and the operand fields begin.
unsigned immediateOffset(const ZydisDecodedInstruction& decoded)
{
    if (decoded.raw.disp.size)
        return decoded.raw.disp.offset + decoded.raw.disp.size / 8;
    if (decoded.attributes & ZYDIS_ATTRIB_HAS_SIB)
        return decoded.raw.sib.offset + 1;
    return hasModrm(decoded) ? decoded.raw.modrm.offset + 1 : decoded.length;
}

// VEX.W that 32-bit mode ignores would ask for 64-bit operands.
bool needsVexW(const Instruction& original)
{
    const ZydisDecodedInstruction& decoded = original.decoded;
    if (!decoded.raw.vex.W)
        return false;
    auto without = original.bytes;
    without[decoded.raw.vex.offset + 2] &= 0x7F;
    Instruction other;
    return decodeInstruction(without.data(), decoded.length, original.address, &other) != Decoding::Valid ||
           other.decoded.mnemonic != decoded.mnemonic || decoded.meta.isa_ext == ZYDIS_ISA_EXT_FMA4;
}

}  // namespace

void Emitter::legacyOpcode(const Instruction& original)
{
    const ZydisDecodedInstruction& decoded = original.decoded;
    if (isOneByteOpcode(decoded, 0x82, 0x82)) {
        bytes({0x80});  // its twin, which 64-bit mode kept
    } else if (isOneByteOpcode(decoded, 0xA0, 0xA3)) {
        bytes({uint8_t(0x88 | ((decoded.opcode & 3) ^ 2))});  // the accumulator's moves, in their general form
    } else {
        unsigned end = hasModrm(decoded) ? decoded.raw.modrm.offset : decoded.length;
        copy(&original.bytes[decoded.raw.prefix_count], end - decoded.raw.prefix_count);
    }
}

void Emitter::vexOpcode(const Instruction& original, int reg, int index, int base, std::optional<Register> vvvv)
{
    const auto& vex = original.decoded.raw.vex;
    const int third = vvvv ? *vvvv : ~vex.vvvv & 7;
    bytes({0xC4, uint8_t((reg < r8) << 7 | (index < r8) << 6 | (base < r8) << 5 | original.decoded.opcode_map),
           uint8_t(needsVexW(original) << 7 | (~third & 15) << 3 | vex.L << 2 | vex.pp), original.decoded.opcode});
}

void Emitter::reencode(const Instruction& original, const OperandFields& fields)
{
    const ZydisDecodedInstruction& decoded = original.decoded;
    for (unsigned i = 0; i < decoded.raw.prefix_count; ++i)
        if (isKeptPrefix(original.bytes[i]))
            bytes({original.bytes[i]});

    if (isOneByteOpcode(decoded, 0x40, 0x4F)) {  // inc and dec, whose opcodes became the REX prefixes
        operation({0xFF}, decoded.opcode >> 3 & 1, fields.opcode.value_or(Register(decoded.opcode & 7)), Width::Dword);
        return;
    }

    const int reg = fields.reg.value_or(Register(decoded.raw.modrm.reg));
    const int rm = fields.rm.value_or(fields.opcode.value_or(Register(decoded.raw.modrm.rm)));
    const int base = fields.memory ? fields.memory->base : rm;
    const int index = fields.memory ? fields.memory->index : no_register;
    if (fields.memory)
        bytes({0x67});
    if (decoded.encoding == ZYDIS_INSTRUCTION_ENCODING_VEX) {
        vexOpcode(original, reg, index, base, fields.vvvv);
    } else {
        rex(Width::Dword, reg, index, base);
        legacyOpcode(original);
    }

    if (fields.memory)
        memoryOperands(reg, *fields.memory);
    else if (hasModrm(decoded))
        registerOperands(reg, rm);

    auto rest = original.bytes;
    if (decoded.operand_count_visible == 4 && (original.operands[3].encoding == ZYDIS_OPERAND_ENCODING_IS4 ||
                                               original.operands[2].encoding == ZYDIS_OPERAND_ENCODING_IS4))
        rest[decoded.length - 1] &= 0x7F;  // a register number, whose top bit 32-bit mode ignores
    const unsigned immediate = immediateOffset(decoded);
    copy(rest.data() + immediate, decoded.length - immediate);
}

}  // namespace kit
