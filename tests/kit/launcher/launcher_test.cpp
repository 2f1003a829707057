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

std::string writeFile(const std::string& name, const std::string& text, mode_t mode)
{
    std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
}

TEST(KitLauncher, ToolHelpEndsTheRunWithTheSummary)
{
    CommandResult run = launch(std::string("-t ") + PROBE_TOOL + " -h -- " + SAMPLE_PROGRAM);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("-label  [default probe]"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("P image"), std::string::npos);
}

TEST(KitLauncher, StartUpErrorsGiveOneLineAndFail)
{
    std::string text = writeFile("kit_not_elf", "#!/bin/sh\nexit 0\n", 0755);
    std::string not_executable = testing::TempDir() + "kit_not_executable";
    std::ifstream source(SAMPLE_PROGRAM, std::ios::binary);
    std::ofstream(not_executable, std::ios::binary) << source.rdbuf();
    chmod(not_executable.c_str(), 0644);
    const std::string probe = std::string("-t ") + PROBE_TOOL + " -- ";

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"-t /no/such/tool.so -- " SAMPLE_PROGRAM, "kit: cannot load the tool /no/such/tool.so: "},
        {"-t " NO_MAIN_TOOL " -- " SAMPLE_PROGRAM, "kit: the tool " NO_MAIN_TOOL " has no main"},
        {probe + text, "kit: cannot run the program: " + text + " is not an ELF file"},
        {probe + "/bin/true", "kit: cannot run the program: /bin/true is not a 32-bit x86 ELF file"},
        {probe + not_executable, "kit: cannot run the program: " + not_executable + " is not executable"},
        {probe + "/no/such/program", "kit: cannot find the program /no/such/program"},
        {"-- " SAMPLE_PROGRAM, "kit: no tool given"},
        {std::string("-t ") + PROBE_TOOL, "kit: no program given"},
    };
    for (const auto& [arguments, message] : cases) {
        CommandResult run = launch(arguments);
        EXPECT_EQ(run.status, 1) << arguments;
        EXPECT_EQ(run.output.rfind(message, 0), 0u) << arguments << "\n" << run.output;
    }
}

}  // namespace
