// Divides an image's code into routines. Every byte of an executable section belongs to exactly one: a routine
// starts at each address that a function symbol names, and a stretch that no symbol covers is a routine named after
// its section, unless it is only the padding of the routine before it.
#include "kit/model/image_file.h"
#include "kit/model/program_model.h"

#include <algorithm>
#include <tuple>

namespace kit {

namespace {

using namespace std::string_view_literals;
using Function = ImageFile::Function;
using Functions = std::vector<Function>;

// What assemblers and linkers fill the room between routines with.
constexpr std::string_view fillers[] = {
    "\x90"sv,                    // nop
    "\x66"sv,                    // the prefixes that lengthen one
    "\x2e"sv,                    //
    "\xcc"sv,                    // int3
    "\0"sv,                      //
    "\x89\xf6"sv,                // mov esi, esi
    "\x8d\x76\0"sv,              // lea esi, [esi + 0]
    "\x8d\x74\x26\0"sv,          //
    "\x8d\xb6\0\0\0\0"sv,        //
    "\x8d\xb4\x26\0\0\0\0"sv,    //
    "\x8d\xbc\x27\0\0\0\0"sv,    // lea edi, [edi + 0]
    "\x0f\x1f\0"sv,              // nop [eax + ...]
    "\x0f\x1f\x40\0"sv,          //
    "\x0f\x1f\x44\0\0"sv,        //
    "\x0f\x1f\x80\0\0\0\0"sv,    //
    "\x0f\x1f\x84\0\0\0\0\0"sv,  //
};

bool isPadding(std::string_view code)
{
    // Long padding begins with a jump over the rest.
    constexpr char short_jump = '\xeb';
    if (code.size() > 2 && code[0] == short_jump && size_t(code[1]) == code.size() - 2)
        code.remove_prefix(2);
    while (!code.empty()) {
        auto filler = std::find_if(std::begin(fillers), std::end(fillers),
                                   [code](std::string_view bytes) { return code.substr(0, bytes.size()) == bytes; });
        if (filler == std::end(fillers))
            return false;
        code.remove_prefix(filler->size());
    }
    return true;
}

// Of the aliases at one address the least names the routine: global before weak before local, then the fewest
// leading underscores ("pthread_cond_wait" over "__pthread_cond_wait"), the default version, the shortest.
auto aliasRank(const Function& function)
{
    return std::make_tuple(function.binding == STB_LOCAL, function.binding == STB_WEAK,
                           function.name.find_first_not_of('_'), function.version, function.name.size(), function.name);
}

Functions sortedFunctions(const ImageFile& file)
{
    Functions functions = file.functions();
    std::sort(functions.begin(), functions.end(), [](const Function& a, const Function& b) {
        return a.address != b.address ? a.address < b.address : aliasRank(a) < aliasRank(b);
    });
    return functions;
}

std::string fullName(const Function& function)
{
    std::string name(function.name);
    if (!function.version.empty())
        name.append("@").append(function.version);
    return name;
}

// Appends a routine to the newest section of the newest image.
void addRoutine(std::string name, ADDRINT link_start, ADDRINT link_end)
{
    routines.push_back(
        {std::move(name), link_start + images.back().bias, link_end - link_start, uint32_t(sections.size() - 1)});
}

// Makes the newest routine known as function. A global name wins over a local one; among locals, the first.
void addAlias(const Function& function)
{
    uint32_t rtn = routines.size() - 1;
    auto entry = images.back().routine_by_name.emplace(fullName(function), rtn).first;
    if (function.binding != STB_LOCAL)
        entry->second = rtn;
}

void addRoutines(const ImageFile::Section& section, const Functions& functions)
{
    const ADDRINT section_end = section.address + section.size;
    auto firstFrom = [&](ADDRINT address) {
        return std::partition_point(functions.begin(), functions.end(),
                                    [address](const Function& function) { return function.address < address; });
    };
    auto function = firstFrom(section.address);
    const auto last = firstFrom(section_end);
    auto nextStart = [&] { return function == last ? section_end : function->address; };

    if (nextStart() > section.address)
        addRoutine(std::string(section.name), section.address, nextStart());
    uint64_t covered = 0;  // how far the symbols so far reach, which for nested ones is beyond the latest
    while (function != last) {
        const ADDRINT start = function->address;
        addRoutine(fullName(*function), start, start);
        for (; function != last && function->address == start; ++function) {
            addAlias(*function);
            covered = std::max(covered, uint64_t(start) + function->size);
        }
        ADDRINT end = nextStart();
        // A symbol without a size reaches to the next.
        if (start < covered && covered < end &&
            !isPadding(section.code.substr(covered - section.address, end - covered)))
            end = ADDRINT(covered);
        routines.back().size = end - start;
        if (end < nextStart())
            addRoutine(std::string(section.name), end, nextStart());
    }
}

void addSection(const ImageFile::Section& section, const Functions& functions)
{
    uint32_t first_routine = routines.size();
    sections.push_back({std::string(section.name),
                        section.address + images.back().bias,
                        section.size,
                        uint32_t(images.size() - 1),
                        {}});
    if (!section.code.empty())
        addRoutines(section, functions);
    sections.back().routines = {first_routine, uint32_t(routines.size())};
}

}  // namespace

IMG addImage(const ElfFile& elf, ADDRINT bias)
{
    ImageFile file(elf);
    Functions functions = sortedFunctions(file);
    uint32_t first_section = sections.size();
    images.push_back({elf.path(), bias, {}, {}});
    images.back().routine_by_name.reserve(functions.size());
    for (const ImageFile::Section& section : file.sections())
        addSection(section, functions);
    images.back().sections = {first_section, uint32_t(sections.size())};

    IMG img{uint32_t(images.size() - 1)};
    placeImage(img);
    return img;
}

}  // namespace kit
