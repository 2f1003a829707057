// Tests of the routine parallel map file: loading at start-up, merging the threads' pairs, rewriting.
#include "tests/support/runtime_test_support.h"

#include "sampling/workspace.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

class WorkspaceTest : public RuntimeTest {
protected:
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call reads it.
    void writeMapFile(const std::string& text) { std::ofstream("workspace/mapOut.log") << text; }

    std::string mapFile() const
    {
        std::ifstream file("workspace/mapOut.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The records of the file in sorted order: the file's own order carries no meaning.
    std::vector<std::string> mapFileLines() const
    {
        std::istringstream text(mapFile());
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

TEST_F(WorkspaceTest, MissingFileMakesAFirstRun)
{
    initWorkspace();
    EXPECT_TRUE(first_run);
    EXPECT_TRUE(pairsOf(RTN_Rel).empty());

    // rmdir succeeds on an empty directory only, so this also shows that initWorkspace left no
    // file behind.
    ASSERT_EQ(rmdir("workspace"), 0);
    // Cleared so that the next call has to set it again, this time starting without the directory.
    first_run = false;
    initWorkspace();
    EXPECT_TRUE(first_run);
}

// Loading stops at the first record that does not parse and keeps those before it; a good record
// after a bad one, such as 8 9 1, is not loaded. In the 4x case the 4 is still a whole value, and
// x then breaks the next record. The identifier -5 wraps to 4294967296 - 5 = 4294967291.
TEST_F(WorkspaceTest, LoadsRecordsUpToTheFirstOneThatCannotBeReadWhole)
{
    const struct {
        const char* what;
        const char* text;
        Pairs loaded;
    } cases[] = {
        {"empty file", "", {}},
        {"no final newline", "3\t7\t4\n5\t6\t-2", {{{3, 7}, 4}, {{5, 6}, -2}}},
        {"spaces and line breaks", " \n3 7\n4\r\n5\v\f 6\t-2 9 9 0\n", {{{3, 7}, 4}, {{5, 6}, -2}, {{9, 9}, 0}}},
        {"first record of a key wins", "3\t7\t4\n3\t7\t9\n", {{{3, 7}, 4}}},
        {"key kept as written", "7\t3\t5\n", {{{7, 3}, 5}}},
        {"limits of the fields",
         "4294967295\t0\t-2147483648\n0\t1\t2147483647\n",
         {{{4294967295u, 0}, INT32_MIN}, {{0, 1}, INT32_MAX}}},
        // Standard extraction into an unsigned field takes a minus sign and wraps.
        {"negative identifier", "-5\t7\t1\n", {{{4294967291u, 7}, 1}}},
        {"a word in a field", "3\t7\t4\n5\tabc\t1\n8\t9\t1\n", {{{3, 7}, 4}}},
        {"a number ends where a digit does not follow", "3\t7\t4x\n8\t9\t1\n", {{{3, 7}, 4}}},
        {"identifier of 2^32", "3\t7\t4\n4294967296\t1\t1\n8\t9\t1\n", {{{3, 7}, 4}}},
        {"value beyond signed 32 bits", "3\t7\t4\n1\t2\t2147483648\n", {{{3, 7}, 4}}},
        {"two-field last record", "3\t7\t4\n5\t6", {{{3, 7}, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetRuntimeState();
        // Set to true so that each case shows the load clearing it. The file's existence is what
        // counts: even an empty one makes this a later run.
        first_run = true;
        writeMapFile(c.text);
        initWorkspace();
        EXPECT_FALSE(first_run);
        EXPECT_EQ(pairsOf(RTN_Rel), c.loaded);
    }
}

// Values of the same pair are added up: 2 + 2 + 11 = 15 from threads 0, 2 and 3. Thread 1's 50
// would make it 65, and its pair (5, 6) must not appear either.
TEST_F(WorkspaceTest, MergeAddsEveryThreadButThreadOne)
{
    startMainThread();
    for (THREADID t = 1; t <= 3; ++t)
        createThread(0, t, 0x1000 + t);
    threadRecord(0)->rtn_res = pairMap({{{4, 9}, 2}});
    threadRecord(1)->rtn_res = pairMap({{{4, 9}, 50}, {{5, 6}, 1}});
    threadRecord(2)->rtn_res = pairMap({{{4, 9}, 2}});
    threadRecord(3)->rtn_res = pairMap({{{4, 9}, 11}});
    thread_number = 5;  // a counted thread whose record is missing is skipped

    mergeRTNPairs();
    EXPECT_EQ(pairsOf(RTN_Res), (Pairs{{{4, 9}, 15}}));
    writeRTNParallelMap();
    EXPECT_EQ(mapFile(), "4\t9\t15\n");
}

TEST_F(WorkspaceTest, WrittenFileIsTabSeparatedAndReadsBackTheSame)
{
    // Three older records are on disk first, so the check also shows that writing replaces the
    // content instead of adding to it.
    writeMapFile("1\t1\t1\n2\t2\t2\n3\t3\t3\n");
    // A negative value, a zero pair and the largest identifiers cover the range that must survive
    // writing and reading.
    RTN_Res = pairMap({{{3, 7}, -2}, {{0, 0}, 0}, {{4294967295u, 4294967295u}, INT32_MAX}});
    writeRTNParallelMap();
    EXPECT_EQ(mapFileLines(), (std::vector<std::string>{"0\t0\t0", "3\t7\t-2", "4294967295\t4294967295\t2147483647"}));
    initWorkspace();
    EXPECT_EQ(pairsOf(RTN_Rel), pairsOf(RTN_Res));
}

TEST_F(WorkspaceTest, EmptyResultEmptiesTheFile)
{
    writeMapFile("3\t7\t4\n");
    // RTN_Res is empty here, so the old record must disappear rather than remain for the next run.
    writeRTNParallelMap();
    EXPECT_EQ(mapFile(), "");
    first_run = true;
    initWorkspace();
    // The emptied file still exists, so the next run counts as one with previous data although it
    // loads no pairs.
    EXPECT_FALSE(first_run);
    EXPECT_TRUE(pairsOf(RTN_Rel).empty());
}

}  // namespace
