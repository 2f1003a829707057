// RTN_PAIR_MAP: routine pairs (ordered: (a, b) and (b, a) are different keys) to signed 32-bit values.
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

#endif
