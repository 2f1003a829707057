// The index of free ranges against a plain array, on random operations.
#include "kit/process/free_ranges.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace {

TEST(KitFreeRanges, AgreesWithAnArray)
{
    constexpr ADDRINT end = 300;
    kit::FreeRanges ranges(0, end);
    // One entry per address. It holds char because vector<bool> has no elements whose address
    // could be taken, as the count and the fill below need.
    std::vector<char> is_free(end, true);
    auto allFree = [&](ADDRINT start, uint32_t size) {
        return std::count(&is_free[start], &is_free[start] + size, true) == size;
    };

    // Default seed, so each run repeats the same operations and a reported step can be reached
    // again.
    std::mt19937 random;
    for (int step = 0; step < 20000; ++step) {
        const uint32_t size = 1 + random() % 12;
        // The range ends at 300 at the latest, while limit can be anything from 0 to 300,
        // including too small for the size.
        const ADDRINT start = random() % (end - size + 1), limit = random() % (end + 1);
        ASSERT_EQ(ranges.isFree(start, start + size), allFree(start, size)) << step;

        std::optional<ADDRINT> highest;
        // The whole range must end by the limit: size 4 with limit 10 allows starts up to 6. Going
        // upwards, the last hit is the highest, and no hit leaves the result empty.
        for (ADDRINT address = 0; address + size <= limit; ++address)
            if (allFree(address, size))
                highest = address;
        ASSERT_EQ(ranges.highestFit(size, limit), highest) << step;

        const bool release = random() % 2;
        // The range is chosen without regard to its state, so releasing what is already free and
        // taking what is partly taken are covered too.
        release ? ranges.release(start, start + size) : ranges.take(start, start + size);
        std::fill_n(&is_free[start], size, release);
    }
}

}  // namespace
