// The launcher end to end: a probe tool sees the program's images and exit code, and every
// start-up error gives one line and a non-zero status.
#include "tests/support/command.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

CommandResult launch(const std::string& arguments) { return runCommand(KIT_LAUNCHER " " + arguments); }

TEST(KitLauncher, ToolHelpEndsTheRunWithTheSummary)
{
    CommandResult run = launch(std::string("-t ") + PROBE_TOOL + " -h -- " + SAMPLE_PROGRAM);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("-label  [default probe]"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("P image"), std::string::npos);
}

TEST(KitLauncher, StartUpErrorsGiveOneLineAndFail)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"-t /no/such/tool.so -- " SAMPLE_PROGRAM, "kit: cannot load the tool /no/such/tool.so: "},
        {"-t " NO_MAIN_TOOL " -- " SAMPLE_PROGRAM, "kit: the tool " NO_MAIN_TOOL " has no main"},
        {"-t -- " SAMPLE_PROGRAM, "kit: no tool given"},
        {std::string("-t ") + PROBE_TOOL, "kit: no program given"},
    };
    for (const auto& [arguments, message] : cases) {
        CommandResult run = launch(arguments);
        EXPECT_EQ(run.status, 1) << arguments;
        EXPECT_EQ(run.output.rfind(message, 0), 0u) << arguments << "\n" << run.output;
    }
}

}  // namespace
