// RTN_PAIR_MAP: routine pairs (ordered: (a, b) and (b, a) are different keys) to signed 32-bit values.
// The sampler looks pairs up at every routine entry; inserts happen only the first time a pair is met.
#ifndef SAMPLING_RTN_PAIR_MAP_H
#define SAMPLING_RTN_PAIR_MAP_H

#include <cstdint>
#include <unordered_map>
#include <utility>

typedef std::pair<uint32_t, uint32_t> RTN_PAIR;

struct pair_hash {
    std::size_t operator()(const RTN_PAIR& pair) const { return pair.first ^ pair.second; }
};

typedef std::unordered_map<RTN_PAIR, int32_t, pair_hash> RTN_PAIR_MAP;

// a + b in two's complement: 2147483647 + 1 gives -2147483648 instead of undefined behaviour.
inline int32_t wrappingAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// True, with the pair's value in *value, when the pair is present; inserts nothing.
inline bool lookupPair(const RTN_PAIR_MAP& map, const RTN_PAIR& pair, int32_t* value)
{
    auto entry = map.find(pair);
    if (entry == map.end())
        return false;
    *value = entry->second;
    return true;
}

// Stores value under the pair, replacing any value it had.
inline void setPair(RTN_PAIR_MAP& map, const RTN_PAIR& pair, int32_t value) { map[pair] = value; }

// Stores value under the pair unless the pair is present, which keeps its value.
inline void insertPairIfAbsent(RTN_PAIR_MAP& map, const RTN_PAIR& pair, int32_t value) { map.emplace(pair, value); }

// Adds value to the pair's value; an absent pair starts from 0 and so gets value.
inline void addPair(RTN_PAIR_MAP& map, const RTN_PAIR& pair, int32_t value)
{
    int32_t& slot = map[pair];
    slot = wrappingAdd(slot, value);
}

#endif
