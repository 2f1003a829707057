// The instruction model on Zydis: MOV class, memory operands (hidden ones included), LEA, and
// the operand numbering that a tool shares with Zydis.
#include "kit/kit.h"
#include "kit/model/x86_instructions.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct MemoryOperand {
    bool read, written;
};

struct Case {
    const char* text;
    std::vector<uint8_t> bytes;
    bool is_mov;
    // Empty when the instruction accesses no memory, even if its text shows brackets, as with LEA.
    std::vector<MemoryOperand> memory;  // in memory-operand order
};

// Only plain MOV counts as a mov here, moves from a segment register included. Moves to control
// registers, MOVZX, MOVSX, CMOVcc and both instructions called movsd do not. The order within a
// memory list matters: string movsd has its destination first, so the write precedes the read,
// while push dword [ebx] reads its source first and then writes the stack.
const std::vector<Case> cases = {
    {"mov eax, [ebx]", {0x8b, 0x03}, true, {{true, false}}},
    {"mov [ebx], eax", {0x89, 0x03}, true, {{false, true}}},
    {"mov eax, ebx", {0x89, 0xd8}, true, {}},
    {"mov eax, 5", {0xb8, 0x05, 0, 0, 0}, true, {}},
    {"mov dword [ebx+8], 5", {0xc7, 0x43, 0x08, 0x05, 0, 0, 0}, true, {{false, true}}},
    {"mov eax, [0x1234]", {0xa1, 0x34, 0x12, 0, 0}, true, {{true, false}}},
    {"mov [ebx], ds", {0x8c, 0x1b}, true, {{false, true}}},
    {"mov cr0, eax", {0x0f, 0x22, 0xc0}, false, {}},
    {"movzx eax, byte [ebx]", {0x0f, 0xb6, 0x03}, false, {{true, false}}},
    {"movsx eax, byte [ebx]", {0x0f, 0xbe, 0x03}, false, {{true, false}}},
    {"cmove eax, [ebx]", {0x0f, 0x44, 0x03}, false, {{true, false}}},
    {"movsd (string)", {0xa5}, false, {{false, true}, {true, false}}},
    {"movsd xmm0, [ebx] (SSE)", {0xf2, 0x0f, 0x10, 0x03}, false, {{true, false}}},
    {"lea eax, [ebx+4]", {0x8d, 0x43, 0x04}, false, {}},
    {"push eax", {0x50}, false, {{false, true}}},
    {"pop eax", {0x58}, false, {{true, false}}},
    {"push dword [ebx]", {0xff, 0x33}, false, {{true, false}, {false, true}}},
    {"add [ebx], eax", {0x01, 0x03}, false, {{true, true}}},
};

TEST(KitInstructions, TableOfCases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kit::Instruction decoded;
        // A failed ASSERT leaves the whole test, so the cases after it do not run. The EXPECT
        // checks below let the loop go on, and the trace names the case they belong to.
        ASSERT_EQ(kit::decodeInstruction(c.bytes.data(), c.bytes.size(), 0x8048000, &decoded), kit::Decoding::Valid);
        INS ins{&decoded};
        EXPECT_EQ(INS_Size(ins), c.bytes.size());
        EXPECT_TRUE(INS_IsOriginal(ins));
        EXPECT_EQ(INS_IsMov(ins), c.is_mov);
        // Must hold before the loop, which uses the table's indices to ask the instruction for its
        // memory operands.
        ASSERT_EQ(INS_MemoryOperandCount(ins), c.memory.size());
        // The answers for the whole instruction should be the OR over its memory operands. For add
        // [ebx], eax one operand makes both true; for string movsd one operand gives the write and
        // the other the read.
        bool any_read = false, any_written = false;
        for (UINT32 m = 0; m < c.memory.size(); ++m) {
            EXPECT_EQ(INS_MemoryOperandIsRead(ins, m), c.memory[m].read) << "memory operand " << m;
            EXPECT_EQ(INS_MemoryOperandIsWritten(ins, m), c.memory[m].written) << "memory operand " << m;
            // Converts a memory-operand index to a number among all operands. The two differ as
            // soon as a register operand comes first, as in mov eax, [ebx], where memory operand 0
            // is operand 1.
            EXPECT_TRUE(INS_OperandIsMemory(ins, INS_MemoryOperandIndexToOperandIndex(ins, m)));
            any_read = any_read || c.memory[m].read;
            any_written = any_written || c.memory[m].written;
        }
        EXPECT_EQ(INS_IsMemoryRead(ins), any_read);
        EXPECT_EQ(INS_IsMemoryWrite(ins), any_written);
        // Counts again from the other side, over all operands. A memory operand left out of the
        // memory numbering, or LEA's address taken for an access, would make this total differ
        // from the table.
        UINT32 memory_operands = 0;
        for (UINT32 i = 0; i < INS_OperandCount(ins); ++i)
            memory_operands += INS_OperandIsMemory(ins, i);
        EXPECT_EQ(memory_operands, c.memory.size());
    }
}

// push dword [ebx]: the explicit source and the hidden store to [esp-4]. A tool decoding the same
// bytes with Zydis finds the same operand under the same number.
TEST(KitInstructions, OperandNumbersAreZydisNumbersHiddenOperandsIncluded)
{
    const uint8_t bytes[] = {0xff, 0x33};
    kit::Instruction decoded;
    ASSERT_EQ(kit::decodeInstruction(bytes, sizeof bytes, 0x1000, &decoded), kit::Decoding::Valid);
    INS ins{&decoded};

    ZydisDecoder decoder;
    // A separate decoder, set up for 32-bit code with a 32-bit stack, so the comparison does not
    // depend on the kit's own decoding.
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    ASSERT_TRUE(ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, bytes, sizeof bytes, &instruction, operands)));
    ASSERT_EQ(INS_OperandCount(ins), instruction.operand_count);
    // Shows that the example has operands beyond its visible ones. Without them, the equal counts
    // above would say nothing about hidden operands.
    EXPECT_GT(instruction.operand_count, instruction.operand_count_visible);

    std::vector<ZydisOperandVisibility> visibility;
    for (UINT32 m = 0; m < INS_MemoryOperandCount(ins); ++m) {
        // The kit's number indexes Zydis's array directly. If the kit skipped hidden operands in
        // its numbering, this could pick a register or run past the pushed value's slot.
        const ZydisDecodedOperand& operand = operands[INS_MemoryOperandIndexToOperandIndex(ins, m)];
        EXPECT_EQ(operand.type, ZYDIS_OPERAND_TYPE_MEMORY);
        visibility.push_back(operand.visibility);
    }
    // The order is part of the check: memory operand 0 is the source written in the instruction,
    // memory operand 1 the stack slot.
    EXPECT_EQ(visibility, (std::vector<ZydisOperandVisibility>{ZYDIS_OPERAND_VISIBILITY_EXPLICIT,
                                                               ZYDIS_OPERAND_VISIBILITY_HIDDEN}));
}

}  // namespace
