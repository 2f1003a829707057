// The host's side of signals. Its handler only takes note of a signal; the thread's loop delivers it. The host's
// actions and masks mirror the program's, except that the fault signals are always the kit's and never blocked.
#ifndef KIT_PROCESS_HOST_SIGNALS_H
#define KIT_PROCESS_HOST_SIGNALS_H

#include "kit/process/thread.h"

namespace kit {

constexpr uint64_t signalBit(int number) { return uint64_t(1) << (number - 1); }
constexpr uint64_t fault_signals =
    signalBit(SIGSEGV) | signalBit(SIGBUS) | signalBit(SIGILL) | signalBit(SIGFPE) | signalBit(SIGTRAP);
constexpr ADDRINT default_handler = 0, ignore_handler = 1;

// Whether the default action ends the process.
bool isFatalByDefault(int number);

// First of all: from here on a safe copy is safe, and a fault of the kit or the tool is reported.
void catchHostFaults();
// Takes over the actions and the mask that the process inherited, for its first thread.
void inheritSignals(Thread& thread);
// For a new host thread, whose signals are still blocked.
void adoptHostThread(Thread& thread);
void applyHostAction(int number, const SignalAction& action);

// Gives restart_always, and changes nothing, if a signal is caught already.
long setHostMaskUnlessCaught(uint64_t mask);
// Gives the host the current thread's mask, and the signals that the thread held and no longer blocks.
void applyHostMask();
void releaseHeldSignals();
// Blocks every signal that can be; the first form gives restart_always instead if one is caught already.
long blockSignalsUnlessCaught();
void blockSignals();
// For a host thread that will run the program no more.
void leaveSignals();

// Has the kernel take the signal's default action now.
void raiseWithDefaultAction(int number);

}  // namespace kit

#endif
