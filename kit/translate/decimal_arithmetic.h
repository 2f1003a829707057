// The binary-coded decimal instructions, which 64-bit mode lacks. They work on ax and the flags.
#ifndef KIT_TRANSLATE_DECIMAL_ARITHMETIC_H
#define KIT_TRANSLATE_DECIMAL_ARITHMETIC_H

#include "kit/kit.h"

namespace kit {

// direction is +1 after an addition and -1 after a subtraction.
void adjustPackedDecimal(CONTEXT& cpu, int direction);    // daa, das
void adjustUnpackedDecimal(CONTEXT& cpu, int direction);  // aaa, aas

void splitDigits(CONTEXT& cpu, uint8_t base);  // aam; base is not 0
void joinDigits(CONTEXT& cpu, uint8_t base);   // aad

}  // namespace kit

#endif
