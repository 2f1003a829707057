// ioctl for terminals, sockets and files.
#ifndef KIT_SYSCALLS_IOCTL_H
#define KIT_SYSCALLS_IOCTL_H

#include "kit/syscalls/arguments.h"

namespace kit::syscalls {

long controlDevice(int fd, uint32_t request, uint32_t argument);

}  // namespace kit::syscalls

#endif
