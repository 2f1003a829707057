// Generated code that outlives every code cache: gates, and the after-calls of routines. Needs the client lock.
#ifndef KIT_TRANSLATE_CALLS_PERMANENT_CODE_H
#define KIT_TRANSLATE_CALLS_PERMANENT_CODE_H

#include "kit/translate/emitter.h"

#include <functional>

namespace kit {

// Parts of the area with an emitter each, since a sequence of calls makes its gates while it is being written.
enum class PermanentPart { Gates, Calls, RareCalls };

// Has write append code to a part; running out of space there is fatal.
void emitPermanent(PermanentPart part, const std::function<void(Emitter&)>& write);

extern uint8_t permanent_area[] __attribute__((visibility("hidden")));

// Needs no lock.
bool isPermanentCode(const uint8_t* code);

// An address in the area as a 32-bit word, and back.
inline uint32_t permanentPosition(const uint8_t* code) { return uint32_t(code - permanent_area); }
inline const uint8_t* permanentAddress(uint32_t position) { return permanent_area + position; }

}  // namespace kit

#endif
