// Tests of the end of the run: the run summary block and the messages for files that do not open.
#include "tests/support/runtime_test_support.h"

#include "runtime/race_report.h"
#include "sampling/run_summary.h"
#include "sampling/sampler.h"
#include "sampling/workspace.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

// Plays whole runs against real files in the workspace directory and compares the summary log as
// exact text, with the elapsed time masked.
class RunSummaryTest : public RuntimeTest {
protected:
    std::string resultLog() const
    {
        std::ifstream file("workspace/RESULT.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The summary with every elapsed time, which differs from run to run, replaced by T.
    std::string maskedResultLog() const
    {
        // The character class also takes e, + and -, because a very short time may be printed with
        // an exponent, such as 1e-05.
        static const std::regex time("elapsed time in seconds: [0-9.e+-]+\n");
        return std::regex_replace(resultLog(), time, "elapsed time in seconds: T\n");
    }

    // A new process: fresh state, then start-up as the tool's main does it.
    void startRun()
    {
        // State is reset but the files stay, which is how a second run finds the first one's data.
        // The workspace is loaded before the main thread starts, because its record takes its
        // pairs from RTN_Rel.
        resetRuntimeState();
        initWorkspace();
        startMainThread();
        run_time_begin = processorTime();
    }
};

std::string block(const char* kind, const char* counts, const char* accesses)
{
    return std::string(kind) + "\nExecution done!\n\n-------------------------------------------------------\n" +
           counts + "elapsed time in seconds: T\n----------------------RTN---------------------------------\n" +
           " Memory accesses: " + accesses + "\n";
}

// The first run leaves a map file, which makes the second one a run with previous data; its block
// is added after the first.
TEST_F(RunSummaryTest, FirstAndSecondRunAppendOneBlockEach)
{
    startRun();
    createThread(0, 1, 0x1001);
    createThread(0, 2, 0x1002);
    tandrel(1, 3);
    // Thread 0 meets thread 1's routine 3 and records the new pair (3, 7) with value 1. This is
    // the record that the second run loads.
    tandrel(0, 7);
    write(0, 0x100, 0x8000);
    write(1, 0x200, 0x8000);  // races with thread 0's write
    threadRecord(1)->sampling = false;
    // Six unsampled accesses of thread 1 and two sampled ones of thread 0 give 8 in total, 2
    // sampled and a ratio of 0.25.
    for (int i = 0; i < 6; ++i)
        shouldSample(1);
    for (int i = 0; i < 2; ++i)
        shouldSample(0);
    // Joined threads still count in the summary: it reports 3 threads.
    onPthreadJoin(0, 0x1001, 0);
    onPthreadJoin(0, 0x1002, 0);
    onFini(0, nullptr);
    std::string first = block("Running without previous data!",
                              "shadow memory addresses: 1\n# of threads: 3\n# of racing locations: 1\n",
                              "8 sampled: 2 actual sampling race:0.25");
    EXPECT_EQ(maskedResultLog(), first);

    startRun();
    EXPECT_EQ(pairsOf(RTN_Rel), (Pairs{{{3, 7}, 1}}));
    // Without accesses the ratio is 0 divided by 0, which is printed as -nan.
    onFini(0, nullptr);
    EXPECT_EQ(maskedResultLog(),
              first + block("Running with previous data!",
                            "shadow memory addresses: 0\n# of threads: 1\n# of racing locations: 0\n",
                            "0 sampled: 0 actual sampling race:-nan"));
}

TEST_F(RunSummaryTest, AccessCountsGoBeyondThirtyTwoBits)
{
    startRun();
    createThread(0, 1, 0x1001);
    // Each counter fits in 32 bits but the sum does not: 2250000000 unsampled plus 2250000000
    // sampled is 4500000000, which would wrap to 205032704.
    threadRecord(0)->accesses[false] = 2000000000u;
    threadRecord(0)->accesses[true] = 1000000000u;
    threadRecord(1)->accesses[false] = 250000000u;
    threadRecord(1)->accesses[true] = 1250000000u;
    onFini(0, nullptr);
    EXPECT_NE(resultLog().find("\n Memory accesses: 4500000000 sampled: 2250000000 actual sampling race:0.5\n"),
              std::string::npos)
        << resultLog();
}

TEST_F(RunSummaryTest, ElapsedTimeIsProcessorTimeInSeconds)
{
    startRun();
    // processorTime counts in microseconds, so 2500000 of them are 2.5 seconds.
    run_time_begin = processorTime() - 2500000;  // as if the run had used 2.5 s of processor time
    usleep(300000);                              // sleeping uses none
    onFini(0, nullptr);
    std::smatch time;
    std::string log = resultLog();
    ASSERT_TRUE(std::regex_search(log, time, std::regex("elapsed time in seconds: ([0-9.]+)\n"))) << log;
    double seconds = std::stod(time[1]);
    EXPECT_GE(seconds, 2.5);
    // A wall clock would add the 0.3 seconds of sleep and give at least 2.8, so the bound of 2.7
    // tells the two clocks apart.
    EXPECT_LT(seconds, 2.7);
}

TEST_F(RunSummaryTest, FilesThatDoNotOpenAreToldOnStandardOutputAndTheRunGoesOn)
{
    startRun();
    createThread(0, 1, 0x1001);
    threadRecord(0)->rtn_res = pairMap({{{3, 7}, 1}});

    ASSERT_EQ(mkdir("workspace/mapOut.log", 0755), 0);  // cannot be opened as a file, not even by root
    testing::internal::CaptureStdout();
    // A map file that fails to open does not stop the summary, which is still written to
    // RESULT.log.
    onFini(0, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error...open file: mapOut.log\n");
    EXPECT_NE(maskedResultLog().find(" Memory accesses: 0 sampled: 0 actual sampling race:-nan\n"), std::string::npos);

    ASSERT_EQ(system("rm -rf workspace"), 0);
    // The first onFini already merged the pair. Without clearing it, the last check could not show
    // that the second call merged as well.
    RTN_Res = {};
    testing::internal::CaptureStdout();
    onFini(0, nullptr);
    // The order of the messages is the order of the work: the summary comes first, then the map
    // file.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error...open file: RESULT.log\nError...open file: mapOut.log\n");
    EXPECT_EQ(pairsOf(RTN_Res), (Pairs{{{3, 7}, 1}}));  // the merge still ran
    // The end of the run does not create the directory again.
    EXPECT_NE(access("workspace", F_OK), 0);
}

}  // namespace
