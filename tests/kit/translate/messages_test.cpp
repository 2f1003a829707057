// What the translator itself reports: the cost of inserted calls, misuse by a tool, and code that it cannot run.
#include "tests/support/command.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace {

// The kit options stand before -t, so the launcher reads them itself, while -way belongs to the
// tool. An empty option string only adds a space.
CommandResult insert(const std::string& way, const std::string& kit_options = "")
{
    return runCommand(KIT_LAUNCHER " " + kit_options + " -t " INSERTION_TOOL " -way " + way + " -- " PROGRAM_STATE);
}

struct Statistics {
    // A count that was not parsed stays -1, which fails the checks for zero as well as those for
    // more than zero.
    long inlined = -1, gated = -1, full_saves = -1;
};

Statistics statisticsOf(const std::string& way)
{
    std::string output = insert(way, "-stats").output;
    Statistics counts;
    // The program's own output may come first, so parsing starts at the first "kit: ". The scan
    // stops at the first mismatch and leaves the later counts at -1.
    std::sscanf(output.substr(output.find("kit: ")).c_str(),
                "kit: %ld call sites inlined, %ld calls through a gate, %ld full state saves", &counts.inlined,
                &counts.gated, &counts.full_saves);
    return counts;
}

TEST(CallCost, CountingRoutineIsInlined)
{
    Statistics counts = statisticsOf("count");
    EXPECT_GT(counts.inlined, 0);
    EXPECT_EQ(counts.gated, 0);
    EXPECT_EQ(counts.full_saves, 0);
}

TEST(CallCost, OnlyLeavingTheToolSavesTheWholeState)
{
    Statistics inside = statisticsOf("call-inside-tool");
    // Calls through a gate must have happened, or the zero for full saves would prove nothing.
    EXPECT_GT(inside.gated, 0);
    EXPECT_EQ(inside.full_saves, 0);
    EXPECT_GT(statisticsOf("call-library").full_saves, 0);
}

TEST(CallInsertion, MisuseStopsWithAMessageNamingTheCall)
{
    // A list of pairs lets one way appear twice: the message for unknown-kind must hold both the
    // call's name and the tool's source file.
    const std::pair<const char*, const char*> cases[] = {
        {"then-alone", "INS_InsertThenCall"},    {"if-alone", "INS_InsertIfCall"},
        {"unknown-kind", "INS_InsertIfCall"},    {"unknown-kind", "insertion_tool.cpp:"},
        {"missing-operand", "INS_InsertIfCall"}, {"second-open", "RTN_Open"},
        {"not-open", "RTN_InsertCall"},          {"result-before", "RTN_InsertCall"},
    };
    for (auto [way, text] : cases) {
        CommandResult result = insert(way);
        EXPECT_EQ(result.status, 1) << way;
        EXPECT_TRUE(hasOneKitMessage(result, text)) << way << ": " << result.output;
    }
}

TEST(Translation, UntranslatableInstructionIsReportedWhenReached)
{
    CommandResult result = runCommand(KIT_LAUNCHER " -- " UNTRANSLATABLE);
    // The first line of output is taken as the address, and the kit's message must repeat that
    // text.
    std::string printed_address = result.output.substr(0, result.output.find('\n'));
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(hasOneKitMessage(result, printed_address)) << result.output;
    EXPECT_TRUE(hasOneKitMessage(result, "62 f1 7d 48 ef c0")) << result.output;
}

}  // namespace
