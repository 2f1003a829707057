// The program's image files as the dynamic loader finds them.
#include "kit/program_files.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

TEST(KitProgramFiles, RunpathWithOriginFindsTheLibraryAndEveryImageHasItsOwnPlace)
{
    std::vector<kit::ImageFile> files;
    std::string problem;
    ASSERT_TRUE(kit::findProgramImages(KIT_LIBRARY_USER, &files, &problem)) << problem;
    std::vector<std::string> paths;
    for (const kit::ImageFile& file : files)
        paths.push_back(file.path);
    // Cutting at the last slash gives the program's directory, which is what $ORIGIN stands for in
    // the run path.
    std::string origin = KIT_LIBRARY_USER;
    origin.erase(origin.rfind('/'));
    // The order counts too: the program, its loader, its own library, then the C library.
    EXPECT_EQ(paths, (std::vector<std::string>{KIT_LIBRARY_USER, "/lib/ld-linux.so.2",
                                               origin + "/kit_libs/libkit_sample_library.so",
                                               "/lib/i386-linux-gnu/libc.so.6"}));
    // Strictly rising bias values mean that no two images share one.
    for (size_t i = 1; i < files.size(); ++i)
        EXPECT_GT(files[i].bias, files[i - 1].bias) << files[i].path;
}

TEST(KitProgramFiles, MissingLibraryIsNamed)
{
    std::string copy = testing::TempDir() + "kit_library_user_moved";
    // Only the program is copied. $ORIGIN now means the temporary directory, where the library is
    // not found, so the search has to fail and name both files.
    ASSERT_EQ(system(("cp " + std::string(KIT_LIBRARY_USER) + " " + copy).c_str()), 0);
    std::vector<kit::ImageFile> files;
    std::string problem;
    EXPECT_FALSE(kit::findProgramImages(copy, &files, &problem));
    EXPECT_EQ(problem, "the library libkit_sample_library.so needed by " + copy +
                           " is not found; add its directory to LD_LIBRARY_PATH");
}

}
