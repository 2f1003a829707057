// The numbers of the i386 system calls: i386_read, i386_write, ... The host's are SYS_read, SYS_write, ...
#ifndef KIT_SYSCALLS_NUMBERS_H
#define KIT_SYSCALLS_NUMBERS_H

#include <cstdint>

namespace kit::syscalls {

enum CallNumber : uint32_t {
#define I386_CALL(name, number) i386_##name = number,
#include "i386_calls.inc"
#undef I386_CALL
    call_count
};

}  // namespace kit::syscalls

#endif
