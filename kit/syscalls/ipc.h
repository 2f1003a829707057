// System V semaphores, message queues and shared memory, and ipc, through which the C library reaches them.
#ifndef KIT_SYSCALLS_IPC_H
#define KIT_SYSCALLS_IPC_H

#include "kit/syscalls/arguments.h"

namespace kit::syscalls {

long controlSemaphores(int id, int index, int command, uint32_t argument);
long controlQueue(int id, int command, ADDRINT buffer);
long controlSharedMemory(int id, int command, ADDRINT buffer);
long sendToQueue(int id, ADDRINT message, int32_t size, int flags);
long receiveFromQueue(int id, ADDRINT message, int32_t size, int32_t type, int flags);
long dispatchIpcCall(uint32_t call, int first, int second, uint32_t third, ADDRINT pointer, uint32_t fifth);

}  // namespace kit::syscalls

#endif
