// Maps the program and its dynamic loader where a 64-bit kernel without address randomisation puts them.
#include "kit/process/program_loader.h"

#include "kit/process/address_space.h"
#include "kit/process/exec.h"
#include "kit/process/executable.h"
#include "kit/process/initial_stack.h"
#include "kit/services/diagnostics.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>

namespace kit {

namespace {

// Where a position-independent program goes; for one without a loader, where its heap goes.
constexpr ADDRINT movable_program_base = 0x56555000;
constexpr int anonymous = MAP_PRIVATE | MAP_ANONYMOUS;

// The pages that a file's segments span, at link addresses.
struct Extent {
    ADDRINT start = UINT32_MAX, end = 0;
    uint32_t alignment = page_size;
};

Extent extentOf(const ElfFile& file)
{
    Extent extent;
    for (const Elf32_Phdr& segment : file.loadSegments()) {
        extent.start = std::min(extent.start, pageFloor(segment.p_vaddr));
        extent.end = std::max<ADDRINT>(extent.end, pageCeiling(segment.p_vaddr + segment.p_memsz));
        // Only a power of two counts; zero or a malformed value leaves the page size.
        if (__builtin_popcount(segment.p_align) == 1)
            extent.alignment = std::max(extent.alignment, segment.p_align);
    }
    return extent;
}

ADDRINT mappedOrFatal(long result, const ElfFile& file)
{
    // The result is tested as a 64-bit value, so an address above 2 GB is not mistaken for an
    // error.
    if (result < 0)
        fatal("cannot load " + file.path() + " into memory: " + std::strerror(int(-result)) +
              "; check its segments (readelf -l) and the memory limits (ulimit -a)");
    return ADDRINT(result);
}

// Finds room for the whole file, at hint if it can move, and gives load address minus link address.
ADDRINT chooseBias(const ElfFile& file, ADDRINT hint)
{
    const Extent extent = extentOf(file);
    const bool fixed = file.header().e_type == ET_EXEC;
    // Room for moving the file up to its alignment, beyond the page alignment that a mapping has
    // anyway. The sum below is made in 64 bits and capped, so that a huge extent cannot wrap round
    // to a small size.
    const uint32_t slack = fixed ? 0 : extent.alignment - page_size;
    const uint32_t size = std::min<uint64_t>(uint64_t(extent.end - extent.start) + slack, UINT32_MAX);
    // This mapping only finds the place and is removed at once; mapSegment then maps over the same
    // addresses with MAP_FIXED. For a fixed program, MAP_FIXED_NOREPLACE turns an occupied place
    // into an error instead of replacing what is there.
    ADDRINT room = mappedOrFatal(
        mapMemory(fixed ? extent.start : hint, size, PROT_NONE, anonymous | (fixed ? MAP_FIXED_NOREPLACE : 0), -1, 0),
        file);
    unmapMemory(room, size);
    // Rounds the bias up to the alignment. With link address 0, alignment 0x10000 and room at
    // 0xf7c01000, slack is 0xf000 and the bias becomes 0xf7c10000. A fixed program has no slack
    // and gets bias 0.
    return (room - extent.start + slack) & ~slack;
}

int protectionOf(const Elf32_Phdr& segment)
{
    return (segment.p_flags & PF_R ? PROT_READ : 0) | (segment.p_flags & PF_W ? PROT_WRITE : 0) |
           (segment.p_flags & PF_X ? PROT_EXEC : 0);
}

void mapSegment(const ElfFile& file, const Elf32_Phdr& segment, ADDRINT bias)
{
    const int protection = protectionOf(segment);
    const ADDRINT start = segment.p_vaddr + bias;
    const ADDRINT data_end = start + segment.p_filesz, end = start + segment.p_memsz;
    ADDRINT zeros = pageFloor(start);
    if (segment.p_filesz > 0) {
        mappedOrFatal(mapMemory(pageFloor(start), data_end - pageFloor(start), protection, MAP_PRIVATE | MAP_FIXED,
                                file.descriptor(), pageFloor(segment.p_offset)),
                      file);
        // The last file page also holds whatever follows the segment in the file, which must read
        // as zero. With start 0x56558000, p_filesz 0x1234 and p_memsz 0x3000, the 0xdcc bytes from
        // 0x56559234 are cleared and anonymous memory covers 0x5655a000 to 0x5655b000. A segment
        // that is not writable is left alone, since the memset would fault.
        zeros = pageCeiling(data_end);
        if (end > data_end && (protection & PROT_WRITE))
            std::memset(guestPointer(data_end), 0, zeros - data_end);
    }
    if (end > zeros)
        mappedOrFatal(mapMemory(zeros, end - zeros, protection | PROT_READ | PROT_WRITE, anonymous | MAP_FIXED, -1, 0),
                      file);
}

// Gives the file's bias.
ADDRINT mapFile(const ElfFile& file, ADDRINT hint)
{
    ADDRINT bias = chooseBias(file, hint);
    for (const Elf32_Phdr& segment : file.loadSegments())
        mapSegment(file, segment, bias);
    return bias;
}

// A program without PT_GNU_STACK dates from when all readable memory could run, and may rely on it.
ExecutableData executableData(const ElfFile& program)
{
    const Elf32_Phdr* stack = program.findSegment(PT_GNU_STACK);
    if (!stack)
        return ExecutableData::AllReadable;
    return stack->p_flags & PF_X ? ExecutableData::Stack : ExecutableData::None;
}

// The link address of the program headers; 0 when no segment holds them.
ADDRINT programHeadersAddress(const ElfFile& file)
{
    for (const Elf32_Phdr& segment : file.loadSegments()) {
        // Unsigned, so one comparison checks both ends: headers at 0x34 and a segment from 0x1000
        // give 0xfffff034, which is not below p_filesz.
        uint32_t offset = file.header().e_phoff - segment.p_offset;
        if (offset < segment.p_filesz)
            return segment.p_vaddr + offset;
    }
    return 0;
}

int openProgram(const std::string& path)
{
    int descriptor = openExecutable(AT_FDCWD, path);
    if (descriptor == -EACCES)
        fatal("cannot run the program: " + path + " is not a readable and executable file; check its permissions");
    if (descriptor < 0)
        fatal("cannot find the program " + path + ": " + std::strerror(-descriptor) + "; check its path");
    return descriptor;
}

}  // namespace

LoadedProgram loadProgram(const Invocation& invocation)
{
    const std::string& path = invocation.path;
    const Executable executable(invocation.descriptor >= 0 ? invocation.descriptor : openProgram(path), path);
    if (executable.error())
        fatal("cannot run the program: " + executable.problem());
    const ElfFile& program = executable.program();
    const std::optional<ElfFile>& interpreter = executable.interpreter();
    setProgramFile(program.path());
    // Without a slash, rfind gives npos, and adding 1 wraps it to 0, so the whole path is the
    // name.
    prctl(PR_SET_NAME, path.c_str() + (path.rfind('/') + 1));

    // Must come before buildInitialStack, which writes into this memory.
    mappedOrFatal(mapMainStack(executableData(program)), program);
    const ADDRINT bias = mapFile(program, interpreter ? movable_program_base : 0);
    // Such a program has no hint and lands wherever mapMemory finds room, so its heap starts at
    // movable_program_base; otherwise the heap follows the program's last page.
    const bool among_mappings = program.header().e_type == ET_DYN && !interpreter;
    startBreakAt(among_mappings ? movable_program_base : extentOf(program).end + bias);

    const ProgramFacts facts{programHeadersAddress(program) + bias, program.header().e_phnum,
                             program.header().e_entry + bias, interpreter ? mapFile(*interpreter, 0) : 0};
    // Execution starts in the dynamic loader if there is one. It learns the program's own entry
    // from facts, through the auxiliary vector.
    return {interpreter ? interpreter->header().e_entry + facts.interpreter_bias : facts.entry,
            buildInitialStack(invocation, facts)};
}

}  // namespace kit
