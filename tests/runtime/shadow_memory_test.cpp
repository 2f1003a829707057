// Shadow cells and the read and write checks.
#include "tests/support/runtime_test_support.h"

#include "runtime/fatal.h"
#include "runtime/race_report.h"

#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr ADDRINT X = 0x0804A010;
constexpr ADDRINT PC_A = 0x08048100, PC_B = 0x08048200, PC_C = 0x08048300;

// Main thread plus threads 1, 2 and 3, created by the main thread and concurrent with each other.
class ShadowMemoryTest : public RuntimeTest {
public:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        startMainThread();
        for (THREADID t = 1; t <= 3; ++t)
            createThread(0, t, 0x1000 * t);
    }

    // The race kinds of the blocks in races.log, in file order.
    std::vector<std::string> reportedKinds() const
    {
        std::vector<std::string> kinds;
        std::string log = racesLog();
        for (size_t at = log.find("------------ "); at != std::string::npos; at = log.find("------------ ", at + 1))
            kinds.push_back(log.substr(at + 13, log.find(" @ ", at) - at - 13));
        return kinds;
    }
};

TEST_F(ShadowMemoryTest, StackFilterBounds)
{
    const ADDRINT top = stackTopOf(1), sp = top - 0x100;
    struct {
        ADDRINT ea;
        bool analysed;
    } cases[] = {
        {sp, false}, {top, false}, {sp + 0x10, false}, {top + 1, true}, {sp - 1, true},
    };
    for (const auto& c : cases) {
        uint32_t cells = cellsCreated();
        bool had_table = PM[c.ea >> 16].load() != nullptr;
        onMemoryWrite(1, PC_A, sp, c.ea, 0);
        EXPECT_EQ(cellsCreated() - cells, c.analysed ? 1u : 0u) << std::hex << c.ea;
        EXPECT_EQ(findCell(c.ea) != nullptr, c.analysed) << std::hex << c.ea;
        if (!c.analysed) {
            EXPECT_EQ(PM[c.ea >> 16].load() != nullptr, had_table) << std::hex << c.ea;
        }
    }

    // Another thread's stack is analysed like any memory; a thread running above its stack top filters nothing.
    onMemoryWrite(2, PC_A, stackTopOf(2) - 64, sp + 0x20, 0);
    EXPECT_NE(findCell(sp + 0x20), nullptr);
    onMemoryWrite(1, PC_A, top + 0x1000, top + 0x1000, 0);
    EXPECT_NE(findCell(top + 0x1000), nullptr);
}

TEST_F(ShadowMemoryTest, FirstAccessIsRecordedNotCompared)
{
    write(1, PC_A, X);
    MEM_STATE* cell = findCell(X);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cellsCreated(), 1u);
    EXPECT_EQ(cell->write_epoch, threadRecord(1)->epoch);
    EXPECT_EQ(cell->read_epoch, (1u << 24) | CLOCK_NONE);

    read(3, PC_A, X + 8);  // thread 3 creates a cell by a read
    EXPECT_EQ(findCell(X + 8)->write_epoch, (3u << 24) | CLOCK_NONE);
    EXPECT_EQ(findCell(X + 8)->read_epoch, threadRecord(3)->epoch);
    // The marker is ordered before everybody: a write after the read reports nothing.
    onPthreadJoin(0, 0x3000, 0);
    write(0, PC_B, X + 8);
    EXPECT_EQ(racing_counter, 0u);
    EXPECT_EQ(racesLog(), "");
}

