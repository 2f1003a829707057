// isSuppressed, which decodes an instruction a second time from the application's memory.
#include "instrumentation/Instrumentor.h"
#include "kit/process/host_signals.h"

#include "kit/model/x86_instructions.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

class SuppressedOperandTest : public testing::Test {
protected:
    void TearDown() override { munmap(code, getpagesize()); }

    // The instruction of these bytes, placed at code.
    INS place(const std::vector<uint8_t>& bytes)
    {
        std::copy(bytes.begin(), bytes.end(), code);
        EXPECT_EQ(kit::decodeInstruction(code, bytes.size(), reinterpret_cast<uintptr_t>(code), &instruction),
                  kit::Decoding::Valid);
        return {&instruction};
    }

    uint8_t* code = static_cast<uint8_t*>(
        mmap(nullptr, getpagesize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    kit::Instruction instruction;
};

TEST_F(SuppressedOperandTest, OnlyOperandsMissingFromTheWrittenFormAreSuppressed)
{
    INS load = place({0xA1, 0x20, 0xA0, 0x04, 0x08});  // mov eax, [0x804A020]
    EXPECT_FALSE(isSuppressed(load, 1));

    INS push = place({0xFF, 0x33});  // push dword [ebx]
    UINT32 stack_slot = INS_MemoryOperandIndexToOperandIndex(push, 1);
    EXPECT_FALSE(isSuppressed(push, 0));
    EXPECT_TRUE(isSuppressed(push, stack_slot));

    code[0] = 0x90;  // now a nop, which has no such operand
    EXPECT_FALSE(isSuppressed(push, stack_slot));
}

TEST_F(SuppressedOperandTest, BytesThatNoLongerFitStopTheRun)
{
    kit::catchHostFaults();          // as the launcher does; a safe copy relies on it
    INS load = place({0x8B, 0x03});  // mov eax, [ebx]
    code[0] = code[1] = 0xFF;
    EXPECT_DEATH(isSuppressed(load, 1), "isSuppressed: Error decoding instruction");
    mprotect(code, getpagesize(), PROT_NONE);
    EXPECT_DEATH(isSuppressed(load, 1), "isSuppressed: Could not copy instructions from target!");
    instruction.decoded.length = 16;
    EXPECT_DEATH(isSuppressed(load, 1), "isSuppressed: INS too big!");
}

}  // namespace
