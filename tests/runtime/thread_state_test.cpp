// Thread records, the creation hand-over and joins.
#include "kit/process/host_signals.h"
#include "tests/support/runtime_test_support.h"

#include "runtime/fatal.h"
#include "sampling/workspace.h"

#include <cerrno>
#include <cstdlib>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

using ThreadStateTest = RuntimeTest;

// Checks that main's record is built by rd_init and then reused, not rebuilt, by the start
// callback. An epoch keeps the thread number in its top 8 bits and the clock in the low 24, so
// thread 0 at clock 5 is plain 5 and thread 2 at clock 4 is 0x02000004.
TEST_F(ThreadStateTest, MainRecordAfterRdInitAndStart)
{
    // The pair has to be in RTN_Rel before rd_init, because the main record gets its own rtn_rel
    // from it there.
    setPair(RTN_Rel, {3, 7}, 4);
    rd_init();
    TH_STATE* main_thread = rc_thread_data;
    ASSERT_NE(main_thread, nullptr);
    EXPECT_EQ(main_thread->tid, 0u);
    EXPECT_EQ(main_thread->epoch, 5u);
    EXPECT_EQ(main_thread->vc[0], 5u);
    // Every other component starts at clock 4 with its owner's number in the top byte, so main at
    // 5 is one step ahead of what other threads know of it.
    for (uint32_t i = 1; i < MAX_THREADS; ++i)
        EXPECT_EQ(main_thread->vc[i], (i << 24) | 4) << i;
    EXPECT_TRUE(main_thread->sampling);
    EXPECT_EQ(pairsOf(main_thread->rtn_rel), pairsOf(RTN_Rel));
    EXPECT_TRUE(pairsOf(main_thread->rtn_res).empty());
    // rd_init makes the record without counting the thread; the count goes to 1 in onPthreadStart.
    EXPECT_EQ(thread_number.load(), 0u);

    CONTEXT context = {};
    PIN_SetContextReg(&context, REG_STACK_PTR, 0xBFFF1234);
    // The start callback adds the stack top and the count. The epoch must still be 5 afterwards: a
    // second advance here would give 6.
    onPthreadStart(0, &context, 0, nullptr);
    EXPECT_EQ(thread_number.load(), 1u);
    EXPECT_EQ(threadRecord(0), main_thread);
    EXPECT_EQ(main_thread->stack_top, 0xBFFF1234u);
    EXPECT_EQ(main_thread->epoch, 5u);
}

// Traces thread 0 as it creates two threads and joins the first. Creation copies the creator's
// clock to the child and then advances the creator; a join brings the ended thread's clock into
// the joiner.
TEST_F(ThreadStateTest, CreationsAndJoinMoveTheClocks)
{
    startMainThread();
    TH_STATE* main_thread = threadRecord(0);
    uint32_t before[MAX_THREADS];
    std::copy(main_thread->vc, main_thread->vc + MAX_THREADS, before);

    TH_STATE* first = createThread(0, 1, 0x1000);
    // The child takes over the creator's clock as it was before the creation, with component 0 at
    // 5, and advances its own component from 4 to 5.
    for (uint32_t i = 0; i < MAX_THREADS; ++i)
        EXPECT_EQ(first->vc[i], i == 1 ? (1u << 24) | 5 : before[i]) << i;
    EXPECT_EQ(first->epoch, (1u << 24) | 5);
    EXPECT_EQ(first->stack_top, stackTopOf(1));
    // The creator moves to 6 after the copy. What it does from now on is therefore not covered by
    // the 5 the child holds, and counts as concurrent with the child.
    EXPECT_EQ(main_thread->epoch, 6u);
    EXPECT_EQ(main_thread->vc[0], 6u);
    EXPECT_EQ(gl_thread_map.at(0x1000), first);
    // Both hand-over slots are back at -1 once the creation is complete, ready for the next
    // creator.
    EXPECT_EQ(gl_parent, -1);
    EXPECT_EQ(gl_child, -1);
    EXPECT_EQ(thread_number.load(), 2u);

    TH_STATE* second = createThread(0, 2, 0x2000);
    // The second child sees the creator at 6, but thread 1 still at 4, since the creator has
    // learned nothing from thread 1. The two siblings are thus unordered.
    EXPECT_EQ(second->vc[0], 6u);
    EXPECT_EQ(second->vc[1], (1u << 24) | 4);
    EXPECT_EQ(second->epoch, (2u << 24) | 5);
    EXPECT_EQ(main_thread->epoch, 7u);

    // Four advances take thread 1 from clock 5 to 9, so that the join has progress to carry over.
    for (int i = 0; i < 4; ++i)
        first->epoch = advanceClock(first->vc, 1);
    ASSERT_EQ(first->epoch, (1u << 24) | 9);
    onPthreadJoin(0, 0x1000, 0);
    // The join advances the ended thread from 9 to 10 before merging, so the joiner receives 10.
    // The joiner's own epoch stays at 7.
    EXPECT_EQ(first->epoch, (1u << 24) | 10);
    EXPECT_EQ(first->vc[1], (1u << 24) | 10);
    EXPECT_EQ(main_thread->vc[1], (1u << 24) | 10);
    EXPECT_EQ(main_thread->epoch, 7u);
}

