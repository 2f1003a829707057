// Sections and function symbols through libelf. The file is mapped, not copied: reading it is start-up time.
#include "kit/model/image_file.h"

#include "kit/services/diagnostics.h"

#include <algorithm>
#include <gelf.h>

namespace kit {

namespace {

constexpr GElf_Versym hidden_version = 0x8000;  // marks a version other than the default

Elf* openElf(const ElfFile& file)
{
    // libelf refuses elf_begin until the caller has declared the ELF version it works with.
    elf_version(EV_CURRENT);
    Elf* elf = elf_begin(file.descriptor(), ELF_C_READ_MMAP, nullptr);
    if (!elf)
        fatal("cannot read " + file.path() + ": " + elf_errmsg(-1) + "; rebuild or reinstall it");
    return elf;
}

// Each unsigned difference wraps to a huge value when its start lies on the other side, so the two
// tests cover either order. Against code at 0x1000 of size 0x100, a section at 0x10f0 meets the
// first (0xf0 < 0x100), and one at 0xff0 of size 0x20 meets the second (0x10 < 0x20). Sections
// whose code is empty block nothing.
bool overlapsCode(const std::vector<ImageFile::Section>& sections, ADDRINT address, uint32_t size)
{
    return std::any_of(sections.begin(), sections.end(), [&](const ImageFile::Section& other) {
        return !other.code.empty() && (address - other.address < other.size || other.address - address < size);
    });
}

bool isDefinedFunction(const GElf_Sym& symbol)
{
    int type = GELF_ST_TYPE(symbol.st_info);
    return (type == STT_FUNC || type == STT_GNU_IFUNC) && symbol.st_shndx != SHN_UNDEF;
}

}  // namespace

// file is kept by reference, so it must outlive this object.
ImageFile::ImageFile(const ElfFile& file) : file_(file), elf_(openElf(file), elf_end) {}

std::vector<ImageFile::Section> ImageFile::sections() const
{
    std::vector<Section> found;
    bool has_code = false;
    auto add = [&](std::string_view name, ADDRINT address, uint32_t size, bool executable) {
        // Of overlapping executable sections the first in file order keeps the code; a later one
        // is still listed, with empty code.
        bool is_code = executable && !overlapsCode(found, address, size);
        found.push_back({name, address, size, is_code ? loadedBytes(address, size) : ""});
        has_code |= !found.back().code.empty();
    };

    size_t names = SHN_UNDEF;
    elf_getshdrstrndx(elf_.get(), &names);
    for (Elf_Scn* section = nullptr; (section = elf_nextscn(elf_.get(), section));) {
        const Elf32_Shdr* header = elf32_getshdr(section);
        std::string_view name = header ? text(names, header->sh_name) : "";
        if (!name.empty() && (header->sh_flags & SHF_ALLOC))
            add(name, header->sh_addr, header->sh_size, header->sh_flags & SHF_EXECINSTR);
    }
    // found may already hold data sections, so what counts is whether an entry has code. Those
    // entries stay when the segments are added below.
    if (has_code)
        return found;
    // The size is p_filesz rather than p_memsz because loadedBytes gives nothing for a range that
    // runs past the bytes stored in the file.
    for (const Elf32_Phdr& segment : file_.loadSegments())
        if (segment.p_flags & PF_X)
            add(".text", segment.p_vaddr, segment.p_filesz, true);
    return found;
}

std::vector<ImageFile::Function> ImageFile::functions() const
{
    std::vector<Function> found;
    readFunctions(findSection(SHT_SYMTAB), nullptr, &found);
    readFunctions(findSection(SHT_DYNSYM), findSection(SHT_GNU_versym), &found);
    return found;
}

std::string_view ImageFile::text(size_t table, size_t offset) const
{
    const char* found = elf_strptr(elf_.get(), table, offset);
    return found ? found : "";
}

// The bytes of the file that are loaded at address; empty when no segment holds them all.
std::string_view ImageFile::loadedBytes(ADDRINT address, uint32_t size) const
{
    size_t file_size = 0;
    const char* bytes = elf_rawfile(elf_.get(), &file_size);
    for (const Elf32_Phdr& segment : file_.loadSegments()) {
        // Subtracting in 32 bits and adding in 64 rejects an address below the segment. For 0xff0
        // against 0x1000, start is 0xfffffff0, and with size 0x20 the sum is 0x100000010, above
        // any p_filesz; a 32-bit sum would wrap to 0x10 and could pass.
        uint64_t start = address - segment.p_vaddr;
        if (start + size <= segment.p_filesz && segment.p_offset + start + size <= file_size)
            return {bytes + segment.p_offset + start, size};
    }
    return {};
}

Elf_Scn* ImageFile::findSection(uint32_t type) const
{
    for (Elf_Scn* section = nullptr; (section = elf_nextscn(elf_.get(), section));) {
        const Elf32_Shdr* header = elf32_getshdr(section);
        if (header && header->sh_type == type)
            return section;
    }
    return nullptr;
}

ImageFile::VersionNames ImageFile::versionNames() const
{
    VersionNames names;
    Elf_Scn* section = findSection(SHT_GNU_verdef);
    Elf_Data* data = elf_getdata(section, nullptr);
    GElf_Verdef definition;
    for (size_t offset = 0; data && offset < data->d_size && gelf_getverdef(data, int(offset), &definition);
         offset += definition.vd_next) {
        GElf_Verdaux first_name;
        if (gelf_getverdaux(data, int(offset + definition.vd_aux), &first_name)) {
            // Definitions need not come in index order, so the table only grows, and gaps stay
            // empty: index 3 on an empty table makes four entries.
            names.resize(std::max<size_t>(names.size(), definition.vd_ndx + 1));
            names[definition.vd_ndx] = text(elf32_getshdr(section)->sh_link, first_name.vda_name);
        }
        // The last definition has vd_next 0; going on would read it again forever.
        if (definition.vd_next == 0)
            break;
    }
    return names;
}

// table and versions may be null.
void ImageFile::readFunctions(Elf_Scn* table, Elf_Scn* versions, std::vector<Function>* functions) const
{
    Elf_Data* symbols = elf_getdata(table, nullptr);
    if (!symbols)
        return;
    functions->reserve(functions->size() + symbols->d_size / sizeof(Elf32_Sym));
    Elf_Data* version_indexes = elf_getdata(versions, nullptr);
    VersionNames version_names = version_indexes ? versionNames() : VersionNames();
    // Only a hidden symbol gets a version name: index 0x8003 looks up entry 3, while 0x0003 gives
    // an empty string. So do a table without versions and an index beyond the known definitions.
    auto versionOf = [&](int symbol) -> std::string_view {
        GElf_Versym index;
        if (!gelf_getversym(version_indexes, symbol, &index) || !(index & hidden_version))
            return "";
        index &= ~hidden_version;
        return index < version_names.size() ? version_names[index] : "";
    };

    size_t names = elf32_getshdr(table)->sh_link;
    GElf_Sym symbol;
    // Entry 0 of a symbol table is reserved, and gelf_getsym ends the loop by returning null past
    // the last entry.
    for (int i = 1; gelf_getsym(symbols, i, &symbol); ++i) {
        std::string_view name = isDefinedFunction(symbol) ? text(names, symbol.st_name) : "";
        if (!name.empty())
            functions->push_back({name, versionOf(i), ADDRINT(symbol.st_value), uint32_t(symbol.st_size),
                                  int(GELF_ST_BIND(symbol.st_info))});
    }
}

}  // namespace kit
