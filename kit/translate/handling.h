// How each instruction of the program is translated.
#ifndef KIT_TRANSLATE_HANDLING_H
#define KIT_TRANSLATE_HANDLING_H

#include "kit/model/x86_instructions.h"

namespace kit {

enum class Handling {
    // The next instruction follows.
    Reencoded,
    Omitted,  // does nothing
    Push,
    Pop,
    Leave,
    String,
    TableLookup,  // xlat
    // These end a block.
    ConditionalJump,
    CountJump,  // jecxz and loop
    // These end a trace.
    Jump,
    Call,
    Return,
    SystemCall,
    Emulated,  // rare or missing in 64-bit mode: see emulation.h
    Untranslatable,
};

Handling handlingOf(const Instruction& instruction);

inline bool endsBlock(Handling handling) { return handling >= Handling::ConditionalJump; }
inline bool endsTrace(Handling handling) { return handling >= Handling::Jump; }

// For add or sub of a constant and esp: what is added. 0 for any other instruction.
int32_t stackAdjustment(const Instruction& instruction);

// The arithmetic flags that it reads, that it may change, and that it is sure to overwrite.
struct FlagUse {
    uint32_t read, changed, overwritten;
};
FlagUse flagUseOf(const Instruction& instruction);

}  // namespace kit

#endif
