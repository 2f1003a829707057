// Resource limits and the machine's statistics.
#ifndef KIT_SYSCALLS_LIMITS_H
#define KIT_SYSCALLS_LIMITS_H

#include "kit/syscalls/arguments.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

namespace kit::syscalls {

// sysinfo.
struct SystemStatistics {
    using Host = struct sysinfo;
    int32_t uptime;
    uint32_t loads[3];
    uint32_t memory, free_memory, shared_memory, buffer_memory, swap, free_swap;  // in units
    uint16_t processes, padding;
    uint32_t high_memory, free_high_memory;  // a 64-bit kernel has none
    uint32_t unit;                           // bytes
    uint32_t unused[2];

    static SystemStatistics from(const Host& statistics);
};
static_assert(sizeof(SystemStatistics) == 64);

long readLimit(int resource, ADDRINT limit);
long setLimit(int resource, ADDRINT limit);
long exchangeLimit64(int pid, int resource, ADDRINT wanted, ADDRINT old);

}  // namespace kit::syscalls

#endif
