// Every sequence here makes its memory accesses before it changes any of the program's registers, so that a fault
// finds the state from before the instruction.
#include "kit/translate/instructions.h"

#include "kit/services/diagnostics.h"
#include "kit/translate/guest_operands.h"

#include <algorithm>

namespace kit {

namespace {

Width widthOf(const Instruction& instruction) { return Width(instruction.decoded.operand_width / 8); }

Memory address(FragmentWriter& writer, const Instruction& instruction, const ZydisDecodedOperand& operand)
{
    return emitAddress(writer.hot(), instruction, operand, writer.stackOffset(), r8);
}

std::optional<Register>& fieldOf(OperandFields& fields, const ZydisDecodedOperand& operand)
{
    switch (operand.encoding) {
    case ZYDIS_OPERAND_ENCODING_MODRM_REG: return fields.reg;
    case ZYDIS_OPERAND_ENCODING_MODRM_RM: return fields.rm;
    case ZYDIS_OPERAND_ENCODING_NDSNDD: return fields.vvvv;
    default: return fields.opcode;
    }
}

// The instruction itself, with r12 for esp. AH to BH cannot stand beside r8 to r15, so with them such an address
// goes through a borrowed register.
void translateReencoded(FragmentWriter& writer, const Instruction& instruction)
{
    const auto *begin = instruction.operands, *end = begin + instruction.decoded.operand_count_visible;
    if (std::any_of(begin, end, isStackPointer))
        writer.settleStack();

    OperandFields fields;
    for (const auto* operand = begin; operand != end; ++operand) {
        if (isStackPointer(*operand))
            fieldOf(fields, *operand) = stack_register;
        else if (operand->type == ZYDIS_OPERAND_TYPE_MEMORY)
            fields.memory = address(writer, instruction, *operand);
    }
    const bool borrows = fields.memory && std::max(fields.memory->base, fields.memory->index) >= r8 &&
                         std::any_of(begin, end, isHighByte);
    if (borrows)
        fields.memory = writer.borrow(*fields.memory);
    writer.hot().reencode(instruction, fields);
    if (borrows)
        writer.giveBack();
}

//     mov [esp - size], the value
void translatePush(FragmentWriter& writer, const Instruction& instruction)
{
    const ZydisDecodedOperand& source = instruction.operands[0];
    const Width width = widthOf(instruction);
    const Memory slot = writer.stackSlot(-int32_t(width));
    if (source.type == ZYDIS_OPERAND_TYPE_IMMEDIATE)
        writer.hot().storeConstant(slot, uint32_t(source.imm.value.u), width);
    else
        writer.hot().store(slot, emitOperandValue(writer, instruction, source, r8), width);
    writer.moveStack(-int32_t(width));
}

//     mov the register, [esp]          or:  mov r9d, [esp]; mov [the address], r9d
void translatePop(FragmentWriter& writer, const Instruction& instruction)
{
    Emitter& out = writer.hot();
    const ZydisDecodedOperand& destination = instruction.operands[0];
    const Width width = widthOf(instruction);
    if (destination.type == ZYDIS_OPERAND_TYPE_MEMORY) {
        out.load(r9, writer.stackSlot(), width);
        out.store(address(writer, instruction, destination), r9, width);
    } else if (isStackPointer(destination)) {
        writer.settleStack();
        out.loadLow(stack_register, writer.stackSlot(), width);
        return;
    } else {
        out.loadLow(homeOf(generalRegister(destination.reg.value)), writer.stackSlot(), width);
    }
    writer.moveStack(int32_t(width));
}

//     mov r8d, [ebp]; lea r12d, [ebp + 4]; mov ebp, r8d
void translateLeave(FragmentWriter& writer)
{
    Emitter& out = writer.hot();
    out.load(r8, {rbp, 0, Memory::Space::Program});
    out.loadAddress(stack_register, {rbp, 4});
    out.move(rbp, r8);
    writer.stackReplaced();
}

// The registers are zero-extended, so the 64-bit form serves. A source in a segment with a base is
//     mov r8d, [the base]; lea esi, [esi + r8]; the instruction; not r8d; lea esi, [esi + r8 + 1]
void translateString(FragmentWriter& writer, const Instruction& instruction)
{
    Emitter& out = writer.hot();
    std::optional<Memory> base;
    for (unsigned m = 0; m < instruction.memory_operand_count && !base; ++m)
        base = segmentBase(instruction.operands[instruction.memory_operands[m]].mem);
    if (base) {
        out.load(r8, *base);
        out.loadAddress(rsi, {rsi, 0, Memory::Space::Program, r8});
    }
    out.reencode(instruction, {});
    if (base) {
        out.complement(r8);
        out.loadAddress(rsi, {rsi, 1, Memory::Space::Program, r8});
    }
}

//     mov al, [ebx + al]
void translateTableLookup(FragmentWriter& writer, const Instruction& instruction)
{
    const ZydisDecodedOperand& table = instruction.operands[instruction.memory_operands[0]];
    writer.hot().loadLow(rax, address(writer, instruction, table), Width::Byte);
}

}  // namespace

Register emitOperandValue(FragmentWriter& writer, const Instruction& instruction, const ZydisDecodedOperand& operand,
                          Register scratch)
{
    if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY)
        writer.hot().load(scratch, address(writer, instruction, operand), widthOf(instruction));
    else if (isStackPointer(operand))
        writer.hot().loadAddress(scratch, writer.stackSlot());
    else
        return homeOf(generalRegister(operand.reg.value));
    return scratch;
}

void translateInstruction(FragmentWriter& writer, const Instruction& instruction, Handling handling)
{
    switch (handling) {
    case Handling::Reencoded: return translateReencoded(writer, instruction);
    case Handling::Push: return translatePush(writer, instruction);
    case Handling::Pop: return translatePop(writer, instruction);
    case Handling::Leave: return translateLeave(writer);
    case Handling::String: return translateString(writer, instruction);
    case Handling::TableLookup: return translateTableLookup(writer, instruction);
    default: KIT_ASSERT(handling == Handling::Omitted);
    }
}

}  // namespace kit
