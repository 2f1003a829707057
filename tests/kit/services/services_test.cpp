// Services: PIN_SafeCopy at the edge of mapped memory, and the fatal assertion facility.
#include "kit/kit.h"
#include "kit/process/host_signals.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <vector>

namespace {

TEST(KitServices, SafeCopyStopsAtTheFirstUnmappedByte)
{
    // This goes before the copies below that are asked to read memory which is not mapped.
    kit::catchHostFaults();
    const size_t page = 0x1000;
    auto* pages =
        static_cast<uint8_t*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    // Neighbouring bytes differ, so a copy taken from a wrong offset fails the comparisons.
    for (size_t i = 0; i < 2 * page; ++i)
        pages[i] = uint8_t(i * 7);
    // Mapping three pages and giving the last one back puts a hole right behind the second page.
    ASSERT_EQ(munmap(pages + 2 * page, page), 0);

    std::vector<uint8_t> copy(64, 0xee);
    EXPECT_EQ(PIN_SafeCopy(copy.data(), pages + page - 16, 32), 32u);  // across two mapped pages
    EXPECT_EQ(std::memcmp(copy.data(), pages + page - 16, 32), 0);
    copy.assign(64, 0xee);
    // Of the 64 bytes asked for only 16 lie before the hole, so a short count comes back.
    EXPECT_EQ(PIN_SafeCopy(copy.data(), pages + 2 * page - 16, 64), 16u);
    EXPECT_EQ(std::memcmp(copy.data(), pages + 2 * page - 16, 16), 0);
    EXPECT_EQ(copy[16], 0xee);  // nothing written past what was copied
    EXPECT_EQ(PIN_SafeCopy(copy.data(), pages + 2 * page, 8), 0u);
    EXPECT_EQ(PIN_SafeCopy(copy.data(), nullptr, 8), 0u);
    munmap(pages, 2 * page);
}

TEST(KitServices, AssertionEndsTheRunWithItsMessage)
{
    // The statement runs in a child process, so its exit spares the test runner, and the pattern
    // is matched against what the child wrote to standard error.
    EXPECT_EXIT(
        MessageNoReturn(AssertString("Instrumentor", "isSuppressed", 12, "INS too big!"), true, MessageTypeAssert),
        testing::ExitedWithCode(1), "Instrumentor:12 in isSuppressed: INS too big!");
    EXPECT_EXIT(ASSERT(1 + 1 == 3, "arithmetic"), testing::ExitedWithCode(1),
                "services_test.cpp:[0-9]+ in .*: arithmetic");
}

}  // namespace
