// An inserted call, as the tool described it.
#ifndef KIT_TRANSLATE_CALLS_CALL_H
#define KIT_TRANSLATE_CALLS_CALL_H

#include "kit/kit.h"

#include <cstdarg>
#include <vector>

namespace kit {

struct Argument {
    IARG_TYPE kind;
    uint32_t operand;  // the constant, register, memory operand or argument number that its kind takes
};

struct Call {
    AFUNPTR routine;
    std::vector<Argument> arguments;  // only the kinds that pass a word
};

struct GuardedCall {
    Call condition, action;  // the If call and its Then call
};

// Reads the argument list given to the insertion function of that name, and stops on a misuse. ins is the
// instruction of an If or Then call, and invalid for a routine's call.
Call parseCall(const char* function, INS ins, IPOINT point, AFUNPTR routine, va_list list);

// True if the routine is to be given eflags.
bool readsFlags(const Call& call);

}  // namespace kit

#endif
