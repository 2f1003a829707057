// Source positions from the images' DWARF line tables (libdwarf). Lookups are rare (race
// reports), so each image's table is read on its first lookup and then kept, sorted by address.
#include "kit/model/program_model.h"

#include <algorithm>
#include <libdwarf/dwarf.h>
#include <libdwarf/libdwarf.h>
#include <map>

namespace {

struct LineRow {
    ADDRINT address;    // link address
    bool end_sequence;  // first address after a sequence: no line here
    INT32 line;
    uint32_t file;  // index into LineTable::files
};

struct LineTable {
    std::vector<LineRow> rows;  // by address; at one address an end row precedes a start row
    std::vector<std::string> files;
};

bool symbols_enabled = false;
std::map<uint32_t, LineTable> line_tables;  // IMG index -> its table, built on first use

// With a handler installed, libdwarf reports errors by result code instead of aborting; an
// unreadable table only means that its addresses have no line.
void ignoreDwarfError(Dwarf_Error, Dwarf_Ptr) {}

std::string joinPath(const std::string& directory, const std::string& name)
{
    if (name.empty() || name[0] == '/' || directory.empty())
        return name;
    return directory + "/" + name;
}

void readCompilationUnitLines(Dwarf_Debug debug, Dwarf_Die unit, LineTable* table,
                              std::map<std::string, uint32_t>* file_index)
{
    Dwarf_Unsigned version = 0;
    Dwarf_Small table_count = 0;
    Dwarf_Line_Context context = nullptr;
    if (dwarf_srclines_b(unit, &version, &table_count, &context, nullptr) != DW_DLV_OK)
        return;
    const char* compile_directory = nullptr;
    dwarf_srclines_comp_dir(context, &compile_directory, nullptr);
    Dwarf_Line* lines = nullptr;
    Dwarf_Signed count = 0;
    if (dwarf_srclines_from_linecontext(context, &lines, &count, nullptr) == DW_DLV_OK) {
        for (Dwarf_Signed i = 0; i < count; ++i) {
            Dwarf_Addr address = 0;
            Dwarf_Unsigned line = 0;
            Dwarf_Bool end_sequence = false;
            char* source = nullptr;
            if (dwarf_lineaddr(lines[i], &address, nullptr) != DW_DLV_OK)
                continue;
            dwarf_lineendsequence(lines[i], &end_sequence, nullptr);
            dwarf_lineno(lines[i], &line, nullptr);
            std::string file;
            if (dwarf_linesrc(lines[i], &source, nullptr) == DW_DLV_OK) {
                file = joinPath(compile_directory ? compile_directory : "", source);
                dwarf_dealloc(debug, source, DW_DLA_STRING);
            }
            auto entry = file_index->emplace(file, uint32_t(table->files.size()));
            if (entry.second)
                table->files.push_back(file);
            table->rows.push_back(LineRow{ADDRINT(address), end_sequence != 0, INT32(line), entry.first->second});
        }
    }
    dwarf_srclines_dealloc_b(context);
}

LineTable readLineTable(const std::string& path)
{
    LineTable table;
    Dwarf_Debug debug = nullptr;
    if (dwarf_init_path(path.c_str(), nullptr, 0, DW_DLC_READ, DW_GROUPNUMBER_ANY, ignoreDwarfError, nullptr, &debug,
                        nullptr, 0, nullptr, nullptr) != DW_DLV_OK)
        return table;
    std::map<std::string, uint32_t> file_index;
    Dwarf_Unsigned next_unit = 0;
    while (dwarf_next_cu_header_d(debug, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  &next_unit, nullptr, nullptr) == DW_DLV_OK) {
        Dwarf_Die unit = nullptr;
        if (dwarf_siblingof_b(debug, nullptr, true, &unit, nullptr) != DW_DLV_OK)
            continue;
        readCompilationUnitLines(debug, unit, &table, &file_index);
        dwarf_dealloc_die(unit);
    }
    dwarf_finish(debug, nullptr);
    std::stable_sort(table.rows.begin(), table.rows.end(), [](const LineRow& a, const LineRow& b) {
        return a.address != b.address ? a.address < b.address : a.end_sequence > b.end_sequence;
    });
    return table;
}

}  // namespace

bool PIN_InitSymbols()
{
    symbols_enabled = true;
    return true;
}

void PIN_GetSourceLocation(ADDRINT address, INT32* column, INT32* line, std::string* file)
{
    if (column)
        *column = 0;
    if (line)
        *line = 0;
    if (file)
        file->clear();
    RTN rtn = RTN_FindByAddress(address);
    if (!symbols_enabled || !RTN_Valid(rtn))
        return;
    IMG img = SEC_Img(RTN_Sec(rtn));
    auto table = line_tables.find(img.index);
    if (table == line_tables.end())
        table = line_tables.emplace(img.index, readLineTable(IMG_Name(img))).first;
    const std::vector<LineRow>& rows = table->second.rows;
    ADDRINT link_address = address - IMG_LoadOffset(img);
    auto after = std::upper_bound(rows.begin(), rows.end(), link_address,
                                  [](ADDRINT value, const LineRow& row) { return value < row.address; });
    if (after == rows.begin() || std::prev(after)->end_sequence)
        return;
    const LineRow& row = *std::prev(after);
    if (line)
        *line = row.line;
    if (file)
        *file = table->second.files[row.file];
}
