// Nearly every operand keeps its form, with a prefix that makes its address wrap at 4 GiB.
#include "kit/translate/guest_operands.h"

#include <algorithm>

namespace kit {

namespace {

// A gather's index is a vector register, which has the same number on the host.
Register addressRegister(ZydisRegister reg)
{
    switch (ZydisRegisterGetClass(reg)) {
    case ZYDIS_REGCLASS_GPR16:
    case ZYDIS_REGCLASS_GPR32: return homeOf(generalRegister(reg));
    case ZYDIS_REGCLASS_XMM:
    case ZYDIS_REGCLASS_YMM: return Register(ZydisRegisterGetId(reg));
    default: return no_register;
    }
}

//     mov scratch, [the segment's base]
//     lea scratch, [scratch + base]     only if the operand has both a base and an index
Memory addSegmentBase(Emitter& out, Memory address, const Memory& segment_base, Register scratch)
{
    // An address has room for two registers. With only a base, the segment base becomes the index;
    // with no base, it becomes the base. With both, as in fs:[ebx+esi*4+8], ebx is added into
    // scratch, leaving [scratch+esi*4+8].
    out.load(scratch, segment_base);
    if (address.base != no_register && address.index == no_register)
        return {address.base, address.displacement, address.space, scratch};
    if (address.base != no_register)
        out.loadAddress(scratch, {address.base, 0, address.space, scratch});
    address.base = scratch;
    return address;
}

}  // namespace

REG generalRegister(ZydisRegister part)
{
    // Going through the enclosing register gives AH, AX and EAX the same number.
    return REG(ZydisRegisterGetId(ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, part)));
}

Segment segmentOf(ZydisRegister segment) { return Segment(ZydisRegisterGetId(segment)); }

bool isStackPointer(const ZydisDecodedOperand& operand)
{
    return operand.type == ZYDIS_OPERAND_TYPE_REGISTER &&
           (operand.reg.value == ZYDIS_REGISTER_ESP || operand.reg.value == ZYDIS_REGISTER_SP);
}

bool isHighByte(const ZydisDecodedOperand& operand)
{
    return operand.type == ZYDIS_OPERAND_TYPE_REGISTER && operand.reg.value >= ZYDIS_REGISTER_AH &&
           operand.reg.value <= ZYDIS_REGISTER_BH;
}

bool mixesStackPointerAndHighByte(const Instruction& instruction)
{
    // Counts register operands only: movzx esp, ah qualifies, but add ah, [esp] does not, as its
    // esp is part of a memory operand.
    const auto *begin = instruction.operands, *end = begin + instruction.decoded.operand_count_visible;
    return std::any_of(begin, end, isStackPointer) && std::any_of(begin, end, isHighByte);
}

std::optional<Memory> segmentBase(const ZydisDecodedOperandMem& operand)
{
    // lea computes an offset without any segment base, and segments other than fs and gs add
    // nothing here.
    if (operand.type == ZYDIS_MEMOP_TYPE_AGEN ||
        (operand.segment != ZYDIS_REGISTER_FS && operand.segment != ZYDIS_REGISTER_GS))
        return {};
    return CONTEXT_ELEMENT(registers.segments.base, segmentOf(operand.segment));
}

int32_t stackBias(const Instruction& instruction, const ZydisDecodedOperand& operand)
{
    // The decoder gives the stack write of a push as [esp], though it lands below: push eax needs
    // -4. A pop into memory uses the raised esp, so pop dword [esp+8] writes at the old esp + 12.
    if (operand.mem.base != ZYDIS_REGISTER_ESP || !(operand.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE))
        return 0;
    if (operand.visibility == ZYDIS_OPERAND_VISIBILITY_HIDDEN)
        return -operand.size / 8;
    return instruction.decoded.mnemonic == ZYDIS_MNEMONIC_POP ? operand.size / 8 : 0;
}

Memory emitAddress(Emitter& out, const Instruction& instruction, const ZydisDecodedOperand& operand,
                   int32_t stack_offset, Register scratch)
{
    const ZydisDecodedOperandMem& parts = operand.mem;
    // The scale is 0 when there is no index, but Memory expects at least 1.
    Memory address = {addressRegister(parts.base), int32_t(parts.disp.value), Memory::Space::Program,
                      addressRegister(parts.index), std::max<uint8_t>(parts.scale, 1)};
    // Checking the base is enough, since x86 cannot encode esp as an index.
    if (address.base == stack_register)
        address.displacement = uint32_t(address.displacement) + stack_offset + stackBias(instruction, operand);
    const std::optional<Memory> segment_base = segmentBase(parts);

    const bool is_table_lookup = instruction.decoded.mnemonic == ZYDIS_MNEMONIC_XLAT;
    // 16-bit addressing cannot name sp, so a stack base here means an implicit stack access, which
    // keeps the full esp.
    const bool is_narrow = instruction.decoded.address_width == 16 && address.base != stack_register;
    if (!is_table_lookup && !is_narrow)
        return segment_base ? addSegmentBase(out, address, *segment_base, scratch) : address;

    if (is_table_lookup) {
        // xlat indexes its table with al alone, so the byte is zero-extended into scratch first.
        out.move(scratch, rax, Width::Byte);
        address.index = scratch;
    }
    out.loadAddress(scratch, address);
    // The offset must wrap before the segment base is added: 0x8000 + 0x9000 becomes 0x1000.
    if (is_narrow)
        out.move(scratch, scratch, Width::Word);
    if (segment_base) {
        // rax is lent out for the segment base only; push, mov, lea and pop all leave the flags
        // unchanged.
        out.push(rax);  // there is no second scratch register to be had
        out.load(rax, *segment_base);
        out.loadAddress(scratch, {rax, 0, Memory::Space::Program, scratch});
        out.pop(rax);
    }
    return {scratch, 0, Memory::Space::Program};
}

}  // namespace kit
