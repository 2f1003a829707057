// The flags that the processor's manual leaves undefined are set from the result, or cleared.
#include "kit/translate/decimal_arithmetic.h"

#include "kit/translate/thread_context.h"

namespace kit {

namespace {

// Computes decimal adjustments on the saved registers: each operation derives its result from al,
// ah and the incoming flags, then setResult writes ax and the arithmetic flags together. The upper
// half of eax and the other flags are kept.
void setResult(CONTEXT& cpu, uint8_t ah, uint8_t al, uint32_t carries = 0)
{
    cpu.regs[REG_EAX] = (cpu.regs[REG_EAX] & ~0xFFFF) | ah << 8 | al;
    cpu.regs[REG_EFLAGS] = (cpu.regs[REG_EFLAGS] & ~arithmetic_flags) | carries | (al == 0 ? ZYDIS_CPUFLAG_ZF : 0) |
                           (al & 0x80 ? ZYDIS_CPUFLAG_SF : 0) | (__builtin_parity(al) ? 0 : ZYDIS_CPUFLAG_PF);
}

uint8_t al(const CONTEXT& cpu) { return cpu.regs[REG_EAX]; }
uint8_t ah(const CONTEXT& cpu) { return cpu.regs[REG_EAX] >> 8; }
bool lowDigitCarries(const CONTEXT& cpu) { return (al(cpu) & 0xF) > 9 || (cpu.regs[REG_EFLAGS] & ZYDIS_CPUFLAG_AF); }

}  // namespace

void adjustPackedDecimal(CONTEXT& cpu, int direction)
{
    // Both tests use the original al. After 0x79 + 0x35 = 0xAE both hold, so 0x66 is added,
    // leaving 0x14 and a carry: 114.
    const bool low = lowDigitCarries(cpu), high = al(cpu) > 0x99 || (cpu.regs[REG_EFLAGS] & ZYDIS_CPUFLAG_CF);
    // Subtracting 6 from an al below 6 borrows: 0x03 becomes 0xFD.
    const bool carry = high || (low && direction < 0 && al(cpu) < 6);
    setResult(cpu, ah(cpu), al(cpu) + direction * ((low ? 0x06 : 0) + (high ? 0x60 : 0)),
              (low ? ZYDIS_CPUFLAG_AF : 0) | (carry ? ZYDIS_CPUFLAG_CF : 0));
}

void adjustUnpackedDecimal(CONTEXT& cpu, int direction)
{
    const bool carry = lowDigitCarries(cpu);
    // 0x106 corrects al by 6 and ah by 1 at once: 0x000B becomes 0x0111, the digits 1 and 1.
    const uint16_t ax = cpu.regs[REG_EAX] + (carry ? direction * 0x106 : 0);
    setResult(cpu, ax >> 8, ax & 0xF, carry ? ZYDIS_CPUFLAG_AF | ZYDIS_CPUFLAG_CF : 0);
}

// With base 10, 35 splits into ah 3 and al 5, and joinDigits turns them back into 35, modulo 256.
void splitDigits(CONTEXT& cpu, uint8_t base) { setResult(cpu, al(cpu) / base, al(cpu) % base); }
void joinDigits(CONTEXT& cpu, uint8_t base) { setResult(cpu, 0, ah(cpu) * base + al(cpu)); }

}  // namespace kit
