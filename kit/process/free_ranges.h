// The unmapped stretches of an address space, indexed so that placing a mapping stays fast among thousands.
#ifndef KIT_PROCESS_FREE_RANGES_H
#define KIT_PROCESS_FREE_RANGES_H

#include "kit/kit.h"

#include <map>
#include <optional>
#include <set>

namespace kit {

// A range is [start, end). Taking what is taken, or releasing what is free, is allowed.
class FreeRanges {
public:
    FreeRanges(ADDRINT start, ADDRINT end) { insert(start, end); }

    void take(ADDRINT start, ADDRINT end);
    void release(ADDRINT start, ADDRINT end);
    bool isFree(ADDRINT start, ADDRINT end) const;
    // The highest address at which size bytes are free and end at or below limit.
    std::optional<ADDRINT> highestFit(uint32_t size, ADDRINT limit) const;

private:
    using Ranges = std::map<ADDRINT, ADDRINT>;

    void insert(ADDRINT start, ADDRINT end);
    void erase(Ranges::const_iterator range);

    Ranges start_by_end_;                             // no two of them touch
    std::set<std::pair<uint32_t, ADDRINT>> by_size_;  // the same ranges as (size, start)
};

}  // namespace kit

#endif
