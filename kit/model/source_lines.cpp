// Source positions from the images' DWARF line tables (libdw). Lookups are rare (race reports), so an image's
// file is opened at its first lookup, and only the table of the compilation unit asked about is decoded.
#include "kit/model/program_model.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace {

bool symbols_enabled = false;
std::map<uint32_t, Dwarf*> debug_information;  // by IMG index; null for an image that has none

Dwarf* debugInformation(IMG img)
{
    auto [entry, is_new] = debug_information.try_emplace(img.index);
    int descriptor = is_new ? open(IMG_Name(img).c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (descriptor >= 0) {
        // libdw maps the file, and the descriptor's number belongs to the program.
        entry->second = dwarf_begin(descriptor, DWARF_C_READ);
        close(descriptor);
    }
    return entry->second;
}

// Not dwarf_haspc: the linker moves the ranges of code that it discarded to address 0, where a long one reaches
// into the real code of a position-independent file.
bool holds(Dwarf_Die* unit, ADDRINT link_address)
{
    Dwarf_Addr base, start, end;
    for (ptrdiff_t next = 0; (next = dwarf_ranges(unit, next, &base, &start, &end)) > 0;)
        if (start > 1 && start <= link_address && link_address < end)
            return true;
    return false;
}

// A table's file names may be relative to the directory that the unit was compiled in.
std::string fullPath(Dwarf_Die* unit, const char* file)
{
    Dwarf_Attribute attribute;
    const char* directory = dwarf_formstring(dwarf_attr(unit, DW_AT_comp_dir, &attribute));
    return directory && directory[0] == '/' ? (std::filesystem::path(directory) / file).string() : file;
}

struct SourcePosition {
    INT32 line = 0;
    std::string file;
};

SourcePosition findPosition(ADDRINT address)
{
    RTN rtn = RTN_FindByAddress(address);
    if (!symbols_enabled || !RTN_Valid(rtn))
        return {};
    IMG img = SEC_Img(RTN_Sec(rtn));
    Dwarf* dwarf = debugInformation(img);
    ADDRINT link_address = address - IMG_LoadOffset(img);
    Dwarf_Die unit;
    for (Dwarf_CU* next = nullptr; dwarf_get_units(dwarf, next, &next, nullptr, nullptr, &unit, nullptr) == 0;) {
        Dwarf_Line* row = holds(&unit, link_address) ? dwarf_getsrc_die(&unit, link_address) : nullptr;
        const char* file = dwarf_linesrc(row, nullptr, nullptr);
        INT32 line;
        if (file && dwarf_lineno(row, &line) == 0)
            return {line, fullPath(&unit, file)};
    }
    return {};
}

}  // namespace

bool PIN_InitSymbols()
{
    symbols_enabled = true;
    return true;
}

void PIN_GetSourceLocation(ADDRINT address, INT32* column, INT32* line, std::string* file)
{
    SourcePosition position = findPosition(address);
    if (column)
        *column = 0;
    if (line)
        *line = position.line;
    if (file)
        *file = position.file;
}
