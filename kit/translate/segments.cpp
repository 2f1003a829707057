// The three descriptor-table entries that Linux gives each thread, and the selectors that name them.
#include "kit/translate/segments.h"

#include "kit/services/safe_copy.h"

#include <algorithm>
#include <cerrno>

namespace kit {

namespace {

// Entries 12 to 14 are the thread's; any_entry, -1 to the program, asks for a free one.
constexpr uint32_t first_entry = 12, any_entry = ~0u;
constexpr uint32_t absent_flags = 0x28;  // read-only and not present: how a caller frees an entry

template <typename SegmentsType> auto* areaOf(SegmentsType& segments, uint32_t entry)
{
    // The subtraction is unsigned, so an entry below 12 wraps to a huge number and fails the same
    // test as one above 14.
    return entry - first_entry < std::size(segments.areas) ? &segments.areas[entry - first_entry] : nullptr;
}

// The low three bits are the privilege level and the table: 0x63 names entry 12.
uint32_t entryOf(uint16_t selector) { return selector >> 3; }

}  // namespace

bool loadSegment(Segments& segments, Segment segment, uint16_t selector)
{
    constexpr uint16_t local_table = 4;
    const uint32_t entry = entryOf(selector);
    const ThreadArea* area = areaOf(segments, entry);
    const bool is_flat = entry == entryOf(Segments::data) || entry == entryOf(Segments::code);
    // Selectors 0 to 3 are null, which every register here but ss accepts.
    const bool is_null = entry == 0 && segment != segment_ss;
    // Tested before anything is stored, so a refused selector leaves the register as it was.
    if ((selector & local_table) || !(is_flat || is_null || (area && area->entry)))
        return false;
    segments.selector[segment] = selector;
    segments.base[segment] = area ? area->base : 0;
    return true;
}

long storeThreadArea(Segments& segments, ADDRINT descriptor)
{
    ThreadArea wanted;
    if (!readGuest(descriptor, &wanted))
        return -EFAULT;
    if (wanted.entry == any_entry) {
        wanted.entry = first_entry;
        // Stops at the first free area, or at entry 15, for which areaOf gives null.
        while (areaOf(segments, wanted.entry) && areaOf(segments, wanted.entry)->entry)
            ++wanted.entry;
        if (!areaOf(segments, wanted.entry))
            return -ESRCH;
        // The number is the structure's first field, so it goes to the descriptor's own address. A
        // failed write returns before any area changes.
        if (!writeGuest(descriptor, wanted.entry))
            return -EFAULT;
    }
    ThreadArea* area = areaOf(segments, wanted.entry);
    if (!area)
        return -EINVAL;
    const bool frees = !wanted.base && !wanted.limit && (uint8_t(wanted.flags) & ~absent_flags) == 0;
    *area = frees ? ThreadArea{} : wanted;

    // The base is a copy made at loading, so fs and gs are loaded again to follow the new
    // descriptor. One whose entry was just freed is refused and becomes null.
    for (Segment segment : {segment_fs, segment_gs})
        if (!loadSegment(segments, segment, segments.selector[segment]))
            loadSegment(segments, segment, 0);
    return 0;
}

long fetchThreadArea(const Segments& segments, ADDRINT descriptor)
{
    uint32_t entry;
    if (!readGuest(descriptor, &entry))
        return -EFAULT;
    const ThreadArea* area = areaOf(segments, entry);
    if (!area)
        return -EINVAL;
    // A free area is described by the flags that storeThreadArea takes as freeing, so handing the
    // answer back keeps it free.
    return writeGuest(descriptor, area->entry ? *area : ThreadArea{entry, 0, 0, absent_flags}) ? 0 : -EFAULT;
}

}  // namespace kit
