// The whole detector on 32-bit programs. The fixtures force the order of their accesses with semaphores, which the
// detector does not see, so each run has exactly one right result.
#include "tests/instrumentation/detector_run.h"

#include "runtime/fatal.h"
#include "runtime/race_report.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using testing::ContainsRegex;
using testing::HasSubstr;

// Each test runs a fixture program under the detector and compares the exit status, the program's
// output, races.log and the counters in RESULT.log with what that scenario must give. Most go
// through firstRun, which starts without a map file; the map file test adds a second run in the
// same workspace to see the first one's data take effect. The last test starts the kit's launcher
// directly to read its statistics.
class DetectorTest : public testing::Test {
    ScratchDirectory directory;
};

// Without a map file every pair is new and sampling stays on, so a race cannot be missed through
// an unsampled access. A second run that should see the first one's map file must call runDetector
// instead.
DetectorRun firstRun(const std::string& program)
{
    fs::remove_all("workspace");
    return runDetector("-- " + program);
}

// The report of the access that a fixture has announced with RACING_MOV.
std::string expectedReport(const std::string& announcement, const char* kind, const std::string& image)
{
    // The announcement holds the address, line, routine, offset and file in that order. The file
    // comes last and is read to the end of the line, so it may contain spaces; std::ws drops the
    // separator before it.
    std::istringstream fields(announcement);
    ADDRINT address = 0;
    uint32_t line = 0, offset = 0;
    std::string routine, file;
    fields >> address >> line >> routine >> offset >> std::ws;
    std::getline(fields, file);
    // canonical turns a relative path, such as that of the copied program, into the absolute one
    // that the report must show.
    return formatRaceBlock(kind, address, 1, file, line, fs::canonical(image), routine, offset);
}

TEST_F(DetectorTest, RaceIsReportedWithItsKindAndPlace)
{
    // A path that holds the loader's "ld-" twice.
    const std::string copy = "cmake-build-debug/hello-world-2";
    // If the copy were mistaken for the loader, its image would be ignored and its race would not
    // be reported.
    fs::create_directory("cmake-build-debug");
    fs::copy_file(RACY_PROGRAM, copy);

    struct CASE {
        std::string command;
        const char* kind;
        std::string image;
    };
    // The image is the one that contains the racing access: the plugin in the plugin case, not the
    // program that loads it.
    const CASE cases[] = {
        {RACY_PROGRAM " write-write", "write - write", RACY_PROGRAM},
        {RACY_PROGRAM " read-write", "read - write", RACY_PROGRAM},
        {RACY_PROGRAM " write-read", "write - read", RACY_PROGRAM},
        {RACY_PROGRAM " different-locks", "write - write", RACY_PROGRAM},
        {RACY_PROGRAM " plugin " RACY_PLUGIN, "write - write", RACY_PLUGIN},
        {copy + " write-write", "write - write", copy},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.command);
        DetectorRun run = firstRun(c.command);
        EXPECT_EQ(run.status, 0);
        // The whole file is compared, so a second block or a stray line fails the test too.
        EXPECT_EQ(run.races, expectedReport(run.output, c.kind, c.image));
        EXPECT_EQ(numberAfter(run.summary, "racing locations:"), 1u);
    }
}

TEST_F(DetectorTest, RaceOfAStrippedProgramIsPlacedInItsSection)
{
    DetectorRun run = firstRun(RACY_STRIPPED " write-read");
    EXPECT_THAT(run.races, ContainsRegex("write - read.*File:\t : 0\n[^\t]*racy_stripped\t\\.text\t[1-9]"));
    EXPECT_EQ(numberAfter(run.summary, "racing locations:"), 1u);
}

TEST_F(DetectorTest, RacyExampleIsReportedWhateverItsSchedule)
{
    EXPECT_THAT(firstRun(RACY_ACCOUNT).races, ContainsRegex("examples/racy_account.c : 1[12]\n.*\tdeposit\t"));
}

