// The headers of a 32-bit x86 ELF file, checked so that whoever maps or reads its segments can trust them.
#ifndef KIT_MODEL_ELF_FILE_H
#define KIT_MODEL_ELF_FILE_H

#include "kit/kit.h"

#include <elf.h>
#include <string>
#include <vector>

namespace kit {

class ElfFile {
public:
    // Reads through descriptor, which stays the caller's and keeps its position.
    explicit ElfFile(int descriptor);

    // True when the file claims to be 32-bit x86 ELF, however damaged the rest is.
    bool isI386() const { return is_i386_; }
    // Why the file cannot be loaded, worded to follow its name; empty when it can, which all below require.
    const std::string& problem() const { return problem_; }

    int descriptor() const { return descriptor_; }
    // The file's canonical path.
    std::string path() const;
    const Elf32_Ehdr& header() const { return header_; }
    // The PT_LOAD segments that take memory: at least one, each inside the file and below 4 GiB.
    const std::vector<Elf32_Phdr>& loadSegments() const { return load_segments_; }
    // The first segment of that type; null when there is none.
    const Elf32_Phdr* findSegment(uint32_t type) const;
    // The path of the dynamic loader that the file asks for; empty when it needs none.
    const std::string& interpreter() const { return interpreter_; }

private:
    bool read(uint64_t offset, void* to, size_t size) const;
    // Each gives the problem, or an empty string.
    std::string readHeader();
    std::string readSegments();
    std::string readInterpreter();

    int descriptor_;
    bool is_i386_ = false;
    Elf32_Ehdr header_{};
    std::vector<Elf32_Phdr> segments_, load_segments_;
    std::string interpreter_, problem_;
};

}  // namespace kit

#endif
