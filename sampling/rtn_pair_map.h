// RTN_PAIR_MAP: routine pairs (ordered: (a, b) and (b, a) are different keys) to signed 32-bit values.
// The sampler looks pairs up at every routine entry, inserts one only when it first meets it and removes none, so the
// table is one flat array, probed linearly and at most half full.
#ifndef SAMPLING_RTN_PAIR_MAP_H
#define SAMPLING_RTN_PAIR_MAP_H

#include <cstdint>
#include <utility>
#include <vector>

typedef std::pair<uint32_t, uint32_t> RTN_PAIR;

struct pair_hash {
    uint32_t operator()(RTN_PAIR pair) const { return pair.first ^ pair.second; }
};

struct PAIR_SLOT {
    RTN_PAIR pair;
    int32_t value;
    bool used;
};

struct RTN_PAIR_MAP {
    uint32_t slot_mask = 15;  // the number of slots, a power of two, less one
    uint32_t used_slots = 0;
    std::vector<PAIR_SLOT> slots = std::vector<PAIR_SLOT>(slot_mask + 1);
};

// a + b in two's complement: 2147483647 + 1 gives -2147483648 instead of undefined behaviour.
inline int32_t wrappingAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Where the search for a pair starts. Identifiers are small, so pair_hash alone would crowd the first slots.
inline uint32_t homeSlot(const RTN_PAIR_MAP& map, RTN_PAIR pair)
{
    constexpr uint64_t GOLDEN_RATIO = 0x9E3779B97F4A7C15;
    return ((pair.first << 16 ^ pair_hash()(pair)) * GOLDEN_RATIO >> 32) & map.slot_mask;
}

// The pair's value, or null when the pair is absent; inserts nothing.
inline const int32_t* lookupPair(const RTN_PAIR_MAP& map, RTN_PAIR pair)
{
    for (uint32_t i = homeSlot(map, pair); map.slots[i].used; i = (i + 1) & map.slot_mask)
        if (map.slots[i].pair == pair)
            return &map.slots[i].value;
    return nullptr;
}

// Stores value under the pair unless the pair is present, which keeps its value. Returns the pair's value.
int32_t& insertPairIfAbsent(RTN_PAIR_MAP& map, RTN_PAIR pair, int32_t value);

// Stores value under the pair, replacing any value it had.
void setPair(RTN_PAIR_MAP& map, RTN_PAIR pair, int32_t value);

// Adds value to the pair's value; an absent pair starts from 0 and so gets value.
void addPair(RTN_PAIR_MAP& map, RTN_PAIR pair, int32_t value);

// Calls visit(pair, value) for every pair, in no particular order.
template <typename VISITOR> void forEachPair(const RTN_PAIR_MAP& map, VISITOR visit)
{
    for (const PAIR_SLOT& slot : map.slots)
        if (slot.used)
            visit(slot.pair, slot.value);
}

#endif