TEST_F(DetectorTest, OrderedAndUnwatchedAccessesAreNotReported)
{
    struct CASE {
        const char* command;
        uint64_t threads;
        const char* output = "";
    };
    const CASE cases[] = {
        {ORDERED_PROGRAM " mutex", 2},
        {ORDERED_PROGRAM " robust-mutex", 2},
        {ORDERED_PROGRAM " spin-lock", 2, "Create a new Lock shadow.\n"},
        {ORDERED_PROGRAM " read-write-lock", 2},
        {ORDERED_PROGRAM " condition", 2},
        {ORDERED_PROGRAM " condition-timeout", 2},
        {ORDERED_PROGRAM " barrier", 2},
        {ORDERED_PROGRAM " thread-local", 2},
        {LIFECYCLE_PROGRAM " create-join", 2},
        {LIFECYCLE_PROGRAM " join-main", 2},
        {LIFECYCLE_PROGRAM " failed-create", 3},
        {LIFECYCLE_PROGRAM " nested-creations", 31},
        {STD_THREAD_PROGRAM, 5, "4000\n"},
        {LOCKED_ACCOUNT, 3, "balance: 2000\n"},
        {RACY_PROGRAM " unwatched", 2},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.command);
        DetectorRun run = firstRun(c.command);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.races, "");
        EXPECT_EQ(numberAfter(run.summary, "threads:"), c.threads);
        EXPECT_GT(numberAfter(run.summary, "accesses:"), 0u);
        // On a first run every access is sampled. A new pair turns sampling on and is stored as 1;
        // when met again it gives (1 + 1) mod 100 = 2, which is within the threshold of 10.
        EXPECT_EQ(numberAfter(run.summary, "sampled:"), numberAfter(run.summary, "accesses:"));
    }
}

TEST_F(DetectorTest, RunThatEndsWhileThreadsAreBusyKeepsItsStatusAndSummary)
{
    // A negative status stands for the signal that ended the program, so -SIGINT means it died of
    // the interrupt.
    const std::pair<std::string, int> cases[] = {{"exit-while-busy", 5}, {"interrupt-while-busy", -SIGINT}};
    for (const auto& [scenario, status] : cases) {
        SCOPED_TRACE(scenario);
        DetectorRun run = firstRun(LIFECYCLE_PROGRAM " " + scenario);
        EXPECT_EQ(run.status, status);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.races, "");
        // The busy threads make the number of accesses vary, so only its presence in a written
        // summary is checked.
        EXPECT_GT(numberAfter(run.summary, "accesses:"), 0u);
    }
}

TEST_F(DetectorTest, ThreadLimitStopsTheRunWhileOtherThreadsAreBusy)
{
    DetectorRun run = firstRun(LIFECYCLE_PROGRAM " too-many-threads");
    EXPECT_EQ(run.status, FATAL_EXIT_STATUS);
    EXPECT_THAT(run.output, HasSubstr("past the limit of 32 threads"));
}

TEST_F(DetectorTest, MapFileOfOneRunSteersTheSamplingOfTheNext)
{
    const std::string races = firstRun(RACY_PROGRAM " write-write").races;
    ASSERT_NE(races, "");

    // Age the first run's pairs to a value that turns sampling off.
    std::istringstream pairs(readFile("workspace/mapOut.log"));
    // Opening the file for writing empties it, so its old content must already be in memory, as it
    // is in pairs.
    std::ofstream aged("workspace/mapOut.log");
    for (int first, second, value; pairs >> first >> second >> value;)
        aged << first << '\t' << second << "\t50\n";
    // Closing writes out the buffered lines, which the next run has to find in the file.
    aged.close();

    DetectorRun run = runDetector("-- " RACY_PROGRAM " write-write");
    EXPECT_THAT(run.summary, ContainsRegex("^Running without previous data!.*Running with previous data!"));
    // A stored 50 gives (50 + 1) mod 100 = 51, above the threshold of 10, so accesses made while
    // such a pair decides are counted but not sampled.
    EXPECT_LT(numberAfter(run.summary, "sampled:"), numberAfter(run.summary, "accesses:"));
    EXPECT_EQ(run.races, races);
    // The remainder 51, not the 50 read, is recorded for the pair and written back, so values
    // advance from run to run.
    EXPECT_THAT(readFile("workspace/mapOut.log"), HasSubstr("\t51\n"));
}

// Counts, not times. The fixture makes some 40 million accesses, 400000 routine entries and 80000 lock operations:
// only the last two may cost a gate, and none of them the whole state.
TEST_F(DetectorTest, CommonEventsStayOnTheKitsFastPaths)
{
    // The launcher does not make the directory, and without it there would be no RESULT.log to
    // read the access count from.
    fs::create_directory("workspace");
    CommandResult run = runCommand(KIT_LAUNCHER " -stats -t " TANDREL_TOOL " -- " BUSY_PROGRAM);
    ASSERT_EQ(run.status, 0) << run.output;
    uint64_t accesses = numberAfter(readFile("workspace/RESULT.log"), "sampled:");
    uint64_t gate_calls = numberAfter(run.output, "inlined,");
    uint64_t full_saves = numberAfter(run.output, "gate,");
    // A twentieth of 40 million is 2 million, well above the 480000 routine entries and lock
    // operations together. One gate per access would exceed it twentyfold.
    EXPECT_LT(gate_calls, accesses / 20);
    EXPECT_LT(full_saves, gate_calls / 100);
}

}  // namespace
