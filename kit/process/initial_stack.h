// What a program finds on its stack when it starts: arguments, environment and the auxiliary vector.
#ifndef KIT_PROCESS_INITIAL_STACK_H
#define KIT_PROCESS_INITIAL_STACK_H

#include "kit/process/program_loader.h"

namespace kit {

// What the auxiliary vector tells about the loaded files.
struct ProgramFacts {
    ADDRINT program_headers;
    uint32_t program_header_count;
    ADDRINT entry;             // the program's own
    ADDRINT interpreter_bias;  // 0 without a dynamic loader
};

// Fills the top of the main stack, which must be mapped, and gives the stack pointer.
ADDRINT buildInitialStack(const Invocation& invocation, const ProgramFacts& facts);

}  // namespace kit

#endif
