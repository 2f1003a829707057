// The program model read from image files: a fixture program, its stripped copy and the i386 C
// library, each placed at a bias of its own.
#include "kit/kit.h"
#include "tests/kit/model/load_image.h"
#include "tests/support/command.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <vector>

namespace {

const char libc_path[] = GUEST_LIBC;

// The images of this file, each read once.
IMG sample()
{
    // The static makes the first call add the image and later calls return the same handle.
    // Calling loadImage in each test would instead add the same file to the shared program model
    // again and again. A new image needs a bias that keeps it clear of the others, or a lookup by
    // address becomes ambiguous.
    static IMG img = loadImage(SAMPLE_PROGRAM, 0x10000000);
    return img;
}
IMG stripped()
{
    static IMG img = loadImage(STRIPPED_PROGRAM, 0x20000000);
    return img;
}
IMG libc()
{
    static IMG img = loadImage(libc_path, 0x30000000);
    return img;
}

// Collects an image's routines section by section, in the model's own order, and checks on the way
// that each section leads back to its image.
std::vector<RTN> walk(IMG img)
{
    std::vector<RTN> all;
    for (SEC sec = IMG_SecHead(img); SEC_Valid(sec); sec = SEC_Next(sec)) {
        EXPECT_EQ(SEC_Img(sec), img);
        for (RTN rtn = SEC_RtnHead(sec); RTN_Valid(rtn); rtn = RTN_Next(rtn))
            all.push_back(rtn);
    }
    return all;
}

TEST(KitProgramModel, FixtureImageSectionsAndRoutines)
{
    IMG img = sample();
    // The name is the resolved path, so the expected one has its links and relative parts resolved
    // too.
    EXPECT_EQ(IMG_Name(img), std::filesystem::canonical(SAMPLE_PROGRAM));
    EXPECT_EQ(IMG_LoadOffset(img), 0x10000000u);
    RTN add = RTN_FindByName(img, "sample_add");
    ASSERT_TRUE(RTN_Valid(add));
    EXPECT_EQ(RTN_Name(add), "sample_add");
    EXPECT_EQ(SEC_Name(RTN_Sec(add)), ".text");
    EXPECT_GE(RTN_Address(add), SEC_Address(RTN_Sec(add)));
    EXPECT_GT(RTN_Size(add), 0u);
    EXPECT_EQ(RTN_FindByName(img, "sample_add_alias"), add);         // an alias names the same routine
    EXPECT_TRUE(RTN_Valid(RTN_FindByName(img, "sample_twice")));     // static functions too
    EXPECT_FALSE(RTN_Valid(RTN_FindByName(img, "sample_counter")));  // data is no routine
    EXPECT_FALSE(RTN_Valid(RTN_FindByName(img, "no_such_routine")));

    std::vector<std::string> names;
    for (SEC sec = IMG_SecHead(img); SEC_Valid(sec); sec = SEC_Next(sec))
        names.push_back(SEC_Name(sec));
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], ".interp");  // file order
}

TEST(KitProgramModel, FindByAddressInsideAndOutsideRoutines)
{
    RTN add = RTN_FindByName(sample(), "sample_add");
    ADDRINT start = RTN_Address(add);
    EXPECT_EQ(RTN_FindByAddress(start), add);
    // A routine covers the addresses from its start up to, but not including, start + size. The
    // last byte still belongs to it and the next address does not, whether that one starts another
    // routine or lies in none.
    EXPECT_EQ(RTN_FindByAddress(start + RTN_Size(add) - 1), add);
    EXPECT_NE(RTN_FindByAddress(start + RTN_Size(add)), add);
    EXPECT_FALSE(RTN_Valid(RTN_FindByAddress(0x0fff0000)));  // below every image
    SEC data = IMG_SecHead(sample());
    while (SEC_Valid(data) && SEC_Name(data) != ".data")
        data = SEC_Next(data);
    // The loop also ends when no section is called .data, so the section must be checked before
    // its address is used.
    ASSERT_TRUE(SEC_Valid(data));
    EXPECT_FALSE(RTN_Valid(RTN_FindByAddress(SEC_Address(data))));
}

TEST(KitProgramModel, StrippedImageKeepsItsDynamicSymbols)
{
    IMG img = stripped();
    EXPECT_TRUE(RTN_Valid(RTN_FindByName(img, "sample_add")));
    // The lookups by name still work here because these two symbols are in the dynamic table,
    // which stripping leaves in place.
    EXPECT_TRUE(RTN_Valid(RTN_FindByName(img, "main")));
    EXPECT_FALSE(RTN_Valid(RTN_FindByName(img, "sample_twice")));  // local: only in .symtab
}

