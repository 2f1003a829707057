// Gates: the way from translated code into any analysis routine, saving no more than the path taken needs.
#ifndef KIT_TRANSLATE_CALLS_GATES_H
#define KIT_TRANSLATE_CALLS_GATES_H

#include "kit/translate/emitter.h"

namespace kit {

constexpr Register gate_result_register = r8;

// A subroutine that calls routine with the context's call_arguments, and changes only the scratch registers and the
// arithmetic flags. Needs the client lock.
const uint8_t* gateOf(AFUNPTR routine, size_t argument_count);

}  // namespace kit

#endif
