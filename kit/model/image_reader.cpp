// Divides an image's code into routines. Every byte of an executable section belongs to exactly one: a routine
// starts at each address that a function symbol names, and a stretch that no symbol covers is a routine named after
// its section. Alignment padding joins the routine before it, so it uses up none of a tool's routine identifiers.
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
    // nop, int3, zeros
    "\x90"sv, "\xcc"sv, "\0"sv,
    // mov esi, esi; lea esi, [esi + 0] in its four lengths; lea edi, [edi + 0]
    "\x89\xf6"sv, "\x8d\x76\0"sv, "\x8d\x74\x26\0"sv, "\x8d\xb6\0\0\0\0"sv, "\x8d\xb4\x26\0\0\0\0"sv,
    "\x8d\xbc\x27\0\0\0\0"sv,
    // nop with a memory operand
    "\x0f\x1f\0"sv, "\x0f\x1f\x40\0"sv, "\x0f\x1f\x44\0\0"sv, "\x0f\x1f\x80\0\0\0\0"sv, "\x0f\x1f\x84\0\0\0\0\0"sv};
constexpr std::string_view filler_prefixes = "\x66\x2e";
constexpr char short_jump = '\xeb';

// How many bytes at the start of code are padding.
size_t paddingSize(std::string_view code)
{
    size_t size = 0;
    for (size_t at; (at = code.find_first_not_of(filler_prefixes, size)) != code.npos;) {
        auto filler = std::find_if(std::begin(fillers), std::end(fillers),
                                   [&](std::string_view bytes) { return code.substr(at, bytes.size()) == bytes; });
        if (filler == std::end(fillers))
            break;
        size = at + filler->size();
    }
    // Long padding begins with a jump over the rest.
    if (size == 0 && code.size() > 2 && code[0] == short_jump && code[1] > 0 &&
        paddingSize(code.substr(2, code[1])) == size_t(code[1]))
        return 2 + code[1];
    return size;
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
        if (start < covered && covered < end)
            end = covered + paddingSize(section.code.substr(covered - section.address, end - covered));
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
