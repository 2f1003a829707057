// Builds an image's sections and routines from its ELF file: one routine per code address that
// a function symbol names, so aliases and the static and dynamic symbol tables collapse into one.
#include "kit/model/elf_file.h"
#include "kit/model/program_model.h"
#include "kit/services/callbacks.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace kit {

namespace {

struct Symbol {
    std::string name;  // with "@VERSION" for a non-default symbol version
    UINT32 size;
    int binding;  // STB_GLOBAL, STB_WEAK or STB_LOCAL
};

// Which alias names a routine: global before weak before local, then the fewest leading
// underscores ("pthread_cond_wait" over "__pthread_cond_wait"), then the shortest, then by text.
bool preferred(const Symbol& a, const Symbol& b)
{
    auto rank = [](int binding) { return binding == STB_GLOBAL ? 0 : binding == STB_WEAK ? 1 : 2; };
    auto underscores = [](const std::string& name) { return name.find_first_not_of('_'); };
    if (rank(a.binding) != rank(b.binding))
        return rank(a.binding) < rank(b.binding);
    if (underscores(a.name) != underscores(b.name))
        return underscores(a.name) < underscores(b.name);
    if (a.name.size() != b.name.size())
        return a.name.size() < b.name.size();
    return a.name < b.name;
}

// Version index -> version name, from the image's version definitions.
std::map<unsigned, std::string> versionNames(const ElfFile& file)
{
    std::map<unsigned, std::string> names;
    for (Elf_Scn* scn = elf_nextscn(file.elf(), nullptr); scn; scn = elf_nextscn(file.elf(), scn)) {
        GElf_Shdr header;
        if (!gelf_getshdr(scn, &header) || header.sh_type != SHT_GNU_verdef)
            continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        GElf_Verdef definition;
        for (int offset = 0; data && gelf_getverdef(data, offset, &definition); offset += definition.vd_next) {
            GElf_Verdaux auxiliary;
            if (gelf_getverdaux(data, offset + definition.vd_aux, &auxiliary))
                names[definition.vd_ndx] = file.string(header.sh_link, auxiliary.vda_name);
            if (definition.vd_next == 0)
                break;
        }
    }
    return names;
}

Elf_Data* sectionData(const ElfFile& file, GElf_Word type)
{
    for (Elf_Scn* scn = elf_nextscn(file.elf(), nullptr); scn; scn = elf_nextscn(file.elf(), scn)) {
        GElf_Shdr header;
        if (gelf_getshdr(scn, &header) && header.sh_type == type)
            return elf_getdata(scn, nullptr);
    }
    return nullptr;
}

// Adds the function symbols of every symbol table to by_address (link address -> aliases), each
// with the ELF index of its section.
void readFunctionSymbols(const ElfFile& file, std::map<ADDRINT, std::pair<size_t, std::vector<Symbol>>>* by_address)
{
    std::map<unsigned, std::string> versions = versionNames(file);
    Elf_Data* version_indexes = sectionData(file, SHT_GNU_versym);
    for (Elf_Scn* scn = elf_nextscn(file.elf(), nullptr); scn; scn = elf_nextscn(file.elf(), scn)) {
        GElf_Shdr header;
        if (!gelf_getshdr(scn, &header) || (header.sh_type != SHT_SYMTAB && header.sh_type != SHT_DYNSYM))
            continue;
        bool dynamic = header.sh_type == SHT_DYNSYM;
        Elf_Data* data = elf_getdata(scn, nullptr);
        size_t count = header.sh_entsize ? header.sh_size / header.sh_entsize : 0;
        for (size_t i = 1; data && i < count; ++i) {
            GElf_Sym symbol;
            if (!gelf_getsym(data, i, &symbol))
                continue;
            int type = GELF_ST_TYPE(symbol.st_info);
            if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF ||
                symbol.st_shndx >= SHN_LORESERVE)
                continue;
            Symbol entry{file.string(header.sh_link, symbol.st_name), UINT32(symbol.st_size),
                         GELF_ST_BIND(symbol.st_info)};
            if (entry.name.empty())
                continue;
            GElf_Versym version;
            if (dynamic && version_indexes && gelf_getversym(version_indexes, i, &version) && (version & 0x8000) &&
                versions.count(version & 0x7fff))
                entry.name += "@" + versions[version & 0x7fff];
            auto& group = (*by_address)[ADDRINT(symbol.st_value)];
            group.first = symbol.st_shndx;
            bool known = false;
            for (const Symbol& alias : group.second)
                known = known || alias.name == entry.name;
            if (!known)
                group.second.push_back(entry);
        }
    }
}

}  // namespace

