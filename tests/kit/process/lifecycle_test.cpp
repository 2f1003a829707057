// What a tool sees of a process, from its first thread to each of its possible ends.
#include "tests/support/command.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

struct Case {
    const char* scenario;
    const char* tool_options;
    // The exit code, or the negated signal number if a signal ended the run.
    int status;
    std::string output;
};

CommandResult play(const std::string& scenario, const std::string& tool_options)
{
    return runCommand(KIT_LAUNCHER " -t " LIFECYCLE_TOOL " " + tool_options + " -- " SCENARIOS " " + scenario);
}

void check(std::initializer_list<Case> cases)
{
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.scenario);
        CommandResult result = play(expected.scenario, expected.tool_options);
        // Output and status are both compared with EXPECT, so a wrong output does not hide a wrong
        // status.
        EXPECT_EQ(result.output, expected.output);
        EXPECT_EQ(result.status, expected.status);
    }
}

const std::string one_thread = "thread 0\n";
const std::string three_threads = "thread 0\nthread 1\nthread 2\n";
// Built from the string above it. Within one file globals are initialized in the order of their
// definitions, so it has to stay below three_threads.
const std::string four_threads = three_threads + "thread 3\n";

TEST(Lifecycle, ThreadsAreNumberedInStartOrder)
{
    // The expected text is exact and so fixes the order as well: each new thread takes the next
    // number, even though the threads run one after another.
    check({{"threadsInSequence", "", 0,
            "thread 0\nthread 1\nmarker 1 in thread 1\nthread 2\nmarker 1 in thread 2\n"
            "thread 3\nmarker 1 in thread 3\nfini 0\n"}});
}

TEST(Lifecycle, ImagesAreShownInLoadOrder)
{
    check({{"loadLibrary", "-images", 0,
            "image scenarios\nimage ld-linux.so.2\nthread 0\nimage libc.so.6\nimage libm.so.6\nfini 0\n"}});
}

TEST(Lifecycle, FiniRunsOnceWhateverOtherThreadsDo)
{
    check({
        {"exitAmongThreads", "", 3, three_threads + "fini 3\n"},
        {"exitFromThread", "", 3, four_threads + "fini 3\n"},
        {"endAsLastThread", "", 3, one_thread + "fini 3\n"},
        {"exitWhileMarkerBlocks", "-at-marker block", 3, "thread 0\nthread 1\nmarker 1 in thread 1\nfini 3\n"},
    });
}

TEST(Lifecycle, FatalSignalRunsFiniAndEndsTheKit)
{
    // The tool's fini gets 128 plus the signal number, as a shell would report it: SIGINT is 2 and
    // gives 130, SIGSEGV is 11 and gives 139. The launcher itself must still end by the signal,
    // hence the negative status.
    check({
        {"interrupt", "", -SIGINT, three_threads + "fini 130\n"},
        {"crash", "", -SIGSEGV, three_threads + "fini 139\n"},
        {"crashWithSignalBlocked", "", -SIGSEGV, one_thread + "fini 139\n"},
        {"crashWithoutStack", "", -SIGSEGV, one_thread + "fini 139\n"},
        {"abort", "", -SIGABRT, one_thread + "fini 134\n"},
        {"breakPipe", "", -SIGPIPE, one_thread + "fini 141\n"},
    });
}

TEST(Lifecycle, ToolEndsTheProcessWithoutFiniOrDestructors)
{
    // The output stops at the marker: no fini line follows, and the status is the tool's 9.
    check({{"markAmongThreads", "-at-marker exit", 9, four_threads + "marker 1 in thread 3\n"}});
}

TEST(Lifecycle, HandlerWaitsForTheAnalysisRoutine)
{
    CommandResult result = play("markWithHandler", "-at-marker signal");
    // The signal comes while the routine for marker 1 is running. Marker 2 is the handler's, and
    // it may appear only after the line that ends the routine.
    EXPECT_EQ(result.output,
              one_thread + "marker 1 in thread 0\nanalysis routine ends\nmarker 2 in thread 0\nfini 0\n");
}

TEST(Lifecycle, OnlyTheChildOfALoneThreadKeepsTheTool)
{
    // The child contributes marker 2 and fini 5, the parent fini 0. For forkAmongThreads, where
    // other threads are alive at the fork, just the child's lines are missing below.
    const std::string watched_child = "marker 1 in thread 0\nmarker 2 in thread 0\nfini 5\nfini 0\n";
    check({
        {"forkAlone", "", 0, one_thread + watched_child},
        {"forkAfterThreads", "", 0, "thread 0\nthread 1\nmarker 1 in thread 1\n" + watched_child},
        {"forkAmongThreads", "", 0, three_threads + "marker 1 in thread 0\nfini 0\n"},
        {"runCommand", "", 3, one_thread + "fini 3\n"},
    });
}

TEST(Lifecycle, ExecKeepsTheToolsOutputAndDropsTheTool)
{
    CommandResult result = play("execute", "");
    EXPECT_EQ(result.status, 0);
    // Only the beginning is fixed, since the new program may write text of its own. The lines from
    // before the exec must be there, so they cannot be left in a buffer that the exec discards.
    EXPECT_EQ(result.output.find(one_thread + "marker 1 in thread 0\n"), 0u) << result.output;
    // A tool that was still attached would report further threads under the next number.
    EXPECT_EQ(result.output.find("thread 1"), std::string::npos) << result.output;
}

TEST(Lifecycle, FaultInsideTheToolIsReported)
{
    CommandResult result = play("markAmongThreads", "-at-marker crash");
    EXPECT_NE(result.status, 0);
    EXPECT_TRUE(hasOneKitMessage(result, "tool")) << result.output;
}

}  // namespace
