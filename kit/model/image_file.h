// What an image's file says about its sections and functions, at link addresses. Whatever is damaged is left out.
#ifndef KIT_MODEL_IMAGE_FILE_H
#define KIT_MODEL_IMAGE_FILE_H

#include "kit/model/elf_file.h"

#include <libelf.h>
#include <memory>
#include <string_view>
#include <vector>

namespace kit {

// Its views point into the file and live as long as the object.
class ImageFile {
public:
    struct Section {
        std::string_view name;
        ADDRINT address;
        uint32_t size;
        std::string_view code;  // its bytes; empty unless it is executable
    };

    struct Function {
        std::string_view name;
        std::string_view version;  // empty for the default version, the one that programs link to
        ADDRINT address;
        uint32_t size;  // 0 when unknown
        int binding;    // STB_GLOBAL, STB_WEAK or STB_LOCAL
    };

    explicit ImageFile(const ElfFile& file);

    // The allocated sections in file order; those with code do not overlap. In a file that names no code, such as
    // one without section headers, each executable segment stands in as a section ".text".
    std::vector<Section> sections() const;
    // The functions of both symbol tables, in no order.
    std::vector<Function> functions() const;

private:
    using VersionNames = std::vector<std::string_view>;  // by version index

    std::string_view text(size_t table, size_t offset) const;
    std::string_view loadedBytes(ADDRINT address, uint32_t size) const;
    Elf_Scn* findSection(uint32_t type) const;
    VersionNames versionNames() const;
    void readFunctions(Elf_Scn* table, Elf_Scn* versions, std::vector<Function>* functions) const;

    const ElfFile& file_;
    std::unique_ptr<Elf, int (*)(Elf*)> elf_;
};

}  // namespace kit

#endif
