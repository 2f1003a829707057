// Starting, replacing, ending and steering processes, as adapters over kit/process where the engine has a part.
#ifndef KIT_SYSCALLS_PROCESSES_H
#define KIT_SYSCALLS_PROCESSES_H

#include "kit/syscalls/arguments.h"

namespace kit::syscalls {

long forkProcess();
long forkSharingMemory();
long executeFile(ADDRINT path, ADDRINT argv, ADDRINT envp);
long exitAllThreads(int status);
long controlProcess(int option, uint32_t second, uint32_t third, uint32_t fourth, uint32_t fifth);
long readAffinity(int pid, uint32_t size, ADDRINT mask);

}  // namespace kit::syscalls

#endif
