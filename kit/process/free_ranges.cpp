// A search looks at one range of each size that is large enough. However many holes there are, their sizes are few.
#include "kit/process/free_ranges.h"

#include <algorithm>

namespace kit {

// Keeps free ranges in two indexes, by end and by size, which agree because changes go through
// insert and erase. take cuts a stretch out of the ranges it overlaps and puts the remainders
// back, release merges one with its neighbours, and highestFit searches by size.
void FreeRanges::take(ADDRINT start, ADDRINT end)
{
    for (auto range = start_by_end_.upper_bound(start); range != start_by_end_.end() && range->second < end;) {
        auto [range_end, range_start] = *range;
        erase(range++);
        if (range_start < start)
            insert(range_start, start);
        if (end < range_end)
            insert(end, range_end);
    }
}

void FreeRanges::release(ADDRINT start, ADDRINT end)
{
    // Ranges that merely touch are merged too, hence lower_bound and <=: releasing [0x2000,
    // 0x3000) next to [0x1000, 0x2000) leaves [0x1000, 0x3000).
    for (auto range = start_by_end_.lower_bound(start); range != start_by_end_.end() && range->second <= end;) {
        start = std::min(start, range->second);
        end = std::max(end, range->first);
        erase(range++);
    }
    insert(start, end);
}

bool FreeRanges::isFree(ADDRINT start, ADDRINT end) const
{
    auto range = start_by_end_.lower_bound(end);
    return range != start_by_end_.end() && range->second <= start;
}

std::optional<ADDRINT> FreeRanges::highestFit(uint32_t size, ADDRINT limit) const
{
    std::optional<ADDRINT> best;
    if (size > limit)
        return best;
    for (auto lowest = by_size_.lower_bound({size, 0}); lowest != by_size_.end();
         lowest = by_size_.upper_bound({lowest->first, UINT32_MAX})) {
        auto too_high = by_size_.upper_bound({lowest->first, limit - size});
        if (too_high == lowest)
            continue;
        auto [range_size, range_start] = *std::prev(too_high);
        // Places the block as high as both the range and the limit allow: size 0x1000 in [0x1000,
        // 0x5000) under limit 0x3000 gives 0x2000.
        best = std::max(best.value_or(0), std::min(range_start + range_size, limit) - size);
    }
    return best;
}

void FreeRanges::insert(ADDRINT start, ADDRINT end)
{
    start_by_end_.emplace(end, start);
    by_size_.emplace(end - start, start);
}

void FreeRanges::erase(Ranges::const_iterator range)
{
    by_size_.erase({range->first - range->second, range->second});
    start_by_end_.erase(range);
}

}  // namespace kit