TEST(KitProgramModel, RoutinesFillTheirSectionWhateverTheSymbolsSay)
{
    SEC sec = RTN_Sec(RTN_FindByName(loadImage(ROUTINE_LAYOUT, 0x80000000), "padded"));
    std::vector<std::pair<std::string, ADDRINT>> starts;
    // The end of the routines seen so far. Each routine must start exactly there, and the last
    // must end with the section, so together they leave no gap and no overlap.
    ADDRINT end = SEC_Address(sec);
    for (RTN rtn = SEC_RtnHead(sec); RTN_Valid(rtn); rtn = RTN_Next(rtn)) {
        EXPECT_EQ(RTN_Address(rtn), end) << RTN_Name(rtn);
        starts.emplace_back(RTN_Name(rtn), RTN_Address(rtn) - SEC_Address(sec));
        end = RTN_Address(rtn) + RTN_Size(rtn);
    }
    EXPECT_EQ(end, SEC_Address(sec) + SEC_Size(sec));
    // Offsets from the start of the section, each routine reaching up to the next: padded covers 1
    // to 15, and no_size gets the two bytes from 76 to 77. The name layout occurs twice, at 0 and
    // 72, so a name need not be unique within a section.
    const decltype(starts) expected = {{"layout", 0},          {"padded", 1},  {"long_padded", 16},
                                       {"before_unnamed", 64}, {"layout", 72}, {"no_size", 76},
                                       {"outer", 78},          {"inner", 79},  {"too_long", 82}};
    EXPECT_EQ(starts, expected);
}

TEST(KitProgramModel, WithoutSectionHeadersTheCodeSegmentIsOneRoutine)
{
    ScratchDirectory scratch;
    std::string bytes = readFile(SAMPLE_PROGRAM);
    auto* header = reinterpret_cast<Elf32_Ehdr*>(bytes.data());
    // With these three fields zero the file shows no section headers, and so no symbol tables
    // found through them. The program headers are untouched and still describe the code segment.
    header->e_shoff = header->e_shnum = header->e_shstrndx = 0;
    std::ofstream("bare") << bytes;

    std::vector<RTN> all = walk(loadImage("bare", 0x90000000));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(SEC_Name(RTN_Sec(all[0])), ".text");
    // The header pointer refers to the bytes in memory, which are not resized after it was taken,
    // so it is still valid here.
    EXPECT_EQ(RTN_FindByAddress(0x90000000 + header->e_entry), all[0]);
}

TEST(KitProgramModel, LibcDefaultVersionAndAliases)
{
    IMG img = libc();
    RTN wait = RTN_FindByName(img, "pthread_cond_wait");
    // An older version is found under its name with the version attached, while the bare name
    // means the default one.
    RTN old_wait = RTN_FindByName(img, "pthread_cond_wait@GLIBC_2.0");
    ASSERT_TRUE(RTN_Valid(wait));
    ASSERT_TRUE(RTN_Valid(old_wait));
    EXPECT_NE(RTN_Address(wait), RTN_Address(old_wait));
    // nm marks the default version, the one that programs link to, with "@@".
    std::string linked = runCommand("nm -D " GUEST_LIBC " | grep ' pthread_cond_wait@@'").output;
    // nm prints the symbol's value in the file, so the load offset has to come off first. stoul
    // reads the hexadecimal digits up to the space; if grep found nothing, it throws and the test
    // fails.
    EXPECT_EQ(RTN_Address(wait) - IMG_LoadOffset(img), std::stoul(linked, nullptr, 16));
    EXPECT_EQ(RTN_FindByName(img, "__libc_malloc"), RTN_FindByName(img, "malloc"));
    // Several symbols share this address, and the routine is to carry the plain name whichever of
    // them was used to find it.
    EXPECT_EQ(RTN_Name(RTN_FindByName(img, "malloc")), "malloc");
}

TEST(KitProgramModel, RoutinesInAddressOrderAndTheSameInEveryRead)
{
    std::vector<RTN> first = walk(libc());
    // Guards the loops below, which would pass without checking anything on an empty list.
    ASSERT_GT(first.size(), 1000u);
    for (size_t i = 1; i < first.size(); ++i) {
        // Sections come in file order, so addresses are compared only between neighbours of the
        // same section.
        if (RTN_Sec(first[i]) == RTN_Sec(first[i - 1])) {
            EXPECT_LT(RTN_Address(first[i - 1]), RTN_Address(first[i])) << RTN_Name(first[i]);
        }
    }
    for (size_t i = 1; i < first.size(); ++i) {
        ASSERT_EQ(first[i].index, first[i - 1].index + 1);  // identifiers follow the walk
    }

    // Adds the library a second time, 0x10000000 above the first, so each routine's address should
    // differ by just that amount while names and order agree.
    std::vector<RTN> again = walk(loadImage(libc_path, 0x40000000));
    ASSERT_EQ(first.size(), again.size());
    for (size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(RTN_Name(first[i]), RTN_Name(again[i]));
        ASSERT_EQ(RTN_Address(first[i]) + 0x10000000, RTN_Address(again[i]));
    }
}

TEST(KitProgramModel, MisuseNamesTheCall)
{
    // Index 0 marks an invalid handle. Each call ends the process, so EXPECT_EXIT runs it in a
    // child and matches the text that the child writes to standard error.
    EXPECT_EXIT(RTN_Name(RTN{0}), testing::ExitedWithCode(1), "kit: RTN_Name needs a valid routine");
    EXPECT_EXIT(IMG_SecHead(IMG{0}), testing::ExitedWithCode(1), "kit: IMG_SecHead needs a valid image");
}

}  // namespace