// A later creation that returns the same handle replaces the map entry, so the join reaches thread
// 2. Main's component for thread 1 stays at its initial 4.
TEST_F(ThreadStateTest, ReusedHandleMapsTheLaterThread)
{
    startMainThread();
    createThread(0, 1, 0x1000);
    TH_STATE* later = createThread(0, 2, 0x1000);
    EXPECT_EQ(gl_thread_map.at(0x1000), later);
    onPthreadJoin(0, 0x1000, 0);
    EXPECT_EQ(threadRecord(0)->vc[2], later->epoch);
    EXPECT_EQ(threadRecord(0)->vc[1], (1u << 24) | 4);
}

TEST_F(ThreadStateTest, JoinKeepsItsTargetWhenTheHandleIsReusedBeforeItReturns)
{
    startThreads(2);
    // The target is looked up before the join blocks. Thread 2 then creates thread 3 under the
    // same handle, and a lookup made only after the join would merge thread 3 instead of thread 1.
    onPrePthreadJoin(0, 0x1001);
    createThread(2, 3, 0x1001);
    onPthreadJoin(0, 0x1001, 0);
    EXPECT_EQ(threadRecord(0)->vc[1], threadRecord(1)->epoch);
    // Thread 3's component is still at its initial clock, which shows that nothing of that thread
    // was merged.
    EXPECT_EQ(threadRecord(0)->vc[3], makeEpoch(3, CLOCK_INIT));
}

// A handle that no creation recorded is taken to be the main thread's. Main joining it would be
// joining itself, which is fatal; for thread 1 it is an ordinary join.
TEST_F(ThreadStateTest, JoinOfAnUnknownHandleIsAJoinOfTheMainThread)
{
    const ADDRINT MAIN_HANDLE = 0xF7F00500, DATA = 0x0804A000;
    startThreads(1);
    write(0, 0x08048100, DATA);
    // EXPECT_EXIT runs its statement in a child process, so the records used below are unaffected
    // by the fatal stop.
    EXPECT_EXIT(onPthreadJoin(0, MAIN_HANDLE, 0), testing::ExitedWithCode(FATAL_EXIT_STATUS), "");
    onPthreadJoin(1, MAIN_HANDLE, 0);
    // The join gave thread 1 main's clock, which covers the earlier write, so this read of the
    // same address is no race.
    read(1, 0x08048200, DATA);
    EXPECT_EQ(racesLog(), "");
}

