// The program model's handles and lookups. Walks and lookups are frequent at instrumentation
// time and images are added rarely, so the tables are plain arrays plus one address index.
#include "kit/model/program_model.h"
#include "kit/services/diagnostics.h"

#include <algorithm>
#include <map>

namespace {
// Sections without routines are left out, so a section found here has at least one to return.
std::map<ADDRINT, uint32_t> code_sections;  // start address -> SEC index, for the placed images
}

namespace kit {

// A deque keeps its elements in place when it grows at the end, so the references that IMG_Name,
// SEC_Name and RTN_Name return outlast later additions.
std::deque<Image> images(1);
std::deque<Section> sections(1);
std::deque<Routine> routines(1);

// Walks the image through its handles, so its section and routine ranges must be complete before
// the call.
void placeImage(IMG img)
{
    for (SEC sec = IMG_SecHead(img); SEC_Valid(sec); sec = SEC_Next(sec))
        if (RTN_Valid(SEC_RtnHead(sec)))
            code_sections[SEC_Address(sec)] = sec.index;
}

void removeImage(IMG img)
{
    for (auto entry = code_sections.begin(); entry != code_sections.end();)
        entry = sections[entry->second].image == img.index ? code_sections.erase(entry) : std::next(entry);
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
SEC IMG_SecHead(IMG img) { return SEC{image(img, "IMG_SecHead").sections.first()}; }

bool SEC_Valid(SEC sec) { return isEntry(sections, sec.index); }
// The walk ends at the edge of the image's range, not of the table: with sections 5 to 7 in the
// image (end 8), after(6) gives 7 and after(7) gives 0, which SEC_Valid rejects.
SEC SEC_Next(SEC sec) { return SEC{images[section(sec, "SEC_Next").image].sections.after(sec.index)}; }
const std::string& SEC_Name(SEC sec) { return section(sec, "SEC_Name").name; }
ADDRINT SEC_Address(SEC sec) { return section(sec, "SEC_Address").address; }
UINT32 SEC_Size(SEC sec) { return section(sec, "SEC_Size").size; }
IMG SEC_Img(SEC sec) { return IMG{section(sec, "SEC_Img").image}; }
RTN SEC_RtnHead(SEC sec) { return RTN{section(sec, "SEC_RtnHead").routines.first()}; }

bool RTN_Valid(RTN rtn) { return isEntry(routines, rtn.index); }
RTN RTN_Next(RTN rtn) { return RTN{sections[routine(rtn, "RTN_Next").section].routines.after(rtn.index)}; }
const std::string& RTN_Name(RTN rtn) { return routine(rtn, "RTN_Name").name; }
ADDRINT RTN_Address(RTN rtn) { return routine(rtn, "RTN_Address").address; }
UINT32 RTN_Size(RTN rtn) { return routine(rtn, "RTN_Size").size; }
SEC RTN_Sec(RTN rtn) { return SEC{routine(rtn, "RTN_Sec").section}; }

// Matches the whole key that addAlias stored, so a function listed with a version is under
// name@version. An unknown name gives the invalid handle.
RTN RTN_FindByName(IMG img, const char* name)
{
    KIT_REQUIRE(name, "RTN_FindByName", "a routine name");
    const auto& by_name = image(img, "RTN_FindByName").routine_by_name;
    auto found = by_name.find(name);
    return RTN{found == by_name.end() ? 0 : found->second};
}

RTN RTN_FindByAddress(ADDRINT address)
{
    // Code sections of an image do not overlap, so only the last one that starts at or below
    // address can hold it.
    auto above = code_sections.upper_bound(address);
    if (above == code_sections.begin())
        return RTN{0};
    const kit::Section& code = sections[std::prev(above)->second];
    // The subtraction cannot wrap, as the section starts at or below address, whereas start plus
    // size could at the top of memory.
    if (address - code.address >= code.size)
        return RTN{0};
    // Finds the first routine that starts above address; the one before it holds address, because
    // routines fill the section from its start. With routines 10 to 12 at 0x1000, 0x1040 and
    // 0x1100, address 0x1050 stops at 12 and gives 11.
    auto next = std::partition_point(routines.begin() + code.routines.begin, routines.begin() + code.routines.end,
                                     [address](const kit::Routine& entry) { return entry.address <= address; });
    return RTN{uint32_t(next - routines.begin() - 1)};
}
