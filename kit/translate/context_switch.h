// The code sequences that move the program's state between the processor and the thread's context.
#ifndef KIT_TRANSLATE_CONTEXT_SWITCH_H
#define KIT_TRANSLATE_CONTEXT_SWITCH_H

#include "kit/translate/thread_context.h"

namespace kit {

// What the leave routine takes.
constexpr Register exit_address_register = r8, exit_reason_register = r9, exit_inside_register = r10;

// A function void(ThreadContext*, const uint8_t* code) that loads the program's state and jumps to code.
void emitEnterRoutine(Emitter& out);
// The code that stores the program's state and returns from that function.
void emitLeaveRoutine(Emitter& out);

// Copy the arithmetic flags to and from the context, overwriting scratch.
void emitSaveFlags(Emitter& out, Register scratch);
void emitRestoreFlags(Emitter& out, Register scratch);
// What emitSaveFlags stored, as bits of eflags.
uint32_t savedFlags(const ThreadContext& context);

}  // namespace kit

#endif
