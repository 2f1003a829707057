// The robust mutexes that a thread still holds when it ends. The host's kernel cannot walk a 32-bit list.
#ifndef KIT_PROCESS_ROBUST_FUTEXES_H
#define KIT_PROCESS_ROBUST_FUTEXES_H

#include "kit/process/thread.h"

namespace kit {

// Marks each of them as left by a dead owner, and wakes a waiter.
void releaseRobustFutexes(const Thread& thread);

}  // namespace kit

#endif
