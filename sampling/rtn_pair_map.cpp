// The operations that change an RTN_PAIR_MAP.
#include "sampling/rtn_pair_map.h"

namespace {

// The slot that holds the pair, or the free one where it belongs.
PAIR_SLOT& slotFor(RTN_PAIR_MAP& map, RTN_PAIR pair)
{
    uint32_t i = homeSlot(map, pair);
    // Probes forward and wraps round: with slot_mask 7, slot 7 is followed by 0. The loop ends
    // because insertPairIfAbsent keeps slots free.
    while (map.slots[i].used && map.slots[i].pair != pair)
        i = (i + 1) & map.slot_mask;
    return map.slots[i];
}

void doubleSlots(RTN_PAIR_MAP& map)
{
    // A mask of 7 becomes 15, so 8 slots become 16.
    RTN_PAIR_MAP larger{2 * map.slot_mask + 1, map.used_slots};
    forEachPair(map, [&](RTN_PAIR pair, int32_t value) { slotFor(larger, pair) = {pair, value, true}; });
    map = std::move(larger);
}

}  // namespace

int32_t& insertPairIfAbsent(RTN_PAIR_MAP& map, RTN_PAIR pair, int32_t value)
{
    // With 8 slots, the fifth pair doubles them first. Growing moves every value, so a returned
    // reference holds only until the next insertion.
    if (map.used_slots > map.slot_mask / 2)
        doubleSlots(map);
    PAIR_SLOT& slot = slotFor(map, pair);
    if (!slot.used) {
        slot = {pair, value, true};
        ++map.used_slots;
    }
    return slot.value;
}

void setPair(RTN_PAIR_MAP& map, RTN_PAIR pair, int32_t value) { insertPairIfAbsent(map, pair, value) = value; }

void addPair(RTN_PAIR_MAP& map, RTN_PAIR pair, int32_t value)
{
    int32_t& sum = insertPairIfAbsent(map, pair, 0);
    sum = wrappingAdd(sum, value);
}
