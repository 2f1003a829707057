// The program's system calls.
#ifndef KIT_SYSCALLS_TABLE_H
#define KIT_SYSCALLS_TABLE_H

#include <cstdint>

namespace kit {

// The SystemCallHandler of kit/process/lifecycle.h. A call that the kit lacks gives ENOSYS and, once, a warning.
long systemCall(uint32_t number, const uint32_t* arguments);

}  // namespace kit

#endif
