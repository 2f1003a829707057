// The instruction model on Zydis (32-bit legacy mode, 32-bit stack). Queries run at
// instrumentation time for every instruction of a new trace, so the decoding is kept with the
// instruction and every query is a look at stored fields.
#include "kit/model/x86_instructions.h"
#include "kit/services/diagnostics.h"

#include <algorithm>

namespace kit {

namespace {

const ZydisDecoder& decoder()
{
    static const ZydisDecoder instance = [] {
        ZydisDecoder made;
        KIT_ASSERT(ZYAN_SUCCESS(ZydisDecoderInit(&made, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32)));
        return made;
    }();
    return instance;
}

// LEA computes an address without accessing it; every other memory operand is an access.
bool accessesMemory(const ZydisDecodedOperand& operand)
{
    return operand.type == ZYDIS_OPERAND_TYPE_MEMORY && operand.mem.type != ZYDIS_MEMOP_TYPE_AGEN;
}

}  // namespace

Decoding decodeInstruction(const uint8_t* bytes, size_t size, ADDRINT address, Instruction* out)
{
    ZyanStatus status = ZydisDecoderDecodeFull(&decoder(), bytes, size, &out->decoded, out->operands);
    if (!ZYAN_SUCCESS(status))
        return status == ZYDIS_STATUS_NO_MORE_DATA ? Decoding::Truncated : Decoding::Invalid;
    out->address = address;
    out->next = out->next_block = nullptr;
    std::copy_n(bytes, out->decoded.length, out->bytes.begin());
    out->memory_operand_count = 0;
    for (uint8_t i = 0; i < out->decoded.operand_count; ++i)
        if (accessesMemory(out->operands[i]))
            out->memory_operands[out->memory_operand_count++] = i;
    return Decoding::Valid;
}

}  // namespace kit

namespace {

const kit::Instruction& instruction(INS ins, const char* call)
{
    KIT_REQUIRE(ins.instruction, call, "a valid instruction");
    return *ins.instruction;
}

const ZydisDecodedOperand& memoryOperand(INS ins, UINT32 m, const char* call)
{
    const kit::Instruction& decoded = instruction(ins, call);
    KIT_REQUIRE(m < decoded.memory_operand_count, call, "a memory operand number below INS_MemoryOperandCount");
    return decoded.operands[decoded.memory_operands[m]];
}

bool anyMemoryOperand(INS ins, const char* call, ZydisOperandAction action)
{
    const kit::Instruction& decoded = instruction(ins, call);
    for (uint8_t m = 0; m < decoded.memory_operand_count; ++m)
        if (decoded.operands[decoded.memory_operands[m]].actions & action)
            return true;
    return false;
}

}  // namespace

bool INS_Valid(INS ins) { return ins.instruction != nullptr; }
INS INS_Next(INS ins) { return INS{instruction(ins, "INS_Next").next}; }
ADDRINT INS_Address(INS ins) { return instruction(ins, "INS_Address").address; }
UINT32 INS_Size(INS ins) { return instruction(ins, "INS_Size").decoded.length; }
bool INS_IsOriginal(INS ins) { return INS_Valid(ins); }  // a tool is never shown the kit's own code

bool INS_IsMemoryRead(INS ins) { return anyMemoryOperand(ins, "INS_IsMemoryRead", ZYDIS_OPERAND_ACTION_MASK_READ); }

bool INS_IsMemoryWrite(INS ins) { return anyMemoryOperand(ins, "INS_IsMemoryWrite", ZYDIS_OPERAND_ACTION_MASK_WRITE); }

// Zydis names moves to and from control and debug registers MOV as well; they are a class of
// their own, like MOVZX, MOVSX, CMOVcc, the string moves and the SSE moves, which have mnemonics
// of their own.
bool INS_IsMov(INS ins)
{
    const kit::Instruction& decoded = instruction(ins, "INS_IsMov");
    if (decoded.decoded.mnemonic != ZYDIS_MNEMONIC_MOV)
        return false;
    for (uint8_t i = 0; i < decoded.decoded.operand_count; ++i) {
        const ZydisDecodedOperand& operand = decoded.operands[i];
        if (operand.type != ZYDIS_OPERAND_TYPE_REGISTER)
            continue;
        ZydisRegisterClass kind = ZydisRegisterGetClass(operand.reg.value);
        if (kind == ZYDIS_REGCLASS_CONTROL || kind == ZYDIS_REGCLASS_DEBUG)
            return false;
    }
    return true;
}

UINT32 INS_OperandCount(INS ins) { return instruction(ins, "INS_OperandCount").decoded.operand_count; }

bool INS_OperandIsMemory(INS ins, UINT32 n)
{
    const kit::Instruction& decoded = instruction(ins, "INS_OperandIsMemory");
    KIT_REQUIRE(n < decoded.decoded.operand_count, "INS_OperandIsMemory", "an operand number below INS_OperandCount");
    return kit::accessesMemory(decoded.operands[n]);
}

UINT32 INS_MemoryOperandCount(INS ins) { return instruction(ins, "INS_MemoryOperandCount").memory_operand_count; }

UINT32 INS_MemoryOperandIndexToOperandIndex(INS ins, UINT32 m)
{
    memoryOperand(ins, m, "INS_MemoryOperandIndexToOperandIndex");
    return ins.instruction->memory_operands[m];
}

bool INS_MemoryOperandIsRead(INS ins, UINT32 m)
{
    return memoryOperand(ins, m, "INS_MemoryOperandIsRead").actions & ZYDIS_OPERAND_ACTION_MASK_READ;
}

bool INS_MemoryOperandIsWritten(INS ins, UINT32 m)
{
    return memoryOperand(ins, m, "INS_MemoryOperandIsWritten").actions & ZYDIS_OPERAND_ACTION_MASK_WRITE;
}