IMG addImage(const std::string& path, ADDRINT bias, std::string* problem)
{
    ElfFile file(path);
    if (!file.elf()) {
        *problem = path + " " + file.problem();
        return IMG{0};
    }
    ClientLockScope lock;
    uint32_t img = images.size();
    std::string full_path = std::filesystem::absolute(path).lexically_normal().string();
    images.push_back(Image{full_path, bias, ~ADDRINT(0), 0, {}, {}});
    Image& image = images.back();

    size_t names_index = 0;
    elf_getshdrstrndx(file.elf(), &names_index);
    std::map<size_t, uint32_t> section_of_elf_index;
    for (Elf_Scn* scn = elf_nextscn(file.elf(), nullptr); scn; scn = elf_nextscn(file.elf(), scn)) {
        GElf_Shdr header;
        if (!gelf_getshdr(scn, &header) || !(header.sh_flags & SHF_ALLOC))
            continue;
        uint32_t sec = sections.size();
        if (!image.sections.empty())
            sections.back().next = sec;
        ADDRINT address = ADDRINT(header.sh_addr) + bias;
        sections.push_back(Section{file.string(names_index, header.sh_name), address, UINT32(header.sh_size), img, 0, 0,
                                   (header.sh_flags & SHF_EXECINSTR) != 0});
        image.sections.push_back(sec);
        section_of_elf_index[elf_ndxscn(scn)] = sec;
        image.low = std::min(image.low, address);
        image.high = std::max(image.high, ADDRINT(address + header.sh_size));
    }

    std::map<ADDRINT, std::pair<size_t, std::vector<Symbol>>> by_address;
    readFunctionSymbols(file, &by_address);
    std::map<uint32_t, std::vector<Routine>> routines_of_section;
    std::map<uint32_t, std::vector<std::vector<Symbol>>> aliases_of_section;
    for (auto& [link_address, group] : by_address) {
        auto sec = section_of_elf_index.find(group.first);
        if (sec == section_of_elf_index.end() || !sections[sec->second].executable)
            continue;
        std::vector<Symbol>& aliases = group.second;
        std::sort(aliases.begin(), aliases.end(), preferred);
        UINT32 size = 0;
        for (const Symbol& alias : aliases)
            size = std::max(size, alias.size);
        routines_of_section[sec->second].push_back(
            Routine{aliases.front().name, link_address + bias, size, sec->second, 0});
        aliases_of_section[sec->second].push_back(aliases);
    }

    // Routine identifiers follow the sections in file order and each section's routines in
    // address order, so they are the same in every run.
    std::vector<std::pair<std::string, uint32_t>> local_names;
    for (uint32_t sec : image.sections) {
        std::vector<Routine>& list = routines_of_section[sec];
        Section& section = sections[sec];
        for (size_t i = 0; i < list.size(); ++i) {
            Routine& entry = list[i];
            ADDRINT end = i + 1 < list.size() ? list[i + 1].address : section.address + section.size;
            if (entry.size == 0)
                entry.size = end - entry.address;
            uint32_t rtn = routines.size();
            entry.next = i + 1 < list.size() ? rtn + 1 : 0;
            if (i == 0)
                section.first_routine = rtn;
            routines.push_back(entry);
            for (const Symbol& alias : aliases_of_section[sec][i]) {
                if (alias.binding == STB_LOCAL)
                    local_names.emplace_back(alias.name, rtn);
                else
                    image.routine_by_name.emplace(alias.name, rtn);
            }
        }
    }
    // A global name wins over a local one of another routine; among locals, the lowest address.
    for (const auto& [name, rtn] : local_names)
        image.routine_by_name.emplace(name, rtn);
    indexRoutines(IMG{img});
    return IMG{img};
}

}  // namespace kit
