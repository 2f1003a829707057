// The tandrel command and the tool's start-up: help, options, the workspace, and what passes through to the program.
#include "tests/instrumentation/detector_run.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

// Each test starts the command as a child process and checks its exit status, its output and the
// logs under ./workspace/. The paths in the tests are relative to the current directory, and the
// fixture's ScratchDirectory is constructed before each test body and destroyed after it.
class CommandTest : public testing::Test {
    ScratchDirectory directory;
};

TEST_F(CommandTest, HelpAndBadCommandLinesStartNoRun)
{
    struct CASE {
        const char* arguments;
        int status;
        const char* output;
    };
    const CASE cases[] = {
        {"-h", 0, "races.log"},
        {"--help -- " LOCKED_ACCOUNT, 0, "usage: tandrel [tool options] -- PROGRAM [ARGS...]"},
        {"", 2, "tandrel: no program given"},
        {LOCKED_ACCOUNT, 2, "tandrel: no program given"},
        {"--", 2, "tandrel: no program given"},
        {"-nonsense -- " LOCKED_ACCOUNT, 255,
         "-Workspace-Directory  [default ./workspace/]\n\tPlease specify a workspace dir/folder\n"},
        {"-Workspace-Directory a -Workspace-Directory b -- " LOCKED_ACCOUNT, 1,
         "-Workspace-Directory may be given once"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.arguments);
        DetectorRun run = runDetector(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_THAT(run.output, HasSubstr(c.output));
        // onFini appends a block to RESULT.log in every run it ends, so an empty summary shows
        // that none of these command lines got that far.
        EXPECT_EQ(run.summary, "");
    }
}

TEST_F(CommandTest, WorkspaceOptionIsAcceptedAndChangesNothing)
{
    fs::create_directory("other");
    // Repeating the option with the same directory is accepted, while the a and b case above ends
    // with status 1. The summary still comes from ./workspace/.
    DetectorRun run = runDetector("-Workspace-Directory other -Workspace-Directory other -- " LOCKED_ACCOUNT);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.summary, StartsWith("Running without previous data!\n"));
    EXPECT_TRUE(fs::is_empty("other"));
}

TEST_F(CommandTest, OnlyTheCommandMakesTheWorkspaceAndItStopsWithoutOne)
{
    // Started through the kit's launcher, the tool finds no directory, so onFini cannot open its
    // summary and prints the error.
    EXPECT_THAT(runCommand(KIT_LAUNCHER " -t " TANDREL_TOOL " -- " LOCKED_ACCOUNT).output,
                HasSubstr("Error...open file: RESULT.log"));
    EXPECT_FALSE(fs::exists("workspace"));

    std::ofstream("workspace") << "in the way";
    DetectorRun run = runDetector("-- " LOCKED_ACCOUNT);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.output, StartsWith("tandrel: cannot keep the results in ./workspace/: Not a directory;"));
}

TEST_F(CommandTest, ProgramKeepsItsArgumentsStreamsAndStatusThroughALinkToTheCommand)
{
    fs::create_symlink(TANDREL_COMMAND, "link");
    std::ofstream("input") << "from the input\n";
    // The -h stands after the --, so it reaches the program instead of printing the help. Status 3
    // is the program's own.
    CommandResult run = runCommand("./link -- " LIFECYCLE_PROGRAM " echo -h <input");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output, "-h from the input\n");
}

}  // namespace
