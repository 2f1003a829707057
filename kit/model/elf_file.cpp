// Reads and checks an ELF file's header and program headers: all that loading needs, in three small reads.
#include "kit/model/elf_file.h"

#include "kit/services/safe_copy.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kit {

namespace {

constexpr char truncated[] = "is truncated";
constexpr size_t most_segments = 0x10000 / sizeof(Elf32_Phdr);  // the kernel's limit

// The end is summed in 64 bits, where it cannot wrap, and stays a page below the top of the
// address space, so rounding it up to a page still fits 32 bits. A file mapping works in whole
// pages, so address and offset must agree within the page: with 4 KiB pages, 0x8049f08 goes with
// offset 0xf08 or 0x1f08. Without file bytes the offset does not matter.
bool canBeMapped(const Elf32_Phdr& segment)
{
    return segment.p_filesz <= segment.p_memsz &&
           uint64_t(segment.p_vaddr) + segment.p_memsz <= UINT32_MAX - page_size &&
           (segment.p_filesz == 0 || segment.p_vaddr % page_size == segment.p_offset % page_size);
}

}  // namespace

// Each step relies on what the one before it checked, so the first problem ends the reading and is
// the one kept.
ElfFile::ElfFile(int descriptor) : descriptor_(descriptor)
{
    problem_ = readHeader();
    if (problem_.empty())
        problem_ = readSegments();
    if (problem_.empty())
        problem_ = readInterpreter();
}

std::string ElfFile::path() const
{
    // Not /proc/self, which lists no descriptors once the main thread has ended.
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/thread-self/fd/" + std::to_string(descriptor_), ignored);
}

// The first match in table order, or null; the pointer leads into segments_.
const Elf32_Phdr* ElfFile::findSegment(uint32_t type) const
{
    auto found = std::find_if(segments_.begin(), segments_.end(),
                              [type](const Elf32_Phdr& segment) { return segment.p_type == type; });
    return found == segments_.end() ? nullptr : &*found;
}

// A short read counts as failure. pread leaves the descriptor's file position alone.
bool ElfFile::read(uint64_t offset, void* to, size_t size) const
{
    return pread(descriptor_, to, size, off_t(offset)) == ssize_t(size);
}

std::string ElfFile::readHeader()
{
    bool whole = read(0, &header_, sizeof header_);
    // Compared before the read's result is looked at, so a ten-byte text file is called not ELF
    // rather than truncated.
    if (std::memcmp(header_.e_ident, ELFMAG, SELFMAG) != 0)
        return "is not an ELF file";
    if (!whole)
        return truncated;
    is_i386_ = header_.e_ident[EI_CLASS] == ELFCLASS32 && header_.e_machine == EM_386;
    if (!is_i386_)
        return "is not a 32-bit x86 ELF file";
    if (header_.e_type != ET_EXEC && header_.e_type != ET_DYN)
        return "is neither an executable nor a shared object";
    // The table is read straight into an array of Elf32_Phdr, so the entry size must match
    // exactly.
    if (header_.e_phentsize != sizeof(Elf32_Phdr) || header_.e_phnum > most_segments)
        return "has malformed program headers";
    return "";
}

std::string ElfFile::readSegments()
{
    struct stat status;
    segments_.resize(header_.e_phnum);
    if (fstat(descriptor_, &status) != 0 ||
        !read(header_.e_phoff, segments_.data(), segments_.size() * sizeof(Elf32_Phdr)))
        return truncated;
    for (const Elf32_Phdr& segment : segments_) {
        if (segment.p_type != PT_LOAD || segment.p_memsz == 0)
            continue;
        if (!canBeMapped(segment))
            return "has a malformed segment";
        // Summed in 64 bits, as offset and size together may pass 4 GiB. Touching a mapped page
        // wholly beyond the file's end would raise SIGBUS.
        if (segment.p_filesz > 0 && off_t(segment.p_offset) + segment.p_filesz > status.st_size)
            return truncated;
        load_segments_.push_back(segment);
    }
    return load_segments_.empty() ? "has no loadable segment" : "";
}

std::string ElfFile::readInterpreter()
{
    const Elf32_Phdr* segment = findSegment(PT_INTERP);
    if (!segment)
        return "";
    char name[PATH_MAX];
    size_t size = segment->p_filesz;
    // The size counts the terminating null: "/lib/ld-linux.so.2" takes 19 bytes, and name[18] must
    // be zero. Zero size is refused first, since size - 1 would wrap.
    if (size == 0 || size > sizeof name || !read(segment->p_offset, name, size) || !name[0] || name[size - 1])
        return "has a malformed loader name";
    interpreter_ = name;
    return "";
}

}  // namespace kit