TEST_F(ThreadStateTest, HandleIsFourBytesAndItsPlaceMayBeGone)
{
    kit::catchHostFaults();  // as the launcher does; a safe copy relies on it
    const size_t page = getpagesize();
    void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    // The pointer counts in ADDRINT units, hence the division: the second page starts here and is
    // made inaccessible.
    ADDRINT* unreadable = static_cast<ADDRINT*>(pages) + page / sizeof(ADDRINT);
    ASSERT_EQ(mprotect(unreadable, page, PROT_NONE), 0);
    // The handle fills the last word before the inaccessible page. Copying even one byte more than
    // the word would touch that page and fail.
    ADDRINT* last_word = unreadable - 1;
    *last_word = 0xF7001000;

    startMainThread();
    // The unreadable place comes first: thread 1 gets no map entry, yet its creation must still
    // end properly or thread 2's could not follow. The count serves as the next thread number, 1
    // and then 2.
    for (ADDRINT* place : {unreadable, last_word}) {
        CONTEXT context = {};
        onPrePthreadCreate(0);
        onPthreadStart(thread_number, &context, 0, nullptr);
        onPostPthreadCreate(0, place, 0);
    }
    EXPECT_EQ(gl_thread_map, (decltype(gl_thread_map){{0xF7001000, threadRecord(2)}}));
    munmap(pages, 2 * page);
}

TEST_F(ThreadStateTest, FailedCreationAndJoinChangeNothing)
{
    startMainThread();
    onPrePthreadCreate(0);
    ADDRINT garbage = 0xDEAD;
    // With a non-zero result the handle's place holds nothing meaningful, so 0xDEAD must not enter
    // the map. No thread started either, so the creator's clock stays at 5.
    onPostPthreadCreate(0, &garbage, 11);
    EXPECT_EQ(gl_parent, -1);
    EXPECT_TRUE(gl_thread_map.empty());
    EXPECT_EQ(threadRecord(0)->epoch, 5u);

    // The creation lock was released: the next creation goes through.
    TH_STATE* child = createThread(0, 1, 0x1000);
    // A failed join moves neither side: the child stays at 5 and main still knows it at 4.
    onPthreadJoin(0, 0x1000, 3);
    EXPECT_EQ(child->epoch, (1u << 24) | 5);
    EXPECT_EQ(threadRecord(0)->vc[1], (1u << 24) | 4);
    onPthreadJoin(0, 0xBAD, 3);  // an unknown handle with a failed join is no error
}

// Here thread 1 has already handed over when the creation reports failure. That hand-over must be
// cleared, or the next creation could stall or map its handle to thread 1 instead of thread 2.
TEST_F(ThreadStateTest, CreationThatFailsAfterItsThreadStartedLetsTheNextOneThrough)
{
    startMainThread();
    CONTEXT context = {};
    ADDRINT handle = 0x1000;
    onPrePthreadCreate(0);
    onPthreadStart(1, &context, 0, nullptr);
    onPostPthreadCreate(0, &handle, EPERM);

    TH_STATE* next = createThread(0, 2, handle);
    EXPECT_EQ(gl_thread_map.at(handle), next);
}

TEST_F(ThreadStateTest, MaxVectorClockComparesUnsigned)
{
    uint32_t src[MAX_THREADS] = {}, dst[MAX_THREADS] = {};
    // Read as a signed number this value is negative and would lose against 5, so the comparison
    // has to be unsigned. The maximum goes into dst; src is left alone.
    src[0] = 0x80000000u;
    dst[0] = 5;
    src[1] = dst[1] = 7;
    src[2] = 1;
    dst[2] = 9;
    max_vector_clock(src, dst);
    EXPECT_EQ(dst[0], 0x80000000u);
    EXPECT_EQ(dst[1], 7u);
    EXPECT_EQ(dst[2], 9u);
    EXPECT_EQ(src[2], 1u);
}

TEST_F(ThreadStateTest, CreatorArrivingFirstWaitsForTheHandOver)
{
    startMainThread();
    // The creator must be announced before the child can run, since the child's start callback
    // takes its clock from the announced creator.
    onPrePthreadCreate(0);
    std::thread child([] {
        // The delay makes it very likely that the creator reaches its post callback first and has
        // to wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CONTEXT context = {};
        PIN_SetContextReg(&context, REG_STACK_PTR, stackTopOf(1));
        onPthreadStart(1, &context, 0, nullptr);
    });
    ADDRINT handle = 0x1000;
    onPostPthreadCreate(0, &handle, 0);  // returns only after the child has handed over
    EXPECT_EQ(gl_thread_map.at(0x1000), threadRecord(1));
    EXPECT_EQ(threadRecord(0)->epoch, 6u);
    child.join();
}

