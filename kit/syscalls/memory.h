// The memory calls whose arguments differ from those of kit/process/address_space.h.
#ifndef KIT_SYSCALLS_MEMORY_H
#define KIT_SYSCALLS_MEMORY_H

#include "kit/syscalls/arguments.h"

namespace kit::syscalls {

long mapMemoryAtPage(ADDRINT address, uint32_t size, int protection, int flags, int fd, uint32_t page);
// The old mmap, whose six arguments lie in memory.
long mapMemoryIndirectly(ADDRINT arguments);
long lockAllMemory(int flags);

}  // namespace kit::syscalls

#endif
