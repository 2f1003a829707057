// The frames that an i386 kernel puts on the program's stack for a signal handler.
#ifndef KIT_PROCESS_SIGNAL_FRAMES_H
#define KIT_PROCESS_SIGNAL_FRAMES_H

#include "kit/process/signal_info.h"
#include "kit/process/thread.h"

namespace kit {

// Saves the thread's registers and mask in a frame and sets it up to run the handler; false if the stack is bad.
bool pushSignalFrame(Thread& thread, const GuestSignalInfo& info, const SignalAction& action, const Fault& fault);

// Loads the registers from the frame that a handler has returned from and gives its mask; empty if it is unreadable.
std::optional<uint64_t> popSignalFrame(Thread& thread, bool with_info);

}  // namespace kit

#endif
