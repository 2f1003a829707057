// A thread's segment registers. Every segment is flat; only fs and gs may have a base, which set_thread_area gives.
#ifndef KIT_TRANSLATE_SEGMENTS_H
#define KIT_TRANSLATE_SEGMENTS_H

#include "kit/kit.h"

namespace kit {

// In the processor's numbering.
enum Segment { segment_es, segment_cs, segment_ss, segment_ds, segment_fs, segment_gs, segment_count };

// The layout that set_thread_area takes.
struct ThreadArea {
    uint32_t entry;  // its number in the descriptor table
    ADDRINT base;
    uint32_t limit;
    uint32_t flags;
};

struct Segments {
    static constexpr uint16_t code = 0x23, data = 0x2B;  // the selectors that a 64-bit kernel gives

    ADDRINT base[segment_count] = {};  // generated code reads those of fs and gs
    uint16_t selector[segment_count] = {data, code, data, data, 0, 0};
    ThreadArea areas[3] = {};  // entry is 0 in a free one
};

// False when the processor would refuse the selector.
bool loadSegment(Segments& segments, Segment segment, uint16_t selector);

// set_thread_area and get_thread_area, with the program's pointer to a ThreadArea.
long storeThreadArea(Segments& segments, ADDRINT descriptor);
long fetchThreadArea(const Segments& segments, ADDRINT descriptor);

}  // namespace kit

#endif
