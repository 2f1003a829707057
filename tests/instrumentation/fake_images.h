// A stand-in for the kit's images and its insertion of calls into routines: a test describes images by their names and
// reads back what was inserted. The test program's definitions take the place of the kit's.
#ifndef TESTS_INSTRUMENTATION_FAKE_IMAGES_H
#define TESTS_INSTRUMENTATION_FAKE_IMAGES_H

#include "kit/kit.h"

#include <string>
#include <vector>

struct FAKE_SECTION {
    std::string name;
    std::vector<std::string> routines;
};

IMG addFakeImage(const std::string& path, const std::vector<FAKE_SECTION>& sections);

// The calls inserted into the routine of that name, such as "before onUnlock(thread, argument 0)", joined by "; ".
std::string insertedCalls(IMG img, const std::string& routine);

#endif
