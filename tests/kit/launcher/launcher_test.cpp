// The launcher end to end: a probe tool sees the program's images and exit code, and every
// start-up error gives one line and a non-zero status.
#include "tests/support/command.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

namespace {

namespace fs = std::filesystem;

CommandResult launch(const std::string& arguments) { return runCommand(KIT_LAUNCHER " " + arguments); }

TEST(KitLauncher, ToolSeesItsOptionsTheImagesAndTheExitCode)
{
    CommandResult run = launch("-t " PROBE_TOOL " -label P -- " SAMPLE_PROGRAM " 5");
    EXPECT_EQ(run.status, 5);
    const std::regex expected("P image /.*/sample_program has main\n"
                              "P image /.*/ld-linux.so.2\n"
                              "P image /.*/libc.so.6\n"
                              "P fini 5\n");
    EXPECT_TRUE(std::regex_match(run.output, expected)) << run.output;
}

TEST(KitLauncher, WithoutAToolRunsAProgramFoundInPath)
{
    ScratchDirectory scratch;
    // This directory bears the program's name and comes earlier in PATH than the link, so a search
    // that takes the first matching name without asking whether it is a file that can run fails
    // here.
    fs::create_directories("decoy/program");
    fs::create_symlink(SAMPLE_PROGRAM, "program");
    // The final colon leaves an empty last entry in PATH, which stands for the current directory,
    // where the link lies.
    CommandResult run = runCommand("env PATH=/no/such:decoy: " KIT_LAUNCHER " -- program 3");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output, "");
}

TEST(KitLauncher, ToolHelpEndsTheRunWithTheSummary)
{
    for (const std::string program : {"", " -- " SAMPLE_PROGRAM}) {
        CommandResult run = launch("-t " PROBE_TOOL " -h" + program);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.output.find("-label  [default probe]"), std::string::npos) << run.output;
        // Without -label the tool's prefix is its default, probe, so this text would appear if the
        // tool had been told of an image. Its absence shows that the run ended before the program
        // was loaded, even when one was given.
        EXPECT_EQ(run.output.find("probe image"), std::string::npos);
    }
}

TEST(KitLauncher, StartUpErrorsGiveOneLineAndFail)
{
    // Each message is compared as a prefix, so the system's own reason after "tool.so: " may vary.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"-t /no/such/tool.so -- " SAMPLE_PROGRAM, "kit: cannot load the tool /no/such/tool.so: "},
        {"-t " NO_MAIN_TOOL " -- " SAMPLE_PROGRAM, "kit: the tool " NO_MAIN_TOOL " has no main"},
        {"-t -- " SAMPLE_PROGRAM, "kit: no tool given"},
        {"-x -- " SAMPLE_PROGRAM, "kit: unknown kit option -x"},
        {"-t " PROBE_TOOL, "kit: no program given"},
        {"--", "kit: no program given"},
        {"-- no_such_program", "kit: cannot find the program no_such_program in PATH"},
        {"-- /no/such/program", "kit: cannot find the program /no/such/program"},
        {"-- /", "kit: cannot run the program: / is not a readable and executable file"},
        {"-- /bin/true", "kit: cannot run the program: /bin/true is not a 32-bit x86 ELF file"},
    };
    for (const auto& [arguments, message] : cases) {
        CommandResult run = launch(arguments);
        EXPECT_EQ(run.status, 1) << arguments;
        EXPECT_EQ(run.output.rfind(message, 0), 0u) << arguments << "\n" << run.output;
        // The first line break must be the last character, which means exactly one line. For empty
        // output both sides would be npos and agree, so it is the prefix check above that catches
        // a silent failure.
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
    }
}

}  // namespace
