// A trace: the run of the program's code that the tool sees and instruments at one time.
#ifndef KIT_TRANSLATE_TRACE_H
#define KIT_TRANSLATE_TRACE_H

#include "kit/translate/code_reader.h"

#include <vector>

namespace kit {

struct Trace {
    RTN routine;
    bool may_change;                         // its bytes must be checked each time it runs
    std::vector<Instruction*> instructions;  // the reader's, linked into blocks until its next trace; never empty
};

// The trace that begins with the valid instruction at address.
Trace readTrace(CodeReader& reader, ADDRINT address);

}  // namespace kit

#endif
