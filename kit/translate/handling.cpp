// Sorting instructions by what 64-bit mode does differently with them.
#include "kit/translate/handling.h"

#include "kit/translate/guest_operands.h"
#include "kit/translate/processor.h"

namespace kit {

namespace {

// Looks at the written operands only, so mov ax, ds and push fs count. A segment override does
// not, because it belongs to an operand of memory type.
bool namesSegmentRegister(const Instruction& instruction)
{
    for (unsigned i = 0; i < instruction.decoded.operand_count_visible; ++i)
        if (instruction.operands[i].type == ZYDIS_OPERAND_TYPE_REGISTER &&
            ZydisRegisterGetClass(instruction.operands[i].reg.value) == ZYDIS_REGCLASS_SEGMENT)
            return true;
    return false;
}

// A far or 16-bit transfer has no use in a flat 32-bit program.
Handling nearTransfer(const ZydisDecodedInstruction& decoded, Handling handling)
{
    // With a 16-bit operand size the processor would cut the new eip to its low 16 bits.
    const bool is_near = decoded.meta.branch_type != ZYDIS_BRANCH_TYPE_FAR && decoded.operand_width == 32;
    return is_near ? handling : Handling::Untranslatable;
}

// For instructions whose addresses are fixed registers, which cannot be narrowed to 16 bits.
Handling withFullAddresses(const ZydisDecodedInstruction& decoded, Handling handling)
{
    return decoded.address_width == 32 ? handling : Handling::Untranslatable;
}

// The fallback for mnemonics that handlingOf does not name. It relies on being asked last: a near
// ret has the category RET too, and would be refused here.
Handling handlingOfCategory(const Instruction& instruction)
{
    const ZydisDecodedInstruction& decoded = instruction.decoded;
    switch (decoded.meta.category) {
    case ZYDIS_CATEGORY_NOP:
    case ZYDIS_CATEGORY_WIDENOP:
    // offeredAnswer hides MPX from the program, and a processor without MPX runs its instructions
    // as no-ops.
    case ZYDIS_CATEGORY_MPX: return Handling::Omitted;
    case ZYDIS_CATEGORY_COND_BR: return nearTransfer(decoded, Handling::ConditionalJump);
    case ZYDIS_CATEGORY_STRINGOP: return withFullAddresses(decoded, Handling::String);
    // The decimal adjustments, such as daa and aam, are invalid in 64-bit mode and so have no host
    // form.
    case ZYDIS_CATEGORY_DECIMAL:
    case ZYDIS_CATEGORY_INTERRUPT:
    case ZYDIS_CATEGORY_SYSCALL:
    case ZYDIS_CATEGORY_SYSRET: return Handling::Emulated;
    case ZYDIS_CATEGORY_RET:
    case ZYDIS_CATEGORY_SEGOP: return Handling::Untranslatable;
    default: return mixesStackPointerAndHighByte(instruction) ? Handling::Untranslatable : Handling::Reencoded;
    }
}

}  // namespace

// Goes from the special to the general: hidden extensions, segment registers, single mnemonics,
// then the category. The first match decides, so a new case must stand before any broader one that
// would also take it.
Handling handlingOf(const Instruction& instruction)
{
    constexpr uint64_t system_call_vector = 0x80;
    const ZydisDecodedInstruction& decoded = instruction.decoded;
    if (!isOfferedExtension(decoded))
        return Handling::Untranslatable;
    // Must precede the switch, or push fs would be taken for an ordinary Push and its operand
    // looked up as a general register.
    if (namesSegmentRegister(instruction))
        return Handling::Emulated;

    switch (decoded.mnemonic) {
    case ZYDIS_MNEMONIC_PUSH: return Handling::Push;
    case ZYDIS_MNEMONIC_POP: return Handling::Pop;
    // translateLeave loads four bytes and steps esp by 4, which fits the 32-bit form alone.
    case ZYDIS_MNEMONIC_LEAVE: return decoded.operand_width == 32 ? Handling::Leave : Handling::Emulated;
    case ZYDIS_MNEMONIC_XLAT: return withFullAddresses(decoded, Handling::TableLookup);
    case ZYDIS_MNEMONIC_JMP: return nearTransfer(decoded, Handling::Jump);
    case ZYDIS_MNEMONIC_CALL: return nearTransfer(decoded, Handling::Call);
    case ZYDIS_MNEMONIC_RET: return nearTransfer(decoded, Handling::Return);
    case ZYDIS_MNEMONIC_JCXZ:
    case ZYDIS_MNEMONIC_JECXZ:
    case ZYDIS_MNEMONIC_LOOP:
    case ZYDIS_MNEMONIC_LOOPE:
    case ZYDIS_MNEMONIC_LOOPNE:
        // The address size selects the counter, ecx or cx. 64-bit mode has no 16-bit address size,
        // so a count in cx cannot be reencoded.
        return nearTransfer(decoded, decoded.address_width == 32 ? Handling::CountJump : Handling::Emulated);
    case ZYDIS_MNEMONIC_INT:
        return decoded.raw.imm[0].value.u == system_call_vector ? Handling::SystemCall : Handling::Emulated;
    case ZYDIS_MNEMONIC_CPUID:
    case ZYDIS_MNEMONIC_ENTER:
    case ZYDIS_MNEMONIC_POPA:
    case ZYDIS_MNEMONIC_POPAD:
    case ZYDIS_MNEMONIC_POPF:
    case ZYDIS_MNEMONIC_POPFD:
    case ZYDIS_MNEMONIC_PUSHA:
    case ZYDIS_MNEMONIC_PUSHAD:
    case ZYDIS_MNEMONIC_PUSHF:
    case ZYDIS_MNEMONIC_PUSHFD:
    case ZYDIS_MNEMONIC_SALC: return Handling::Emulated;
    case ZYDIS_MNEMONIC_MASKMOVQ:
    case ZYDIS_MNEMONIC_MASKMOVDQU:
    case ZYDIS_MNEMONIC_VMASKMOVDQU:  // they store at edi, to which no segment's base can be added
        // An operand in a flat segment gives an empty optional, and the instruction can then keep
        // edi as its address.
        return segmentBase(instruction.operands[instruction.memory_operands[0]].mem)
                   ? Handling::Untranslatable
                   : withFullAddresses(decoded, Handling::Reencoded);
    case ZYDIS_MNEMONIC_ARPL: return Handling::Untranslatable;
    default: return handlingOfCategory(instruction);
    }
}

int32_t stackAdjustment(const Instruction& instruction)
{
    const ZydisMnemonic mnemonic = instruction.decoded.mnemonic;
    const ZydisDecodedOperand* operands = instruction.operands;
    if ((mnemonic != ZYDIS_MNEMONIC_ADD && mnemonic != ZYDIS_MNEMONIC_SUB) ||
        operands[0].type != ZYDIS_OPERAND_TYPE_REGISTER || operands[0].reg.value != ZYDIS_REGISTER_ESP ||
        operands[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE)
        return 0;
    // The arithmetic is modulo 2^32 and the result is read as signed: sub esp, 16 gives
    // 0xFFFFFFF0, which is -16, and sub esp, -128 gives 128.
    const uint32_t amount = operands[1].imm.value.u;
    return mnemonic == ZYDIS_MNEMONIC_ADD ? amount : -amount;
}

FlagUse flagUseOf(const Instruction& instruction)
{
    const ZydisDecodedInstruction& decoded = instruction.decoded;
    // Without flag information nothing is read, changed or overwritten, so all three masks are
    // zero.
    if (!decoded.cpu_flags)
        return {};
    const ZydisAccessedFlags& flags = *decoded.cpu_flags;
    // Undefined flags count as changed, since their old values cannot be relied on afterwards. The
    // mask drops others, such as the direction flag.
    const uint32_t changed = (flags.modified | flags.set_0 | flags.set_1 | flags.undefined) & arithmetic_flags;

    // A shift by zero and a string instruction repeated zero times leave the flags alone.
    bool is_sure = decoded.meta.category != ZYDIS_CATEGORY_STRINGOP;
    if (decoded.meta.category == ZYDIS_CATEGORY_SHIFT || decoded.meta.category == ZYDIS_CATEGORY_ROTATE) {
        // The count is the last visible operand, also in the three-operand shld and shrd.
        const ZydisDecodedOperand& count = instruction.operands[decoded.operand_count_visible - 1];
        // The processor takes the count modulo 32: shl eax, 33 shifts by 1 and surely writes
        // flags, while shl eax, 32 leaves them. A count in cl is unknown here, so it is never
        // sure.
        is_sure = count.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && count.imm.value.u % 32 != 0;
    }
    // What may change but is not sure to be overwritten still carries its old value through, so a
    // flag needed later must be kept.
    return {flags.tested & arithmetic_flags, changed, is_sure ? changed : 0};
}

}  // namespace kit
