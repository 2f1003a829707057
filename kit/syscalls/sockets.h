// Socket options, and socketcall, through which the C library makes most socket calls.
#ifndef KIT_SYSCALLS_SOCKETS_H
#define KIT_SYSCALLS_SOCKETS_H

#include "kit/syscalls/arguments.h"

namespace kit::syscalls {

long setSocketOption(int fd, int level, int name, ADDRINT value, int size);
long readSocketOption(int fd, int level, int name, ADDRINT value, ADDRINT size);
long dispatchSocketCall(uint32_t call, ADDRINT arguments);

}  // namespace kit::syscalls

#endif
