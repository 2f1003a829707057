// The translation of jumps, calls and returns. The program's stack holds its own return addresses throughout.
#ifndef KIT_TRANSLATE_CONTROL_TRANSFERS_H
#define KIT_TRANSLATE_CONTROL_TRANSFERS_H

#include "kit/translate/fragment_writer.h"
#include "kit/translate/handling.h"

namespace kit {

// For every instruction that ends a block; routine is the one that holds it.
void translateTransfer(FragmentWriter& writer, const Instruction& instruction, Handling handling, RTN routine);

// The stack's part of a call and of a return, for a routine that is translated in place.
void pushReturnAddress(FragmentWriter& writer, const Instruction& call);
void popKnownReturnAddress(FragmentWriter& writer, const Instruction& ret);

}  // namespace kit

#endif