TEST_F(ShadowMemoryTest, EachRaceKind)
{
    struct {
        const char* name;
        void (*accesses)(ShadowMemoryTest&);
        std::vector<std::string> kinds;
    } cases[] = {
        {"write then concurrent write",
         [](ShadowMemoryTest& t) {
             t.write(1, PC_A, X);
             t.write(2, PC_B, X);
         },
         {"write - write"}},
        {"write then concurrent read",
         [](ShadowMemoryTest& t) {
             t.write(1, PC_A, X);
             t.read(2, PC_B, X);
         },
         {"write - read"}},
        {"two concurrent reads, then a write ordered after one",
         [](ShadowMemoryTest& t) {
             t.read(1, PC_A, X);
             t.read(2, PC_B, X);
             onPthreadJoin(0, 0x1000, 0);
             t.write(0, PC_C, X);
         },
         {"read - write"}},
        {"read then concurrent write",
         [](ShadowMemoryTest& t) {
             t.read(1, PC_A, X);
             t.write(2, PC_B, X);
         },
         {"read - write"}},
        {"ordered write, read and write",
         [](ShadowMemoryTest& t) {
             t.write(1, PC_A, X);
             t.read(1, PC_B, X);
             onPthreadJoin(0, 0x1000, 0);
             t.write(0, PC_C, X);
             t.read(0, PC_C + 4, X);
         },
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.accesses(*this);
        EXPECT_EQ(reportedKinds(), c.kinds);
        EXPECT_EQ(racing_counter, c.kinds.size());
    }
}

TEST_F(ShadowMemoryTest, ReportedCellStaysSilent)
{
    write(1, PC_A, X);
    write(2, PC_B, X);  // write - write; the write standing as last read adds no read - write
    read(3, PC_C, X);   // concurrent with thread 2's write, but the cell was reported
    EXPECT_EQ(reportedKinds(), std::vector<std::string>{"write - write"});
    EXPECT_EQ(findCell(X)->reported, 1);
}

TEST_F(ShadowMemoryTest, InstructionReportedOnceAcrossCells)
{
    write(1, PC_A, X);
    write(1, PC_A, X + 1);
    write(2, PC_B, X);
    write(2, PC_B, X + 1);  // same instruction, other cell: filtered, yet the cell is marked
    EXPECT_EQ(reportedKinds().size(), 1u);
    EXPECT_EQ(racing_counter, 1u);
    EXPECT_EQ(findCell(X + 1)->reported, 1);
    write(3, PC_C, X + 1);
    EXPECT_EQ(racing_counter, 1u);
}

TEST_F(ShadowMemoryTest, OnlyTheFirstByteOfAnAccessCounts)
{
    write(1, PC_A, X);     // a 4-byte write at X
    read(2, PC_B, X + 1);  // a 1-byte read at X + 1 never meets it
    EXPECT_EQ(racing_counter, 0u);
    read(2, PC_C, X);
    EXPECT_EQ(racing_counter, 1u);
}

TEST_F(ShadowMemoryTest, SameEpochAccessesChangeNothing)
{
    const uint32_t E = threadRecord(1)->epoch;
    write(1, PC_A, X);
    MEM_STATE* cell = findCell(X);
    write(1, PC_B, X);
    EXPECT_EQ(cell->write_epoch, E);
    EXPECT_EQ(cell->read_epoch, (1u << 24) | CLOCK_NONE);
    read(1, PC_B, X);  // the marker is replaced by the read
    read(1, PC_C, X);
    EXPECT_EQ(cell->write_epoch, E);
    EXPECT_EQ(cell->read_epoch, E);
    EXPECT_EQ(cell->read_vc.load(), nullptr);
    EXPECT_EQ(cellsCreated(), 1u);
}

TEST_F(ShadowMemoryTest, SharedReadsAndTheirVectorLifetime)
{
    TH_STATE* t1 = threadRecord(1);
    TH_STATE* t2 = threadRecord(2);
    read(1, PC_A, X);
    write(1, PC_A, X);
    read(2, PC_B, X);  // write - read; the writer's epoch stands as a read, so the reads turn shared
    MEM_STATE* cell = findCell(X);
    ASSERT_EQ(cell->read_epoch, READ_SHARED);
    READ_ENTRY* read_vc = cell->read_vc;
    ASSERT_NE(read_vc, nullptr);
    EXPECT_EQ(readEntry(read_vc, 1), t1->epoch);
    const uint32_t t2_read = t2->epoch;
    EXPECT_EQ(readEntry(read_vc, 2), t2_read);
    EXPECT_EQ(readEntry(read_vc, 0), CLOCK_INIT);

    read(3, PC_C, X);  // a shared cell takes every new reader
    EXPECT_EQ(readEntry(read_vc, 3), threadRecord(3)->epoch);

    // A write turns the cell exclusive but keeps the vector; shared again, it reuses it.
    onPthreadJoin(0, 0x1000, 0);
    onPthreadJoin(0, 0x2000, 0);
    onPthreadJoin(0, 0x3000, 0);
    write(0, PC_A + 1, X);
    EXPECT_EQ(cell->read_epoch, threadRecord(0)->epoch);
    EXPECT_EQ(cell->read_vc.load(), read_vc);
    TH_STATE* t4 = createThread(0, 4, 0x4000);
    t4->epoch = advanceClock(t4->vc, 4);
    threadRecord(0)->epoch = advanceClock(threadRecord(0)->vc, 0);
    read(0, PC_B + 1, X);
    read(4, PC_C + 1, X);
    EXPECT_EQ(cell->read_epoch, READ_SHARED);
    EXPECT_EQ(cell->read_vc.load(), read_vc);
    EXPECT_EQ(readEntry(read_vc, 0), threadRecord(0)->epoch);
    EXPECT_EQ(readEntry(read_vc, 4), t4->epoch);
    EXPECT_EQ(readEntry(read_vc, 2), t2_read);  // the read from before the write is still there
}

TEST_F(ShadowMemoryTest, OrderedReadReplacesTheLastRead)
{
    read(1, PC_A, X);
    onPthreadJoin(0, 0x1000, 0);
    read(0, PC_B, X);
    EXPECT_EQ(findCell(X)->read_epoch, threadRecord(0)->epoch);
    EXPECT_EQ(findCell(X)->read_vc.load(), nullptr);
}

TEST_F(ShadowMemoryTest, EachSharedCellKeepsItsOwnLatestReads)
{
    constexpr ADDRINT CELLS = 3 * VECTORS_PER_BLOCK;
    for (ADDRINT ea = X; ea < X + CELLS; ++ea) {
        read(1, PC_A, ea);
        read(2, PC_A, ea);
    }
    TH_STATE* reader = threadRecord(1);
    const uint32_t first_epoch = reader->epoch;
    for (ADDRINT i = 0; i < CELLS; ++i) {
        reader->epoch = advanceClock(reader->vc, 1);
        read(1, PC_A, X + i);
    }
    for (ADDRINT i = 0; i < CELLS; ++i)
        for (THREADID t = 0; t < MAX_THREADS; ++t) {
            uint32_t expected = t == 1 ? first_epoch + 1 + i : t == 2 ? threadRecord(2)->epoch : CLOCK_INIT;
            ASSERT_EQ(readEntry(findCell(X + i)->read_vc, t), expected) << "cell " << i << ", thread " << t;
        }
}

TEST_F(ShadowMemoryTest, EveryByteHasACellOfItsOwn)
{
    constexpr ADDRINT BYTES = 4 * SHADOW_TABLE_SIZE;  // several tables, and enough cells to need huge chunks
    std::set<const MEM_STATE*> cells;
    for (ADDRINT ea = X; ea < X + BYTES; ++ea) {
        write(1, PC_A, ea);
        cells.insert(findCell(ea));
    }
    EXPECT_EQ(cells.size(), BYTES);
    EXPECT_EQ(cellsCreated(), BYTES);
    for (const MEM_STATE* cell : cells)
        ASSERT_EQ(cell->write_epoch, threadRecord(1)->epoch);
}

TEST_F(ShadowMemoryTest, RunningOutOfMemoryIsAFatalStop)
{
    auto exhaust = [this](ADDRINT stride) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        write(1, PC_A, X);
        rlimit no_more_memory = {};
        setrlimit(RLIMIT_AS, &no_more_memory);
        for (ADDRINT i = 1; i < SHADOW_TABLE_SIZE; ++i)
            write(1, PC_A, X + i * stride);
    };
    for (ADDRINT stride : {1u, SHADOW_TABLE_SIZE})  // for lack of a cell, for lack of a table
        EXPECT_EXIT(exhaust(stride), testing::ExitedWithCode(FATAL_EXIT_STATUS), "ran out of memory");
}

