// Tests of the routine-entry sampler and the sampling predicate.
#include "tests/support/runtime_test_support.h"

#include "sampling/sampler.h"
#include "sampling/workspace.h"

namespace {

class SamplerTest : public RuntimeTest {
protected:
    // The main thread and threads 1 to count - 1, each created by the main thread with handle 0x1000 + t.
    void startThreads(uint32_t count)
    {
        startMainThread();
        for (THREADID t = 1; t < count; ++t)
            createThread(0, t, 0x1000 + t);
    }
};

struct RULE_CASE {
    int32_t loaded;     // the value of (3, 7) in the previous run's file
    int32_t remainder;  // what thread 0's rtn_res gets
    bool sampling;
};

// The remainder is (loaded + 1) % 100, and sampling is on when it is at most 10: 109 gives 110 and
// then 10, on; 110 gives 11, off. Negative remainders keep their sign, so -150 gives -49, on. The
// largest value wraps to -2147483648 and gives -48, also on.
TEST_F(SamplerTest, LoadedValueOfTheLastPairDecidesByTheRule)
{
    const RULE_CASE cases[] = {
        {1, 2, true},    {5, 6, true},      {9, 10, true},           {10, 11, false}, {50, 51, false},
        {98, 99, false}, {99, 0, true},     {100, 1, true},          {109, 10, true}, {110, 11, false},
        {-1, 0, true},   {-150, -49, true}, {2147483647, -48, true},
    };
    for (const RULE_CASE& c : cases) {
        SCOPED_TRACE("loaded value " + std::to_string(c.loaded));
        resetRuntimeState();
        // This must come before the threads start, since each record gets its rtn_rel at that
        // point.
        RTN_Rel = pairMap({{{3, 7}, c.loaded}});
        startThreads(2);
        tandrel(1, 3);
        TH_STATE* thread = threadRecord(0);
        // The second meeting gives the same remainder, because it is computed from the unchanged
        // value in rtn_rel and not from the last result: 1 gives 2 both times, not 2 and then 3.
        for (int meeting = 0; meeting < 2; ++meeting) {
            // The flag starts out as the opposite of the expected value, so a call that leaves it
            // alone is noticed.
            thread->sampling = !c.sampling;
            tandrel(0, 7);
            EXPECT_EQ(pairsOf(thread->rtn_res), (Pairs{{{3, 7}, c.remainder}}));
            EXPECT_EQ(pairsOf(thread->rtn_rel), pairsOf(RTN_Rel));
            EXPECT_EQ(thread->sampling, c.sampling);
        }
    }
}

// A thread pairs only with threads of higher number, so a lone main thread and the highest thread
// have no partner.
TEST_F(SamplerTest, ThreadWithNoHigherThreadAlwaysSamplesAndRecordsNothing)
{
    // If a thread were paired with itself, (4, 4) would be found at 50, give 51 and turn sampling
    // off.
    RTN_Rel = pairMap({{{4, 4}, 50}});
    startMainThread();
    threadRecord(0)->sampling = false;
    tandrel(0, 4);
    EXPECT_TRUE(threadRecord(0)->sampling);
    // The routine is stored even when there is no partner, because lower threads pair with it
    // later.
    EXPECT_EQ(RTNs[0].id.load(), 4u);

    createThread(0, 1, 0x1001);
    createThread(0, 2, 0x1002);
    threadRecord(2)->sampling = false;
    tandrel(2, 4);
    EXPECT_TRUE(threadRecord(2)->sampling);
    for (THREADID t : {0u, 2u}) {
        EXPECT_EQ(pairsOf(threadRecord(t)->rtn_rel), pairsOf(RTN_Rel));
        EXPECT_TRUE(pairsOf(threadRecord(t)->rtn_res).empty());
    }
}

// The smaller identifier goes first whichever thread entered it, so 9 with 3 and 3 with 9 give the
// same key. A new pair gets value 1 in both maps of the entering thread.
TEST_F(SamplerTest, NewPairIsBuiltSmallerFirstAndTurnsSamplingOn)
{
    struct {
        bool other_entered;
        uint32_t other, own;
        RTN_PAIR pair;
    } cases[] = {
        {false, 0, 7, {0, 7}},  // a started thread that has entered no routine yet stands for routine 0
        {true, 5, 5, {5, 5}},
        {true, 9, 3, {3, 9}},
        {true, 3, 9, {3, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("own routine " + std::to_string(c.own) + ", other " + std::to_string(c.other));
        resetRuntimeState();
        startThreads(2);
        if (c.other_entered)
            tandrel(1, c.other);
        threadRecord(0)->sampling = false;
        tandrel(0, c.own);
        TH_STATE* thread = threadRecord(0);
        EXPECT_EQ(pairsOf(thread->rtn_rel), (Pairs{{c.pair, 1}}));
        EXPECT_EQ(pairsOf(thread->rtn_res), (Pairs{{c.pair, 1}}));
        EXPECT_TRUE(thread->sampling);
    }
}

TEST_F(SamplerTest, PairMetAgainRecordsTwoAndEndedThreadsStillCount)
{
    startThreads(2);
    tandrel(1, 3);
    tandrel(0, 7);
    // The join leaves the thread's last routine in place, so the next entry finds (3, 7) again.
    onPthreadJoin(0, 0x1001, 0);  // thread 1 has ended; its last routine still pairs

    tandrel(0, 7);
    TH_STATE* thread = threadRecord(0);
    EXPECT_EQ(pairsOf(thread->rtn_rel), (Pairs{{{3, 7}, 1}}));
    // The first meeting stored 1 in rtn_rel; the second finds it there and records 1 + 1 = 2,
    // while rtn_rel keeps its 1.
    EXPECT_EQ(pairsOf(thread->rtn_res), (Pairs{{{3, 7}, 2}}));
    EXPECT_TRUE(thread->sampling);
}

// Each known pair sets the flag anew, so the last one visited decides: (7, 9) at 50 gives 51, off,
// but then (3, 7) at 99 gives 0, on. A new pair turns sampling on and ends the walk.
TEST_F(SamplerTest, PairsAreVisitedUpwardsUntilTheFirstNewOne)
{
    // Threads 1 and 2 last entered routines 9 and 3; thread 0 enters 7: pairs (7, 9), then (3, 7).
    struct {
        const char* what;
        // The last of these holds just the pairs that the entry adds to rtn_rel; the loaded ones
        // are expected to keep their values.
        Pairs loaded, rtn_res, rtn_rel_added;
        bool sampling;
    } cases[] = {
        {"(7, 9) new: (3, 7) not looked at", {}, {{{7, 9}, 1}}, {{{7, 9}, 1}}, true},
        {"(7, 9) loaded, (3, 7) new", {{{7, 9}, 50}}, {{{7, 9}, 51}, {{3, 7}, 1}}, {{{3, 7}, 1}}, true},
        {"both loaded: (3, 7) alone decides, on", {{{7, 9}, 50}, {{3, 7}, 99}}, {{{7, 9}, 51}, {{3, 7}, 0}}, {}, true},
        {"both loaded: (3, 7) alone decides, off",
         {{{7, 9}, 99}, {{3, 7}, 10}},
         {{{7, 9}, 0}, {{3, 7}, 11}},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetRuntimeState();
        RTN_Rel = pairMap(c.loaded);
        startThreads(3);
        tandrel(1, 9);
        // Thread 2 is visited after thread 1, so its pair (3, 7) is reached only if (7, 9) was
        // already known.
        tandrel(2, 3);
        tandrel(0, 7);
        TH_STATE* thread = threadRecord(0);
        Pairs rtn_rel = c.loaded;
        rtn_rel.insert(c.rtn_rel_added.begin(), c.rtn_rel_added.end());
        EXPECT_EQ(pairsOf(thread->rtn_res), c.rtn_res);
        EXPECT_EQ(pairsOf(thread->rtn_rel), rtn_rel);
        EXPECT_EQ(thread->sampling, c.sampling);
    }
}

// The lookup uses (3, 7), so the loaded (7, 3) does not match. The pair counts as new and gets 1,
// where a match would have given 11 and turned sampling off.
TEST_F(SamplerTest, LoadedPairWithTheLargerIdentifierFirstIsNeverFound)
{
    RTN_Rel = pairMap({{{7, 3}, 10}});
    startThreads(2);
    tandrel(1, 3);
    tandrel(0, 7);
    EXPECT_EQ(pairsOf(threadRecord(0)->rtn_res), (Pairs{{{3, 7}, 1}}));
    EXPECT_TRUE(threadRecord(0)->sampling);
}

TEST_F(SamplerTest, ShouldSampleCountsEveryAccessAndReturnsTheFlag)
{
    startThreads(2);
    threadRecord(1)->sampling = false;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(shouldSample(1), 0u);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(shouldSample(0), 1u);
    // The sampling flag is the index into accesses, so the six calls with the flag off land in the
    // false slot.
    EXPECT_EQ(threadRecord(1)->accesses[false], 6u);
    EXPECT_EQ(threadRecord(1)->accesses[true], 0u);

    onPthreadJoin(0, 0x1001, 0);  // an ended thread's accesses are still counted
    // The totals are filled from the per-thread counters by this call: 6 + 2 = 8 accesses, of
    // which thread 0's 2 were sampled.
    sumAccessCounts();
    EXPECT_EQ(mem_access_NO, 8u);
    EXPECT_EQ(mem_access_sampled_NO, 2u);
}

}  // namespace
