// The program's x87, SSE and AVX registers in memory, in the layout of the xsave instruction.
#ifndef KIT_TRANSLATE_VECTOR_STATE_H
#define KIT_TRANSLATE_VECTOR_STATE_H

#include <cstdint>

namespace kit {

constexpr uint32_t x87_component = 1, sse_component = 2, avx_component = 4;
constexpr uint32_t default_mxcsr = 0x1F80;

// Starts as the state of a new process.
struct alignas(64) VectorState {
    uint16_t control = 0x37F;
    uint16_t status = 0;
    uint16_t occupied = 0;  // a bit for each x87 register, by physical number
    uint16_t opcode = 0;
    uint32_t instruction[2] = {};  // offset and selector
    uint32_t operand[2] = {};
    uint32_t mxcsr = default_mxcsr;
    uint32_t mxcsr_mask = 0;
    uint8_t x87[8][16] = {};  // from the top of the stack down
    uint8_t xmm[16][16] = {};
    uint32_t reserved[12] = {};
    uint32_t software[12] = {};  // never touched by the processor
    uint64_t components = 0;     // those that are not in their initial state
    uint64_t header_rest[7] = {};
    uint8_t ymm_high[16][16] = {};
};
static_assert(sizeof(VectorState) == 832);

// The components above that this processor's xsave handles; 0 where there is only fxsave.
uint32_t savedComponents();

}  // namespace kit

#endif