TEST_F(ShadowMemoryTest, RealThreadsShareCellsWithoutLostUpdates)
{
    // Threads 1 to 3 write the same 64 addresses with distinct instructions, all at once: every
    // cell is created once, and every report gets its own number.
    constexpr int ADDRESSES = 64;
    std::vector<std::thread> threads;
    for (THREADID t = 1; t <= 3; ++t)
        threads.emplace_back([this, t] {
            for (int round = 0; round < 50; ++round)
                for (ADDRINT i = 0; i < ADDRESSES; ++i) {
                    write(t, 0x08050000 + t * 0x1000 + i, X + i);
                    read(t, 0x08060000 + t * 0x1000 + i, X + i);
                }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(cellsCreated(), uint32_t(ADDRESSES));

    std::set<int> numbers;
    std::string log = racesLog();
    size_t blocks = 0;
    for (size_t at = log.find("  No: "); at != std::string::npos; at = log.find("  No: ", at + 1), ++blocks)
        numbers.insert(std::stoi(log.substr(at + 6)));
    EXPECT_EQ(blocks, racing_counter.load());
    EXPECT_EQ(numbers.size(), blocks);
    EXPECT_GE(blocks, 1u);
    EXPECT_LE(blocks, size_t(ADDRESSES));  // at most one per cell
}

}  // namespace
