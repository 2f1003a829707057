// libelf access to image files; files are read once each, so nothing here is cached.
#include "kit/model/elf_file.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kit {

namespace {
const ADDRINT page_size = 0x1000;
}

ElfFile::ElfFile(const std::string& path) : fd_(-1), elf_(nullptr)
{
    if (elf_version(EV_CURRENT) == EV_NONE) {
        problem_ = "libelf is unusable: " + std::string(elf_errmsg(-1));
        return;
    }
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        problem_ = "cannot be opened";
        return;
    }
    elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
    GElf_Ehdr header;
    if (!elf_ || elf_kind(elf_) != ELF_K_ELF || !gelf_getehdr(elf_, &header))
        problem_ = "is not an ELF file";
    else if (gelf_getclass(elf_) != ELFCLASS32 || header.e_machine != EM_386)
        problem_ = "is not a 32-bit x86 ELF file";
    if (!problem_.empty() && elf_) {
        elf_end(elf_);
        elf_ = nullptr;
    }
}

ElfFile::~ElfFile()
{
    if (elf_)
        elf_end(elf_);
    if (fd_ >= 0)
        close(fd_);
}

std::string ElfFile::string(size_t link, size_t offset) const
{
    const char* text = elf_strptr(elf_, link, offset);
    return text ? text : "";
}

bool readElfSummary(const std::string& path, ElfSummary* summary, std::string* problem)
{
    ElfFile file(path);
    if (!file.elf()) {
        *problem = file.problem();
        return false;
    }
    GElf_Ehdr header;
    gelf_getehdr(file.elf(), &header);
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN) {
        *problem = "is neither an executable nor a shared object";
        return false;
    }
    *summary = ElfSummary{header.e_type, "", ~ADDRINT(0), 0};

    size_t count = 0;
    elf_getphdrnum(file.elf(), &count);
    for (size_t i = 0; i < count; ++i) {
        GElf_Phdr segment;
        if (!gelf_getphdr(file.elf(), i, &segment))
            continue;
        if (segment.p_type == PT_LOAD) {
            summary->low = std::min<ADDRINT>(summary->low, segment.p_vaddr & ~(page_size - 1));
            summary->high = std::max<ADDRINT>(summary->high,
                                              (segment.p_vaddr + segment.p_memsz + page_size - 1) & ~(page_size - 1));
        } else if (segment.p_type == PT_INTERP) {
            size_t size = 0;
            const char* image = elf_rawfile(file.elf(), &size);
            if (image && segment.p_offset + segment.p_filesz <= size)
                summary->interpreter.assign(image + segment.p_offset,
                                            strnlen(image + segment.p_offset, segment.p_filesz));
        }
    }
    if (summary->low > summary->high) {
        *problem = "has no loadable segment";
        return false;
    }
    return true;
}

}  // namespace kit
