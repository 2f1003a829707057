// Source positions from DWARF line tables, and the empty answer where there are none.
#include "kit/kit.h"
#include "tests/kit/model/load_image.h"

#include <gtest/gtest.h>
#include <set>

namespace {

TEST(KitSourceLines, LinesOfAFixtureRoutine)
{
    PIN_InitSymbols();
    RTN add = RTN_FindByName(loadImage(SAMPLE_PROGRAM, 0x50000000), "sample_add");
    ASSERT_TRUE(RTN_Valid(add));
    std::set<INT32> lines;
    // Steps byte by byte, so addresses in the middle of an instruction must give a position too,
    // not only those where a line table row begins.
    for (ADDRINT address = RTN_Address(add); address < RTN_Address(add) + RTN_Size(add); ++address) {
        // Starts at -1 so that the 0 expected below can only come from the call.
        INT32 column = -1, line = 0;
        std::string file;
        PIN_LockClient();
        PIN_GetSourceLocation(address, &column, &line, &file);
        PIN_UnlockClient();
        EXPECT_EQ(file, FIXTURES "/sample_program.c");
        EXPECT_EQ(column, 0);
        lines.insert(line);
    }
    EXPECT_EQ(lines.count(8), 1u);  // "sample_counter += a"
    EXPECT_GE(*lines.begin(), 6);
    EXPECT_LE(*lines.rbegin(), 10);
}

TEST(KitSourceLines, FilesOfALibraryInBothDwarfVersions)
{
    PIN_InitSymbols();
    for (IMG img : {loadImage(DWARF4_LIBRARY, 0xf0000000), loadImage(DWARF5_LIBRARY, 0xf1000000)}) {
        // Returns file and line as one string. The column is not wanted here, and a null pointer
        // leaves it out.
        auto position = [img](const char* routine) {
            INT32 line = 0;
            std::string file;
            PIN_GetSourceLocation(RTN_Address(RTN_FindByName(img, routine)), nullptr, &line, &file);
            return file + ":" + std::to_string(line);
        };
        // DWARF 4 numbers the files of a line table from 1 and DWARF 5 from 0. Reading one by the
        // other's rule would name the wrong file, which a routine from the header and one from the
        // source bring to light.
        EXPECT_EQ(position("from_header"), FIXTURES "/header_first.h:1") << IMG_Name(img);
        EXPECT_EQ(position("from_source"), FIXTURES "/header_first.c:4") << IMG_Name(img);
    }
}

TEST(KitSourceLines, NoLineWhereNoTableCovers)
{
    PIN_InitSymbols();
    IMG libc = loadImage(GUEST_LIBC, 0x60000000);
    RTN malloc_routine = RTN_FindByName(libc, "malloc");
    ASSERT_TRUE(RTN_Valid(malloc_routine));
    IMG stripped = loadImage(STRIPPED_PROGRAM, 0x70000000);
    // Three ways to have no line: a library without a line table, a stripped program, and an
    // address below the images.
    for (ADDRINT address :
         {RTN_Address(malloc_routine), RTN_Address(RTN_FindByName(stripped, "sample_add")), ADDRINT(0x1000)}) {
        // Values that must be overwritten, so a call that returns without touching its outputs
        // fails.
        INT32 line = 99;
        std::string file = "stale";
        PIN_GetSourceLocation(address, nullptr, &line, &file);
        EXPECT_EQ(line, 0);
        EXPECT_EQ(file, "");
    }
}

}  // namespace
