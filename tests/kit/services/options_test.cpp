// Option parsing: KNOBs of each kind, the help switch, command-line errors and write-once mode.
#include "kit/kit.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

KNOB<std::string> workspace(KNOB_MODE_WRITEONCE, "pintool", "Workspace-Directory", "./workspace/",
                            "Please specify a workspace dir/folder");
KNOB<UINT32> count(KNOB_MODE_OVERWRITE, "pintool", "count", "1", "How many");
KNOB<bool> verbose(KNOB_MODE_OVERWRITE, "pintool", "verbose", "0", "Talk more");

bool init(std::vector<const char*> options)
{
    // PIN_Init takes arguments in the manner of main, where the first is the name of the tool and
    // not an option.
    options.insert(options.begin(), "tool.so");
    // True means that the options were not accepted and usage should be shown, so the tests expect
    // false for a good command line.
    return PIN_Init(int(options.size()), const_cast<char**>(options.data()));
}

TEST(KitOptions, ValuesAndDefaults)
{
    // 0x10 is read as hexadecimal and gives 16. The switch verbose stands last without a value,
    // which means true.
    ASSERT_FALSE(init({"-Workspace-Directory", "/tmp/elsewhere", "-count", "3", "-count", "0x10", "-verbose"}));
    EXPECT_EQ(workspace.Value(), "/tmp/elsewhere");
    EXPECT_EQ(count.Value(), 16u);  // overwrite: the last value wins
    EXPECT_TRUE(verbose.Value());

    // Each call starts again from the defaults: the values set by the call above must not survive
    // for options that are not given here. A switch also accepts an explicit value.
    ASSERT_FALSE(init({"-verbose", "0"}));
    EXPECT_EQ(workspace.Value(), "./workspace/");
    EXPECT_EQ(count.Value(), 1u);
    EXPECT_FALSE(verbose.Value());
}

TEST(KitOptions, HelpAndCommandLineErrorsAskForUsage)
{
    // After the two help switches come an unknown option, a word without its dash, an option
    // without its value, a negative number for an unsigned option and text that is no number.
    const std::vector<std::vector<const char*>> cases = {
        {"-h"},           {"-help"},          {"-nope"}, {"Workspace-Directory", "x"}, {"-Workspace-Directory"},
        {"-count", "-3"}, {"-count", "many"},
    };
    for (const auto& options : cases) {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(init(options)) << options[0];
        std::string errors = testing::internal::GetCapturedStderr();
        // Help is a request and not an error, so only the other cases must name the offending
        // option.
        if (std::string(options[0]) != "-h" && std::string(options[0]) != "-help") {
            EXPECT_NE(errors.find(options[0]), std::string::npos) << errors;
        }
    }
}

TEST(KitOptions, WriteOnceAcceptsOnlyTheSameValueAgain)
{
    // Write-once applies within one command line, and repeating the same value there is harmless.
    EXPECT_FALSE(init({"-Workspace-Directory", "a", "-Workspace-Directory", "a"}));
    EXPECT_EQ(workspace.Value(), "a");
    // A conflicting value ends the process instead of returning true, so this runs in a child. The
    // message must show both values, the earlier one first.
    EXPECT_EXIT(init({"-Workspace-Directory", "a", "-Workspace-Directory", "b"}), testing::ExitedWithCode(1),
                "kit: option -Workspace-Directory .*\"a\".*\"b\"");
}

TEST(KitOptions, SummaryListsEveryOptionWithDefaultAndPurpose)
{
    std::string summary = KNOB_BASE::StringKnobSummary();
    EXPECT_NE(summary.find("-Workspace-Directory  [default ./workspace/]\n\t"
                           "Please specify a workspace dir/folder\n"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("-count  [default 1]\n\tHow many"), std::string::npos);
    // The help switch is listed too, although no KNOB above declares it.
    EXPECT_NE(summary.find("-h  [default 0]"), std::string::npos);
}

}  // namespace
