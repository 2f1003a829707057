// The flat pair table against std::map, on random operations.
#include "tests/support/runtime_test_support.h"

#include <random>

namespace {

TEST(RtnPairMap, AgreesWithAnOrderedMapWhileItGrows)
{
    std::mt19937 random;
    // Small identifiers, so that pairs come up again; some with high bits, so that different pairs hash alike.
    auto identifier = [&] { return static_cast<uint32_t>(random() % 40 | random() % 2 << 16 | random() % 2 << 31); };
    RTN_PAIR_MAP map;
    Pairs reference;
    for (int step = 0; step < 50000; ++step) {
        RTN_PAIR pair(identifier(), identifier());
        const int32_t* found = lookupPair(map, pair);
        ASSERT_EQ(found != nullptr, reference.count(pair) == 1);
        ASSERT_TRUE(!found || *found == reference[pair]);

        int32_t value = random() % 100;
        switch (step % 3) {
        case 0:
            setPair(map, pair, value);
            reference[pair] = value;
            break;
        case 1:
            insertPairIfAbsent(map, pair, value);
            reference.emplace(pair, value);
            break;
        case 2:
            addPair(map, pair, value);
            reference[pair] += value;
            break;
        }
    }
    EXPECT_EQ(pairsOf(map), reference);
}

}  // namespace