TEST_F(ThreadStateTest, ConcurrentCreatorsEachHandTheirOwnClock)
{
    startMainThread();
    createThread(0, 1, 0x1000);
    createThread(0, 2, 0x2000);
    // Threads 1 and 2 each create one thread at the same time, from real threads; each new
    // thread must inherit its own creator's clock, whatever order the creations take.
    std::atomic<uint32_t> next_child{3};
    auto creator = [&](THREADID self, ADDRINT handle) {
        onPrePthreadCreate(self);
        // The number is taken after onPrePthreadCreate, which holds other creators off, so numbers
        // are given out in the order in which the creations go through.
        uint32_t child = next_child.fetch_add(1);
        std::thread starter([child] {
            CONTEXT context = {};
            PIN_SetContextReg(&context, REG_STACK_PTR, stackTopOf(child));
            onPthreadStart(child, &context, 0, nullptr);
        });
        onPostPthreadCreate(self, &handle, 0);
        starter.join();
    };
    // Read before the creators run, because each creation advances its creator; the children must
    // hold these earlier values.
    uint32_t epoch1 = threadRecord(1)->epoch, epoch2 = threadRecord(2)->epoch;
    std::thread a(creator, 1, 0x3000), b(creator, 2, 0x4000);
    a.join();
    b.join();
    TH_STATE* of1 = gl_thread_map.at(0x3000);
    TH_STATE* of2 = gl_thread_map.at(0x4000);
    // Each child has its own creator's clock at 5 and the other creator's still at 4. A mixed-up
    // hand-over would swap these two.
    EXPECT_EQ(of1->vc[1], epoch1);
    EXPECT_EQ(of1->vc[2], (2u << 24) | 4);
    EXPECT_EQ(of2->vc[2], epoch2);
    EXPECT_EQ(of2->vc[1], (1u << 24) | 4);
    EXPECT_EQ(threadRecord(1)->epoch, epoch1 + 1);
    EXPECT_EQ(threadRecord(2)->epoch, epoch2 + 1);
    EXPECT_EQ(thread_number.load(), 5u);
}

TEST_F(ThreadStateTest, LimitsStopTheProcess)
{
    startMainThread();
    EXPECT_EXIT(
        {
            CONTEXT context = {};
            onPthreadStart(MAX_THREADS, &context, 0, nullptr);
        },
        testing::ExitedWithCode(FATAL_EXIT_STATUS), "");
    // One step beyond CLOCK_MASK would carry into the thread number in the top byte and turn the
    // epoch into another thread's, so the process stops instead.
    EXPECT_EXIT(
        {
            TH_STATE* main_thread = threadRecord(0);
            main_thread->vc[0] = CLOCK_MASK;
            advanceClock(main_thread->vc, 0);
        },
        testing::ExitedWithCode(FATAL_EXIT_STATUS), "");
    TH_STATE* main_thread = threadRecord(0);
    // The last permitted step ends exactly on CLOCK_MASK and leaves the neighbouring component
    // untouched.
    main_thread->vc[0] = CLOCK_MASK - 1;
    EXPECT_EQ(advanceClock(main_thread->vc, 0), CLOCK_MASK);
    EXPECT_EQ(main_thread->vc[1], (1u << 24) | 4);
}

TEST_F(ThreadStateTest, FatalStopFlushesItsMessageAndRunsNoExitHandler)
{
    // The death test matches standard error, so standard output is pointed there too. If exit
    // handlers ran, abort would end the process by a signal and the status check would fail; since
    // they are skipped, the message must be flushed explicitly.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            atexit(abort);
            fatal("stopped at %d", 7);
        },
        testing::ExitedWithCode(FATAL_EXIT_STATUS), "stopped at 7");
}

}  // namespace
