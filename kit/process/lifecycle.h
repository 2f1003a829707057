// How the program's threads and processes begin and end. Functions that stand for a system call act for the
// calling thread and give the call's result.
#ifndef KIT_PROCESS_LIFECYCLE_H
#define KIT_PROCESS_LIFECYCLE_H

#include "kit/kit.h"

namespace kit {

// Carries out i386 system call number with the six argument registers; gives a value (only its low 32 bits reach
// the program), minus an error number, or a restart result of host_call.h.
using SystemCallHandler = long (*)(uint32_t number, const uint32_t* arguments);

// Runs the loaded program as thread 0 from its first instruction.
[[noreturn]] void runProgram(ADDRINT entry, ADDRINT stack_pointer, SystemCallHandler handler);

// clone, with the i386 order of arguments. fork is (SIGCHLD, 0...), vfork (CLONE_VM | CLONE_VFORK | SIGCHLD, 0...).
long cloneThread(uint32_t flags, ADDRINT stack, ADDRINT parent_tid, ADDRINT tls, ADDRINT child_tid);
long exitThread(int status);
[[noreturn]] void exitProcess(int status);

// True in a child that still runs in its parent's memory.
bool isVforkChild();

long setTidAddress(ADDRINT address);
long setRobustList(ADDRINT head, uint32_t size);
long setThreadArea(ADDRINT descriptor);
long getThreadArea(ADDRINT descriptor);

}  // namespace kit

#endif
