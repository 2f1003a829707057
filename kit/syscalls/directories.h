// Reading directories, and seeking, which has to know about the positions in them.
#ifndef KIT_SYSCALLS_DIRECTORIES_H
#define KIT_SYSCALLS_DIRECTORIES_H

#include "kit/syscalls/arguments.h"

namespace kit::syscalls {

long readDirectory32(int fd, ADDRINT buffer, uint32_t size);
long readDirectory64(int fd, ADDRINT buffer, uint32_t size);
long seek32(int fd, int32_t offset, int whence);
long seek64(int fd, uint32_t high, uint32_t low, ADDRINT position, int whence);

}  // namespace kit::syscalls

#endif
