// The program's address space, the low 4 GiB of this process. Each function stands for the system call of its name
// and gives that call's result: an address or 0, or minus an error number. They take the client lock.
#ifndef KIT_PROCESS_ADDRESS_SPACE_H
#define KIT_PROCESS_ADDRESS_SPACE_H

#include "kit/kit.h"
#include "kit/services/safe_copy.h"

namespace kit {

// Where a 64-bit kernel ends a 32-bit process, and the top of the main stack.
constexpr ADDRINT address_space_end = 0xffffe000;

long mapMemory(ADDRINT address, uint32_t size, int protection, int flags, int fd, uint64_t offset);
long unmapMemory(ADDRINT address, uint32_t size);
long protectMemory(ADDRINT address, uint32_t size, int protection);
long remapMemory(ADDRINT address, uint32_t old_size, uint32_t new_size, int flags, ADDRINT new_address);
long adviseMemory(ADDRINT address, uint32_t size, int advice);
long changeBreak(ADDRINT address);
long attachSharedMemory(int id, ADDRINT address, int flags);
long detachSharedMemory(ADDRINT address);

// What execve sets up, for the program loader.
enum class ExecutableData { None, Stack, AllReadable };
long mapMainStack(ExecutableData executable);  // before any other mapping
void startBreakAt(ADDRINT address);

}  // namespace kit

#endif
