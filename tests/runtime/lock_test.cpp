// Lock acquires, releases, condition waits and destroys: the order they carry, the life of a lock's
// record, and the lock map under threads that use it at once.
#include "runtime/locks.h"

#include "tests/support/runtime_test_support.h"

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const ADDRINT X = 0x0804A000;
const ADDRINT Y = 0x0804A100;

// Returns the record kept under the lock's address, cut to 32 bits, or null. It uses find because
// indexing the map would add an entry and spoil the tests for a missing record.
LK_STATE* lockRecord(pthread_mutex_t* lock)
{
    auto entry = gl_lock_map.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lock)));
    return entry == gl_lock_map.end() ? nullptr : entry->second;
}

// The tests call the runtime's hooks directly and pass thread numbers by hand. The pthread mutexes
// are never locked: their addresses alone identify the locks.
class LockTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        startThreads(2);
        a = threadRecord(1);
        b = threadRecord(2);
    }

    TH_STATE* a = nullptr;  // thread 1
    TH_STATE* b = nullptr;  // thread 2
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
};

TEST_F(LockTest, AcquireOfUnknownLockMakesZeroRecordSilently)
{
    std::vector<uint32_t> before = vectorOf(a->vc);
    uint32_t epoch = a->epoch;
    testing::internal::CaptureStdout();
    onLock(1, &m, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    ASSERT_NE(lockRecord(&m), nullptr);
    EXPECT_EQ(vectorOf(lockRecord(&m)->vc), std::vector<uint32_t>(MAX_THREADS, 0));
    // Joining a vector of zeros adds nothing, and an acquire does not advance the thread's clock.
    EXPECT_EQ(vectorOf(a->vc), before);
    EXPECT_EQ(a->epoch, epoch);
}

TEST_F(LockTest, ReleaseOfUnknownLockTellsOnceJoinsAndAdvances)
{
    std::vector<uint32_t> before = vectorOf(a->vc);
    testing::internal::CaptureStdout();
    onUnlock(1, &m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Create a new Lock shadow.\n");
    ASSERT_NE(lockRecord(&m), nullptr);
    // The lock gets the thread's vector as it was before the release advanced it. What the thread
    // does afterwards carries a higher clock and so stays unordered for the next acquirer.
    EXPECT_EQ(vectorOf(lockRecord(&m)->vc), before);
    EXPECT_EQ(a->epoch, before[1] + 1);
    EXPECT_EQ(a->vc[1], a->epoch);

    testing::internal::CaptureStdout();
    onLock(1, &m, 0);
    onUnlock(1, &m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Two releases make two steps. The acquire between them adds none.
    EXPECT_EQ(a->epoch, before[1] + 2);
}

TEST_F(LockTest, FailedAttemptLeavesEverythingAsItWas)
{
    // A failed attempt must not even create a record. ETIMEDOUT counts as a failure for a lock,
    // but not for a condition wait, which holds the mutex again when it times out.
    std::vector<uint32_t> before = vectorOf(a->vc);
    onLock(1, &m, EBUSY);
    onLock(1, &m, ETIMEDOUT);
    onPostWait(1, &m, EINVAL);
    EXPECT_EQ(lockRecord(&m), nullptr);
    EXPECT_EQ(vectorOf(a->vc), before);

    testing::internal::CaptureStdout();
    onLock(1, &m, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(lockRecord(&m), nullptr);
}

TEST_F(LockTest, AcquireOrdersOnlyWhatTheReleaserDidBeforeItsRelease)
{
    write(1, 0x08048100, X);
    onUnlock(1, &m);
    // This write follows the release, so thread 2's acquire below does not cover it and its read
    // of Y races.
    write(1, 0x08048104, Y);
    onLock(2, &m, 0);
    read(2, 0x08048200, X);
    read(2, 0x08048204, Y);

    EXPECT_FALSE(raceReportedAt(X));
    EXPECT_TRUE(raceReportedAt(Y));
}

TEST_F(LockTest, ReleasesOfSeveralThreadsAllReachTheLock)
{
    // Two releases with no acquire between them, and two readers of a read-write lock that hold it
    // together: a later acquirer is ordered after both releasers either way.
    pthread_mutex_t locks[2] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER};
    testing::internal::CaptureStdout();
    for (bool readers : {false, true}) {
        SCOPED_TRACE(readers ? "readers" : "releases only");
        pthread_mutex_t* lock = &locks[readers];
        if (readers) {
            onLock(1, lock, 0);
            onLock(2, lock, 0);
        }
        // The epoch is taken before onUnlock, which advances it, because the old value is the one
        // that the lock passes on.
        uint32_t a_release = a->epoch;
        onUnlock(1, lock);
        uint32_t b_release = b->epoch;
        onUnlock(2, lock);

        // Thread 0 has released neither lock, so both components must have come through this
        // acquire.
        onLock(0, lock, 0);
        EXPECT_EQ(threadRecord(0)->vc[1], a_release);
        EXPECT_EQ(threadRecord(0)->vc[2], b_release);
    }
    // Only the first release of the lock without readers found no record.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Create a new Lock shadow.\n");
}

TEST_F(LockTest, ConditionWaitReleasesAndAcquiresWhenItSucceedsOrTimesOut)
{
    struct CASE {
        INT32 result;
        ADDRINT data;
        bool race;
    };
    // Every case has a data address of its own, so a race reported in one cannot be taken for a
    // race in another.
    const CASE cases[] = {{0, X, false}, {ETIMEDOUT, X + 4, false}, {EINVAL, Y, true}};
    for (ADDRINT i = 0; i < std::size(cases); ++i) {
        const CASE& c = cases[i];
        SCOPED_TRACE(c.result);
        pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
        onLock(1, &mutex, 0);
        uint32_t epoch = a->epoch;
        onPreWait(1, &mutex);
        EXPECT_EQ(a->epoch, epoch + 1);

        // The signaller writes under the mutex while the waiter sleeps.
        onLock(2, &mutex, 0);
        // The instruction addresses differ in every pass too, because an instruction that was
        // reported once is filtered afterwards. For i = 2 they are 0x08048310 and 0x08048314.
        write(2, 0x08048300 + 8 * i, c.data);
        onUnlock(2, &mutex);

        // With 0 and ETIMEDOUT the waiter has the mutex again and learns of the write. With EINVAL
        // it learns nothing, and its read races.
        onPostWait(1, &mutex, c.result);
        EXPECT_EQ(a->epoch, epoch + 1);
        read(1, 0x08048304 + 8 * i, c.data);
        EXPECT_EQ(raceReportedAt(c.data), c.race);
    }
}

TEST_F(LockTest, DestroyDropsTheRecordAndTheOrderItHeld)
{
    testing::internal::CaptureStdout();
    // Destroying a lock without a record is silent and makes none.
    onLockDestroy(1, &m);
    EXPECT_EQ(lockRecord(&m), nullptr);

    onUnlock(1, &m);
    onLock(1, &m, 0);
    onLockDestroy(1, &m);  // still held: the destroy fails, and the record goes all the same
    EXPECT_EQ(lockRecord(&m), nullptr);

    std::vector<uint32_t> before = vectorOf(b->vc);
    // Thread 1 released this lock earlier, but that order went with the record, so thread 2 gains
    // nothing.
    onLock(2, &m, 0);
    ASSERT_NE(lockRecord(&m), nullptr);
    EXPECT_EQ(vectorOf(lockRecord(&m)->vc), std::vector<uint32_t>(MAX_THREADS, 0));
    EXPECT_EQ(vectorOf(b->vc), before);
    onLockDestroy(2, &m);
    onUnlock(2, &m);
    // The two lines come from the two unlocks that found no record. Records made by onLock are
    // silent.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Create a new Lock shadow.\nCreate a new Lock shadow.\n");
}

TEST_F(LockTest, ThreadsOnSharedAndDistinctLocksLoseNoJoin)
{
    // Each thread makes and destroys records of its own lock while all of them hold a shared lock in
    // turn (with a real mutex, as the application would) and a read-write lock together.
    const THREADID THREADS = 6;
    const int ROUNDS = 2000;
    for (THREADID t = 3; t <= THREADS; ++t)
        createThread(0, t, 0x1000 + t);
    pthread_mutex_t shared = PTHREAD_MUTEX_INITIALIZER, readers = PTHREAD_MUTEX_INITIALIZER;
    // These are left uninitialised because only their addresses are used.
    pthread_mutex_t own[THREADS + 1];
    std::mutex application_lock;
    std::vector<uint32_t> first_epoch(THREADS + 1);

    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (THREADID t = 1; t <= THREADS; ++t) {
        // This is read before the thread starts, since the thread advances its own epoch.
        first_epoch[t] = threadRecord(t)->epoch;
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                // Acquiring first creates the record, so the unlock finds one and prints nothing.
                onLock(t, &own[t], 0);
                onUnlock(t, &own[t]);
                onLockDestroy(t, &own[t]);
                onLock(t, &readers, 0);
                onUnlock(t, &readers);
                // The guard lasts to the end of the round, so acquire, accesses and release stay
                // together. Without it two threads could both pass onLock before either released,
                // and their accesses to X would race. The calls for the other locks stay outside
                // so that they overlap.
                std::lock_guard<std::mutex> hold(application_lock);
                onLock(t, &shared, 0);
                read(t, 0x08048500, X);
                write(t, 0x08048504, X);
                onUnlock(t, &shared);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(racesLog(), "");
    // Only the shared lock and the read-write lock are left, as every round destroys the thread's
    // own record.
    EXPECT_EQ(gl_lock_map.size(), 2u);

    onLock(0, &shared, 0);
    for (THREADID t = 1; t <= THREADS; ++t) {
        SCOPED_TRACE(t);
        // Each round has three releases, so 2000 rounds add 6000. The release of the shared lock
        // comes last and advances the clock after the join, which is why the lock holds one less
        // than the final epoch.
        EXPECT_EQ(threadRecord(t)->epoch, first_epoch[t] + 3 * ROUNDS);
        EXPECT_EQ(threadRecord(0)->vc[t], threadRecord(t)->epoch - 1);
    }
}

}  // namespace
