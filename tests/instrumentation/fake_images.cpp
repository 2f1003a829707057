// Images, sections and routines lie in three tables in the order of their making; entry 0 of each is the invalid
// handle.
#include "tests/instrumentation/fake_images.h"

#include "runtime/barriers.h"
#include "runtime/locks.h"
#include "runtime/thread_state.h"
#include "sampling/sampler.h"

#include <cstdarg>
#include <deque>
#include <gtest/gtest.h>
#include <map>

namespace {

// A test builds images with addFakeImage, the image-load callback walks them through the IMG, SEC
// and RTN functions, and RTN_InsertCall appends a text for each insertion to the routine's entry,
// where insertedCalls finds it. Handles are indexes into the tables, which only grow, so images of
// earlier tests remain. The children of one parent must be added without a gap, because
// nextSibling looks no further than the next entry.
struct ENTRY {
    std::string name;
    uint32_t parent = 0;       // a section's image, a routine's section
    uint32_t first_child = 0;  // an image's first section, a section's first routine
    std::string calls = "";    // routines only
};
using TABLE = std::deque<ENTRY>;

// A deque keeps references to its elements valid when entries are appended, so a name returned by
// IMG_Name or SEC_Name survives later additions.
TABLE images(1), sections(1), routines(1);
// At most one routine is open at a time; index 0 means none.
RTN open_routine;

uint32_t addChild(TABLE& table, const std::string& name, TABLE& parents, uint32_t parent)
{
    uint32_t index = table.size();
    table.push_back({name, parent});
    // Only the first child is recorded; the others are reached from it through nextSibling.
    if (parents[parent].first_child == 0)
        parents[parent].first_child = index;
    return index;
}

// Returns 0 after the last child. If image 1 has sections 1 and 2 and image 2 has section 3, the
// sibling of 1 is 2, and that of 2 is 0 because section 3 has another parent.
uint32_t nextSibling(const TABLE& table, uint32_t index)
{
    return index + 1 < table.size() && table[index + 1].parent == table[index].parent ? index + 1 : 0;
}

// Yields a map entry of the routine's address and its spelling, so the two cannot drift apart.
#define NAMED(routine)             \
    {                              \
        AFUNPTR(routine), #routine \
    }
// RTN_InsertCall looks addresses up with at(), which throws for an absent one, so an analysis
// routine that the callback starts to insert must be added here.
const std::map<AFUNPTR, std::string> ANALYSIS_NAMES = {
    NAMED(tandrel),
    NAMED(onLock),
    NAMED(onUnlock),
    NAMED(onLockDestroy),
    NAMED(onPreWait),
    NAMED(onPostWait),
    NAMED(onBarrierInit),
    NAMED(onPreBarrier),
    NAMED(onPostBarrier),
    NAMED(onPrePthreadJoin),
    NAMED(onPthreadJoin),
    NAMED(onPrePthreadCreate),
    NAMED(onPostPthreadCreate),
};

// The arguments up to the source position, which ends every list of the detector.
std::string describeArguments(va_list list)
{
    std::string text;
    // The thread and result kinds stand alone, while any other kind is followed by one UINT32 that
    // must be consumed with it. The thread, then IARG_UINT32 with 3, reads "thread, 3". A list
    // without the end marker would be read past its end.
    for (int kind = va_arg(list, int); kind != IARG_SOURCE_POSITION; kind = va_arg(list, int)) {
        if (kind == IARG_THREAD_ID)
            text += "thread";
        else if (kind == IARG_FUNCRET_EXITPOINT_VALUE)
            text += ", result";
        else
            text += (kind == IARG_UINT32 ? ", " : ", argument ") + std::to_string(va_arg(list, UINT32));
    }
    return text;
}

}  // namespace

IMG addFakeImage(const std::string& path, const std::vector<FAKE_SECTION>& description)
{
    uint32_t img = images.size();
    images.push_back({path});
    for (const FAKE_SECTION& section : description) {
        // All routines of a section are added before the next section, which keeps siblings
        // adjacent in both tables.
        uint32_t sec = addChild(sections, section.name, images, img);
        for (const std::string& routine : section.routines)
            addChild(routines, routine, sections, sec);
    }
    return {img};
}

// An unknown name leads to entry 0, whose calls are empty, so it gives the same "" as a routine
// without insertions.
std::string insertedCalls(IMG img, const std::string& routine)
{
    return routines[RTN_FindByName(img, routine.c_str()).index].calls;
}

bool IMG_Valid(IMG img) { return img.index != 0; }
const std::string& IMG_Name(IMG img) { return images[img.index].name; }
SEC IMG_SecHead(IMG img) { return {images[img.index].first_child}; }

bool SEC_Valid(SEC sec) { return sec.index != 0; }
SEC SEC_Next(SEC sec) { return {nextSibling(sections, sec.index)}; }
const std::string& SEC_Name(SEC sec) { return sections[sec.index].name; }
RTN SEC_RtnHead(SEC sec) { return {sections[sec.index].first_child}; }

bool RTN_Valid(RTN rtn) { return rtn.index != 0; }
RTN RTN_Next(RTN rtn) { return {nextSibling(routines, rtn.index)}; }

// Goes from routine to section to image, since a routine records only its section. Of several
// routines with one name the first is returned.
RTN RTN_FindByName(IMG img, const char* name)
{
    for (uint32_t index = 1; index < routines.size(); ++index)
        if (sections[routines[index].parent].parent == img.index && routines[index].name == name)
            return {index};
    return {0};
}

void RTN_Open(RTN rtn)
{
    // Fails the test when the callback opens an invalid routine or leaves the previous one open.
    EXPECT_TRUE(RTN_Valid(rtn) && !RTN_Valid(open_routine));
    open_routine = rtn;
}

void RTN_Close(RTN) { open_routine = {0}; }

void RTN_InsertCall(RTN rtn, IPOINT point, AFUNPTR routine, ...)
{
    // Insertions are accepted only into the routine that is open at the moment.
    EXPECT_EQ(rtn, open_routine);
    va_list list;
    va_start(list, routine);
    std::string& calls = routines[rtn.index].calls;
    // The separator goes in before the new text, so the first call has none in front and the last
    // none behind.
    calls += calls.empty() ? "" : "; ";
    calls += point == IPOINT_BEFORE ? "before " : "after ";
    calls += ANALYSIS_NAMES.at(routine) + "(" + describeArguments(list) + ")";
    va_end(list);
}
