// The program model's handles and lookups. Walks and lookups are frequent at instrumentation
// time and images are added rarely, so the tables are plain arrays plus one address index.
#include "kit/model/program_model.h"
#include "kit/services/diagnostics.h"

#include <map>

namespace kit {

std::deque<Image> images(1);
std::deque<Section> sections(1);
std::deque<Routine> routines(1);

namespace {
std::map<ADDRINT, uint32_t> routine_by_start;  // start address -> RTN index, all images
}

void indexRoutines(IMG img)
{
    for (uint32_t sec : images[img.index].sections)
        for (uint32_t rtn = sections[sec].first_routine; rtn; rtn = routines[rtn].next)
            routine_by_start[routines[rtn].address] = rtn;
}

IMG imageContaining(ADDRINT address)
{
    for (uint32_t i = 1; i < images.size(); ++i)
        if (images[i].low <= address && address < images[i].high)
            return IMG{i};
    return IMG{0};
}

}  // namespace kit

using kit::images;
using kit::routines;
using kit::sections;

namespace {

template <typename Entry> bool isEntry(const std::deque<Entry>& table, uint32_t index)
{
    return index != 0 && index < table.size();
}

// The entry of a handle that the tool must have checked with its _Valid test.
template <typename Entry>
const Entry& entry(const std::deque<Entry>& table, uint32_t index, const char* call, const char* kind)
{
    KIT_REQUIRE(isEntry(table, index), call, kind);
    return table[index];
}

const kit::Image& image(IMG img, const char* call) { return entry(images, img.index, call, "a valid image"); }
const kit::Section& section(SEC sec, const char* call) { return entry(sections, sec.index, call, "a valid section"); }
const kit::Routine& routine(RTN rtn, const char* call) { return entry(routines, rtn.index, call, "a valid routine"); }

}  // namespace

bool IMG_Valid(IMG img) { return isEntry(images, img.index); }
const std::string& IMG_Name(IMG img) { return image(img, "IMG_Name").path; }
ADDRINT IMG_LoadOffset(IMG img) { return image(img, "IMG_LoadOffset").bias; }
SEC IMG_SecHead(IMG img)
{
    const kit::Image& entry = image(img, "IMG_SecHead");
    return SEC{entry.sections.empty() ? 0 : entry.sections.front()};
}

bool SEC_Valid(SEC sec) { return isEntry(sections, sec.index); }
SEC SEC_Next(SEC sec) { return SEC{section(sec, "SEC_Next").next}; }
const std::string& SEC_Name(SEC sec) { return section(sec, "SEC_Name").name; }
ADDRINT SEC_Address(SEC sec) { return section(sec, "SEC_Address").address; }
UINT32 SEC_Size(SEC sec) { return section(sec, "SEC_Size").size; }
IMG SEC_Img(SEC sec) { return IMG{section(sec, "SEC_Img").image}; }
RTN SEC_RtnHead(SEC sec) { return RTN{section(sec, "SEC_RtnHead").first_routine}; }

bool RTN_Valid(RTN rtn) { return isEntry(routines, rtn.index); }
RTN RTN_Next(RTN rtn) { return RTN{routine(rtn, "RTN_Next").next}; }
const std::string& RTN_Name(RTN rtn) { return routine(rtn, "RTN_Name").name; }
ADDRINT RTN_Address(RTN rtn) { return routine(rtn, "RTN_Address").address; }
UINT32 RTN_Size(RTN rtn) { return routine(rtn, "RTN_Size").size; }
SEC RTN_Sec(RTN rtn) { return SEC{routine(rtn, "RTN_Sec").section}; }

RTN RTN_FindByName(IMG img, const char* name)
{
    KIT_REQUIRE(name, "RTN_FindByName", "a routine name");
    const auto& by_name = image(img, "RTN_FindByName").routine_by_name;
    auto found = by_name.find(name);
    return RTN{found == by_name.end() ? 0 : found->second};
}

RTN RTN_FindByAddress(ADDRINT address)
{
    auto after = kit::routine_by_start.upper_bound(address);
    if (after == kit::routine_by_start.begin())
        return RTN{0};
    uint32_t candidate = std::prev(after)->second;
    const kit::Routine& entry = routines[candidate];
    return RTN{address - entry.address < entry.size ? candidate : 0};
}
