// The launcher end to end: a probe tool sees the program's images and exit code, and every
// start-up error gives one line and a non-zero status.
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Launch {
    int status;           // exit status, or -1 when the launcher did not exit
    std::string output;   // standard output and error together
};

// Runs the launcher through the shell and collects both output streams in one string. The
// arguments are not quoted, so the shell splits them at spaces.
Launch launch(const std::string& arguments)
{
    std::string command = std::string(KIT_LAUNCHER) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    Launch run{-1, ""};
    char buffer[4096];
    // Everything is read before pclose waits, since a launcher that fills the pipe would otherwise
    // never end. If popen failed, the loop is skipped and the status stays -1.
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.output.append(buffer, n);
    int status = pipe ? pclose(pipe) : -1;
    // An exit status has a meaning only after a normal exit.
    if (status != -1 && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

std::string writeFile(const std::string& name, const std::string& text, mode_t mode)
{
    std::string path = testing::TempDir() + name;
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before anyone opens it.
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
}

TEST(KitLauncher, ProbeToolSeesTheProgramImagesAndExitCode)
{
    // With 7 the sample program computes 14 - 7 and exits with 7, a status that no start-up error
    // gives.
    Launch run = launch(std::string("-t ") + KIT_PROBE_TOOL + " -label P -- " + KIT_SAMPLE_PROGRAM + " 7");
    EXPECT_EQ(run.status, 7) << run.output;
    // Comparing the whole output also fixes the order of the images and rules out further lines.
    EXPECT_EQ(run.output, std::string("P image ") + KIT_SAMPLE_PROGRAM + " has main\n"
                          "P image /lib/ld-linux.so.2\n"
                          "P image /lib/i386-linux-gnu/libc.so.6\n"
                          "P fini 7\n");
}

TEST(KitLauncher, ToolHelpEndsTheRunWithTheSummary)
{
    Launch run = launch(std::string("-t ") + KIT_PROBE_TOOL + " -h -- " + KIT_SAMPLE_PROGRAM);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("-label  [default probe]"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("P image"), std::string::npos);
}

TEST(KitLauncher, StartUpErrorsGiveOneLineAndFail)
{
    // The file is made executable so that only its content can be the reason for the refusal.
    std::string text = writeFile("kit_not_elf", "#!/bin/sh\nexit 0\n", 0755);
    std::string not_executable = testing::TempDir() + "kit_not_executable";
    std::ifstream source(KIT_SAMPLE_PROGRAM, std::ios::binary);
    // This is the opposite case: the content of a valid program, with just the execute permission
    // taken away.
    std::ofstream(not_executable, std::ios::binary) << source.rdbuf();
    chmod(not_executable.c_str(), 0644);
    const std::string probe = std::string("-t ") + KIT_PROBE_TOOL + " -- ";

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"-t /no/such/tool.so -- " KIT_SAMPLE_PROGRAM, "kit: cannot load the tool /no/such/tool.so: "},
        {"-t " KIT_NO_MAIN_TOOL " -- " KIT_SAMPLE_PROGRAM, "kit: the tool " KIT_NO_MAIN_TOOL " has no main"},
        {probe + text, "kit: cannot run the program: " + text + " is not an ELF file"},
        {probe + "/bin/true", "kit: cannot run the program: /bin/true is not a 32-bit x86 ELF file"},
        {probe + not_executable, "kit: cannot run the program: " + not_executable + " is not executable"},
        {probe + "/no/such/program", "kit: cannot find the program /no/such/program"},
        {"-- " KIT_SAMPLE_PROGRAM, "kit: no tool given"},
        {std::string("-t ") + KIT_PROBE_TOOL, "kit: no program given"},
    };
    for (const auto& [arguments, message] : cases) {
        Launch run = launch(arguments);
        EXPECT_EQ(run.status, 1) << arguments;
        // rfind from position 0 tests for a prefix. The text after it is left open, as in the
        // first case, where the message goes on after the colon with the reason.
        EXPECT_EQ(run.output.rfind(message, 0), 0u) << arguments << "\n" << run.output;
    }
}

}
