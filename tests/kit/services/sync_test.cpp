// The kit's locks under contention, and the client lock across a fork.
#include "kit/kit.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Some holds last long enough for the waiters to give up spinning.
template <typename Acquire, typename Release> void expectMutualExclusion(Acquire acquire, Release release)
{
    // Every thread sleeps in holds 0, 2000, 4000 and so on, ten times in all.
    constexpr int THREADS = 4, HOLDS = 20000, HOLDS_PER_LONG_HOLD = 2000;
    int count = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&] {
            for (int hold = 0; hold < HOLDS; ++hold) {
                acquire();
                // The count is read and written back in two steps, across the sleep in a long
                // hold. Two holders at once would therefore lose increments, and the total would
                // miss 4 * 20000 = 80000.
                int before = count;
                if (hold % HOLDS_PER_LONG_HOLD == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                count = before + 1;
                release();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(count, THREADS * HOLDS);
}

TEST(KitSync, LockExcludes)
{
    static PIN_LOCK lock;
    expectMutualExclusion([] { PIN_GetLock(&lock, 1); }, [] { PIN_ReleaseLock(&lock); });
}

TEST(KitSync, MutexExcludes)
{
    PIN_MUTEX mutex;
    PIN_MutexInit(&mutex);
    expectMutualExclusion([&] { PIN_MutexLock(&mutex); }, [&] { PIN_MutexUnlock(&mutex); });
}

// Leaves the calling thread holding the client lock, which needs one more PIN_UnlockClient to
// become free.
void lockClientTwiceAndUnlockOnce()
{
    PIN_LockClient();
    PIN_LockClient();
    PIN_UnlockClient();
}

TEST(KitSync, ClientLockExcludesUntilItsLastUnlock)
{
    expectMutualExclusion(lockClientTwiceAndUnlockOnce, PIN_UnlockClient);
}

TEST(KitSync, ForkedChildOfTheHolderHoldsTheClientLock)
{
    PIN_LockClient();
    // The child starts as a copy of a process that holds the lock. It would hang here if it did
    // not count as the holder. _exit ends it without running exit handlers.
    EXPECT_EXIT((lockClientTwiceAndUnlockOnce(), _exit(0)), testing::ExitedWithCode(0), "");
    PIN_UnlockClient();
}

}  // namespace
