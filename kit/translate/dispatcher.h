// Runs a thread of the program from the code cache.
#ifndef KIT_TRANSLATE_DISPATCHER_H
#define KIT_TRANSLATE_DISPATCHER_H

#include "kit/translate/thread_context.h"

#include <csignal>

namespace kit {

enum class Stop {
    Interrupted,  // keep_running was clear
    SystemCall,   // eip is past the instruction
    Fault,        // see the context's fault; eip is at the instruction
};

// Runs the calling thread until it needs the process's help. Its registers are in the context before and after.
Stop runTranslated(ThreadContext& context);

// For the host's handler of a fault: if translated code raised it, makes the thread leave the cache once the
// handler returns, and gives true.
bool leaveCacheAtFault(ThreadContext& context, const siginfo_t& info, mcontext_t& machine);

}  // namespace kit

#endif
