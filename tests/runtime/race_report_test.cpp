// The race report: the block text, numbering, the per-instruction filter and a missing workspace.
#include "tests/support/runtime_test_support.h"

#include "runtime/race_report.h"

#include <fstream>
#include <unistd.h>

namespace {

using RaceReportTest = RuntimeTest;

// Without a routine the file name is empty, the line is 0, and the last line has just two tabs
// before the offset.
const char UNKNOWN_ROUTINE_BLOCK[] = "------------ write - read @ 0xFF-----------------\n"
                                     "  No: 1\n"
                                     "\t\tVar:\tNot available.\n"
                                     "\t\tFile:\t : 0\n"
                                     "\t\t0\n"
                                     "+++++++++++++++++++++++++++++++++++++++++++++++++\n";

TEST_F(RaceReportTest, BlockForAnAddressWithoutRoutineOrLines)
{
    // The first argument is the instruction, the second the data address, so 255 appears in the
    // heading as 0xFF.
    reportRace(0x08048123, 255, "write - read");
    EXPECT_EQ(racesLog(), UNKNOWN_ROUTINE_BLOCK);
}

TEST_F(RaceReportTest, BlockWithSourceAndRoutine)
{
    // The data address is printed in hexadecimal but the offset in decimal, so 0x1B becomes 27.
    EXPECT_EQ(formatRaceBlock("read - write", 0x0804A01C, 12, "/src/app/main.c", 42, "/usr/bin/app", "worker", 0x1B),
              "------------ read - write @ 0x804A01C-----------------\n"
              "  No: 12\n"
              "\t\tVar:\tNot available.\n"
              "\t\tFile:\t/src/app/main.c : 42\n"
              "/usr/bin/app\tworker\t27\n"
              "+++++++++++++++++++++++++++++++++++++++++++++++++\n");
    EXPECT_NE(formatRaceBlock("write - write", 0, 1, "", 0, "img", "start", 0).find("img\tstart\t0\n"),
              std::string::npos);
}

TEST_F(RaceReportTest, NumbersStartAtOneAfterEarlierRuns)
{
    {
        // The inner scope closes the stream, so the earlier text is in the file before the first
        // report.
        std::ofstream earlier("workspace/races.log");
        earlier << "earlier run\n";
    }
    // The filter goes by instruction alone. The second report is dropped although its data address
    // differs, and the third therefore gets number 2.
    reportRace(0x100, 0x2000, "write - write");
    reportRace(0x100, 0x3000, "write - write");  // same instruction: dropped, not counted
    reportRace(0x104, 0x3000, "read - write");
    std::string log = racesLog();
    // A match at position 0 shows that the old text was kept and the new block follows it.
    EXPECT_EQ(log.rfind("earlier run\n------------ write - write @ 0x2000---", 0), 0u);
    EXPECT_NE(log.find("  No: 1\n"), std::string::npos);
    EXPECT_NE(log.find("------------ read - write @ 0x3000-----------------\n  No: 2\n"), std::string::npos);
    EXPECT_EQ(log.find("No: 3"), std::string::npos);
    EXPECT_EQ(racing_counter, 2u);
    EXPECT_EQ(race_filter_pc.at(0x100), 'f');
}

TEST_F(RaceReportTest, MissingWorkspaceCountsAndWarnsOnce)
{
    // rmdir succeeds only on an empty directory, so this also shows that no log exists yet.
    ASSERT_EQ(rmdir("workspace"), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Two different instructions are used, since the filter would drop a repeated one. Both must
    // count, yet only one warning may appear.
    reportRace(0x100, 0x2000, "write - write");
    reportRace(0x104, 0x2004, "write - write");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(racing_counter, 2u);
    // The report must not create the directory by itself.
    EXPECT_EQ(access("workspace", F_OK), -1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("./workspace/races.log"), std::string::npos) << err;

    // Once the directory is there again, reports reach the file.
    ASSERT_EQ(mkdir("workspace", 0755), 0);
    // The two reports that could not be written keep their numbers, so this one is 3.
    reportRace(0x108, 0x2008, "read - write");
    EXPECT_NE(racesLog().find("  No: 3\n"), std::string::npos);
}

}  // namespace
