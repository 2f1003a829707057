// The program's mappings. The kit chooses each address as the kernel does for a 32-bit process, without
// randomisation, and has the host map exactly there. No host mapping is executable: which pages may run is only
// recorded, for the translator.
#include "kit/process/address_space.h"

#include "kit/process/free_ranges.h"
#include "kit/process/host_call.h"
#include "kit/process/image_reports.h"
#include "kit/services/callbacks.h"
#include "kit/translate/code_pages.h"

#include <algorithm>
#include <cerrno>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/syscall.h>

namespace kit {

namespace {

constexpr uint32_t mebibyte = 1 << 20;
constexpr ADDRINT lowest_chosen_address = 0x10000;
constexpr uint32_t smallest_stack = mebibyte / 4;    // room for the arguments that any limit allows
constexpr uint32_t largest_stack = 1024 * mebibyte;  // for an unlimited one
constexpr uint32_t stack_guard = mebibyte;
constexpr uint32_t least_room_for_stack = 128 * mebibyte;

// What is known of a page: its PROT_READ, PROT_WRITE and PROT_EXEC, and these.
using PageState = uint8_t;
constexpr PageState page_protection = PROT_READ | PROT_WRITE | PROT_EXEC;
constexpr PageState page_mapped = 0x10, page_shared = 0x20, page_grows_down = 0x40;

PageState page_states[(uint64_t(1) << 32) / page_size];
FreeRanges free_ranges(0, address_space_end);
std::map<ADDRINT, uint32_t> shared_segments;  // attached System V segments: address -> size

ADDRINT mappings_top;  // mappings are placed downwards from here
ADDRINT stack_floor;   // and, when nothing fits there, from here
ADDRINT break_start, break_end;
bool read_implies_execute;

PageState* stateOf(ADDRINT address) { return &page_states[address / page_size]; }
bool isAligned(ADDRINT address) { return address % page_size == 0; }
bool fits(ADDRINT address, uint64_t size) { return address + size <= address_space_end; }
bool isFree(ADDRINT address, uint64_t size)
{
    return fits(address, size) && free_ranges.isFree(address, address + size);
}

int hostProtection(int protection)
{
    return protection & PROT_EXEC ? (protection & ~PROT_EXEC) | PROT_READ : protection;
}

PageState protectionState(int protection)
{
    return (protection & page_protection) | (read_implies_execute && (protection & PROT_READ) ? PROT_EXEC : 0);
}

void setState(ADDRINT start, uint32_t size, PageState state)
{
    std::fill_n(stateOf(start), size / page_size, state);
    CodeKind code = state & (PROT_WRITE | page_shared) ? CodeKind::Changing : CodeKind::Stable;
    setCodeKind(start, size, state & PROT_EXEC ? code : CodeKind::None);
}

void recordMapping(ADDRINT start, uint32_t size, PageState state)
{
    forgetImagesIn(start, size);
    free_ranges.take(start, start + size);
    setState(start, size, state | page_mapped);
}

void recordUnmapping(ADDRINT start, uint32_t size)
{
    if (size == 0)
        return;
    forgetImagesIn(start, size);
    free_ranges.release(start, start + size);
    setState(start, size, 0);
}

// The end of the pages from start on, up to end, that are in the same state.
ADDRINT endOfRun(ADDRINT start, ADDRINT end)
{
    const PageState* first = stateOf(start);
    const PageState* last = stateOf(end);
    return start +
           page_size * (std::find_if(first, last, [first](PageState state) { return state != *first; }) - first);
}

ADDRINT startOfRun(ADDRINT address)
{
    while (address > 0 && *stateOf(address - page_size) == *stateOf(address))
        address -= page_size;
    return address;
}

// Where a mapping goes that need not be at hint; -ENOMEM when there is no room.
long chooseAddress(ADDRINT hint, uint64_t size)
{
    if (!fits(0, size))
        return -ENOMEM;
    ADDRINT wanted = std::max(pageFloor(hint), lowest_chosen_address);
    if (pageFloor(hint) != 0 && isFree(wanted, size))
        return wanted;
    for (ADDRINT limit : {mappings_top, stack_floor}) {
        ADDRINT found = free_ranges.highestFit(size, limit).value_or(0);
        if (found >= lowest_chosen_address)
            return found;
    }
    return -ENOMEM;
}

// Where mremap leaves a mapping, or minus an error number.
long remapDestination(ADDRINT address, uint64_t old_size, uint64_t new_size, int flags, ADDRINT new_address)
{
    if (flags & MREMAP_FIXED)
        return fits(new_address, new_size) ? long(new_address) : -EINVAL;
    if (flags & MREMAP_DONTUNMAP)
        return chooseAddress(new_address, new_size);
    if (new_size <= old_size || isFree(address + old_size, new_size - old_size))
        return address;
    return flags & MREMAP_MAYMOVE ? chooseAddress(0, new_size) : -ENOMEM;
}

bool areRemapFlags(int flags) { return flags == 0 || (flags & ~(MREMAP_FIXED | MREMAP_DONTUNMAP)) == MREMAP_MAYMOVE; }

long mapHeap(ADDRINT start, uint32_t size)
{
    // The kernel keeps a free page above the heap.
    if (!isFree(start, uint64_t(size) + page_size))
        return -ENOMEM;
    return mapMemory(start, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

}  // namespace

long mapMemory(ADDRINT address, uint32_t size, int protection, int flags, int fd, uint64_t offset)
{
    ClientLockScope lock;
    if (size == 0)
        return -EINVAL;
    uint64_t length = pageCeiling(size);
    bool fixed = flags & (MAP_FIXED | MAP_FIXED_NOREPLACE);
    long start = fixed ? address : chooseAddress(address, length);
    if (start < 0 || !fits(start, length))
        return -ENOMEM;
    long result = hostCall(SYS_mmap, start, length, hostProtection(protection), flags | MAP_FIXED, fd, offset);
    if (result < 0)
        return result;

    bool shared = (flags & MAP_TYPE) != MAP_PRIVATE;
    recordMapping(start, length,
                  protectionState(protection) | (shared ? page_shared : 0) |
                      (flags & MAP_GROWSDOWN ? page_grows_down : 0));
    if ((protection & PROT_EXEC) && !(flags & MAP_ANONYMOUS))
        reportImageAt(start, fd, offset);
    return start;
}

long unmapMemory(ADDRINT address, uint32_t size)
{
    ClientLockScope lock;
    uint64_t length = pageCeiling(size);
    long result = fits(address, length) ? hostCall(SYS_munmap, address, length) : -EINVAL;
    if (result == 0)
        recordUnmapping(address, length);
    return result;
}

// Like the kernel, this changes one mapping after the other and stops at the first that it cannot.
long protectMemory(ADDRINT address, uint32_t size, int protection)
{
    ClientLockScope lock;
    if (!isAligned(address))
        return -EINVAL;
    if (!fits(address, pageCeiling(size)))
        return -ENOMEM;
    const ADDRINT end = address + pageCeiling(size);
    if ((protection & PROT_GROWSDOWN) && size > 0 && (*stateOf(address) & page_grows_down)) {
        address = startOfRun(address);
        protection &= ~PROT_GROWSDOWN;
    }
    for (ADDRINT run_end; address < end; address = run_end) {
        run_end = endOfRun(address, end);
        if (long error = hostCall(SYS_mprotect, address, run_end - address, hostProtection(protection)))
            return error;
        setState(address, run_end - address, (*stateOf(address) & ~page_protection) | protectionState(protection));
    }
    return 0;
}

long remapMemory(ADDRINT address, uint32_t old_size, uint32_t new_size, int flags, ADDRINT new_address)
{
    ClientLockScope lock;
    uint64_t old_length = pageCeiling(old_size), new_length = pageCeiling(new_size);
    if (!isAligned(address) || new_size == 0 || !areRemapFlags(flags))
        return -EINVAL;
    const PageState state = *stateOf(address);
    if (!(state & page_mapped) || !fits(address, old_length))
        return -EFAULT;
    long start = remapDestination(address, old_length, new_length, flags, new_address);
    if (start < 0)
        return start;
    bool moves = start != address || (flags & MREMAP_FIXED);
    long result = hostCall(SYS_mremap, address, old_length, new_length, moves ? flags | MREMAP_FIXED : 0, start);
    if (result < 0)
        return result;

    uint32_t kept = moves ? 0 : std::min(old_length, new_length);
    if (flags & MREMAP_DONTUNMAP)
        setState(address, old_length, state);
    else
        recordUnmapping(address + kept, old_length - kept);
    if (new_length > kept)
        recordMapping(start + kept, new_length - kept, state);
    return start;
}

long adviseMemory(ADDRINT address, uint32_t size, int advice)
{
    if (!fits(address, pageCeiling(size)))
        return -ENOMEM;
    // Outside the lock: giving memory back can take long, and allocators do it often.
    long result = hostCall(SYS_madvise, address, size, advice);
    if (advice != MADV_DONTNEED || result == -EINVAL)
        return result;

    // Discarded code reads as zeros, or as its file again.
    ClientLockScope lock;
    for (ADDRINT end = address + pageCeiling(size), run_end; address < end; address = run_end) {
        run_end = endOfRun(address, end);
        if (*stateOf(address) & PROT_EXEC)
            setState(address, run_end - address, *stateOf(address));
    }
    return result;
}

// A refused change leaves the break as it is, which is all that the result says.
long changeBreak(ADDRINT address)
{
    ClientLockScope lock;
    if (address < break_start || address > address_space_end)
        return break_end;
    ADDRINT old_top = pageCeiling(break_end), new_top = pageCeiling(address);
    long result = 0;
    if (new_top > old_top)
        result = mapHeap(old_top, new_top - old_top);
    else if (new_top < old_top)
        result = unmapMemory(new_top, old_top - new_top);
    if (result >= 0)
        break_end = address;
    return break_end;
}

long attachSharedMemory(int id, ADDRINT address, int flags)
{
    ClientLockScope lock;
    shmid_ds segment;
    if (long error = hostCall(SYS_shmctl, id, IPC_STAT, &segment))
        return error;
    if (flags & SHM_RND)
        address = pageFloor(address);
    if (address == 0 && (flags & SHM_REMAP))
        return -EINVAL;
    uint64_t length = pageCeiling(segment.shm_segsz);
    long start = address != 0 ? address : chooseAddress(0, length);
    if (start < 0 || !fits(start, length))
        return -ENOMEM;
    long result = hostCall(SYS_shmat, id, start, flags & ~SHM_EXEC);
    if (result < 0)
        return result;

    int protection = PROT_READ | (flags & SHM_RDONLY ? 0 : PROT_WRITE) | (flags & SHM_EXEC ? PROT_EXEC : 0);
    recordMapping(start, length, protectionState(protection) | page_shared);
    shared_segments[start] = length;
    return start;
}

long detachSharedMemory(ADDRINT address)
{
    ClientLockScope lock;
    if (long error = hostCall(SYS_shmdt, address))
        return error;
    // Private mappings that the program has put over parts of the segment stay.
    for (ADDRINT start = address, end = address + shared_segments[address], run_end; start < end; start = run_end) {
        run_end = endOfRun(start, end);
        if (*stateOf(start) & page_shared)
            recordUnmapping(start, run_end - start);
    }
    shared_segments.erase(address);
    return 0;
}

// The stack is mapped as far as its limit allows, and the host lets it grow on if the program raises the limit.
long mapMainStack(ExecutableData executable)
{
    rlimit limit{};
    getrlimit(RLIMIT_STACK, &limit);
    uint32_t size = pageFloor(std::clamp<rlim_t>(limit.rlim_cur, smallest_stack, largest_stack));
    stack_floor = address_space_end - size - stack_guard;
    mappings_top = std::min(stack_floor, address_space_end - least_room_for_stack);
    read_implies_execute = executable == ExecutableData::AllReadable;
    return mapMemory(
        address_space_end - size, size, PROT_READ | PROT_WRITE | (executable == ExecutableData::None ? 0 : PROT_EXEC),
        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_GROWSDOWN | MAP_STACK | MAP_NORESERVE, -1, 0);
}

void startBreakAt(ADDRINT address) { break_start = break_end = address; }

}  // namespace kit
