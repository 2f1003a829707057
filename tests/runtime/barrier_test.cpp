// Barrier arrivals and departures: the order a barrier cycle carries, re-initialisation, vectors that
// grow over cycles, and real threads meeting at a barrier many times.
#include "runtime/barriers.h"

#include "tests/support/runtime_test_support.h"

#include <thread>
#include <vector>

namespace {

const ADDRINT X = 0x0804A000;
const ADDRINT Y = 0x0804A100;

BR_STATE* barrierRecord(pthread_barrier_t* barrier)
{
    auto entry = gl_barrier_map.find(barrier);
    return entry == gl_barrier_map.end() ? nullptr : entry->second;
}

const std::vector<uint32_t> ALL_CLOCK_INIT(MAX_THREADS, CLOCK_INIT);

class BarrierTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        startThreads(3);
        a = threadRecord(1);
        b = threadRecord(2);
    }

    // One whole cycle of threads 1 and 2 at barrier, both arriving before either leaves.
    void cycle(pthread_barrier_t* barrier)
    {
        onPreBarrier(1, barrier);
        onPreBarrier(2, barrier);
        onPostBarrier(1, barrier);
        onPostBarrier(2, barrier);
    }

    TH_STATE* a = nullptr;  // thread 1
    TH_STATE* b = nullptr;  // thread 2; thread 3 never waits
    pthread_barrier_t barrier;
};

TEST_F(BarrierTest, DepartureOrdersWhatParticipantsDidBeforeArriving)
{
    onBarrierInit(0, &barrier);
    write(1, 0x08048100, X);
    onPreBarrier(1, &barrier);
    onPreBarrier(2, &barrier);
    onPostBarrier(1, &barrier);
    write(1, 0x08048104, Y);  // after the barrier: unordered with b's read
    onPostBarrier(2, &barrier);
    read(2, 0x08048200, X);
    read(2, 0x08048204, Y);
    EXPECT_FALSE(raceReportedAt(X));
    EXPECT_TRUE(raceReportedAt(Y));

    read(3, 0x08048300, X);  // not a participant: gains nothing
    EXPECT_TRUE(raceReportedAt(X));
}

TEST_F(BarrierTest, ClocksMoveOnlyAtDepartureAndByOne)
{
    std::vector<std::vector<uint32_t>> before;
    for (THREADID t = 0; t <= 3; ++t)
        before.push_back(vectorOf(threadRecord(t)->vc));
    onBarrierInit(1, &barrier);
    for (THREADID t = 0; t <= 3; ++t)
        EXPECT_EQ(vectorOf(threadRecord(t)->vc), before[t]);
    EXPECT_EQ(vectorOf(barrierRecord(&barrier)->vc), ALL_CLOCK_INIT);

    for (int round = 0; round < 3; ++round) {
        uint32_t epoch = a->epoch;
        onPreBarrier(1, &barrier);
        EXPECT_EQ(a->epoch, epoch);
        onPreBarrier(2, &barrier);
        onPostBarrier(1, &barrier);
        EXPECT_EQ(a->epoch, epoch + 1);
        EXPECT_EQ(a->vc[1], a->epoch);
        onPostBarrier(2, &barrier);
    }
}

TEST_F(BarrierTest, ReinitialisationForgetsEarlierArrivals)
{
    onBarrierInit(0, &barrier);
    cycle(&barrier);
    onPreBarrier(1, &barrier);
    onBarrierInit(0, &barrier);
    EXPECT_EQ(vectorOf(barrierRecord(&barrier)->vc), ALL_CLOCK_INIT);

    uint32_t known_of_a = b->vc[1];
    onPreBarrier(2, &barrier);
    onPostBarrier(2, &barrier);
    EXPECT_EQ(b->vc[1], known_of_a);
}

TEST_F(BarrierTest, VectorGathersArrivalsOfLaterCycles)
{
    // Thread 1 leaves, writes and arrives at the next cycle before thread 2's departure is processed:
    // thread 2 learns that arrival too.
    onBarrierInit(0, &barrier);
    onPreBarrier(1, &barrier);
    onPreBarrier(2, &barrier);
    onPostBarrier(1, &barrier);
    write(1, 0x08048100, X);
    onPreBarrier(1, &barrier);
    onPostBarrier(2, &barrier);
    read(2, 0x08048200, X);

    EXPECT_EQ(racesLog(), "");
    EXPECT_EQ(b->vc[1], a->epoch);
}

TEST_F(BarrierTest, WaitAtUninitialisedBarrierMakesFreshRecord)
{
    pthread_barrier_t never_initialised;
    std::vector<uint32_t> before = vectorOf(b->vc);
    onPostBarrier(2, &never_initialised);
    ASSERT_NE(barrierRecord(&never_initialised), nullptr);
    EXPECT_EQ(vectorOf(barrierRecord(&never_initialised)->vc), ALL_CLOCK_INIT);
    before[2] += 1;
    EXPECT_EQ(vectorOf(b->vc), before);
}

TEST_F(BarrierTest, RealThreadsMeetingManyTimesRaceNot)
{
    // Each thread writes its own word, meets the others, reads its neighbour's word, and meets them
    // again before the next write: every access is ordered by one of the two barriers.
    const THREADID THREADS = 3;
    const int CYCLES = 200;
    pthread_barrier_t application_barrier;
    ASSERT_EQ(pthread_barrier_init(&application_barrier, nullptr, THREADS), 0);
    onBarrierInit(0, &barrier);
    std::vector<uint32_t> first_epoch(THREADS + 1);
    std::vector<std::thread> threads;
    for (THREADID t = 1; t <= THREADS; ++t) {
        first_epoch[t] = threadRecord(t)->epoch;
        threads.emplace_back([&, t] {
            for (int round = 0; round < CYCLES; ++round) {
                write(t, 0x08048100, X + t);
                onPreBarrier(t, &barrier);
                pthread_barrier_wait(&application_barrier);
                onPostBarrier(t, &barrier);
                read(t, 0x08048200, X + t % THREADS + 1);
                onPreBarrier(t, &barrier);
                pthread_barrier_wait(&application_barrier);
                onPostBarrier(t, &barrier);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    pthread_barrier_destroy(&application_barrier);

    EXPECT_EQ(racesLog(), "");
    for (THREADID t = 1; t <= THREADS; ++t)
        EXPECT_EQ(threadRecord(t)->epoch, first_epoch[t] + 2 * CYCLES);
}

}  // namespace
