// The floating-point part of an i386 signal frame.
#ifndef KIT_PROCESS_SAVED_VECTORS_H
#define KIT_PROCESS_SAVED_VECTORS_H

#include "kit/translate/thread_context.h"

namespace kit {

// Stores the vector registers below top and gives their address; empty if the memory is bad. A word that the layout
// leaves free carries inside_routine, so that a routine's entry calls do not run again after a handler.
std::optional<ADDRINT> saveVectors(const Registers& registers, ADDRINT top);

// With eip restored already. Address 0 gives the initial state; false if the memory is bad.
bool restoreVectors(Registers& registers, ADDRINT address);

}  // namespace kit

#endif
