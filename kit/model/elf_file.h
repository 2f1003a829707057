// Reading ELF files with libelf: an open file handle and the summary that the launcher needs to
// check a program and resolve its libraries the way the dynamic loader does.
#ifndef KIT_MODEL_ELF_FILE_H
#define KIT_MODEL_ELF_FILE_H

#include "kit/kit.h"

#include <gelf.h>
#include <string>
#include <vector>

namespace kit {

// An ELF file opened read-only; elf() is null when the file could not be read as ELF.
class ElfFile {
public:
    explicit ElfFile(const std::string& path);
    ~ElfFile();
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;

    Elf* elf() const { return elf_; }
    // Why the file is not a 32-bit x86 ELF file; empty when it is one.
    const std::string& problem() const { return problem_; }
    // The string at offset in the string table of section link.
    std::string string(size_t link, size_t offset) const;

private:
    int fd_;
    Elf* elf_;
    std::string problem_;
};

// What the loader needs to know about an image file.
struct ElfSummary {
    uint16_t type;            // ET_EXEC or ET_DYN
    std::string interpreter;  // PT_INTERP, empty for a static or shared object
    ADDRINT low, high;        // link-time span of the PT_LOAD segments, page-rounded
};

// Fills summary from the file at path; false with a reason in problem when the file is not a
// readable 32-bit x86 ELF executable or shared object.
bool readElfSummary(const std::string& path, ElfSummary* summary, std::string* problem);

}  // namespace kit

#endif
