// The x87 registers in the old fsave layout, which is the one that handlers see and change, then the xsave image.
#include "kit/process/saved_vectors.h"

#include "kit/services/safe_copy.h"

#include <cstring>

namespace kit {

namespace {

// Writes a thread's floating-point state to guest memory for a signal frame and reads it back.
// saveVectors puts the old layout, the xsave image and an end mark side by side and gives the
// address that restoreVectors later takes. The x87 registers are stored in both parts, and on
// return the old layout's copy wins. Both functions work on a local image, so a failed access
// leaves the thread's registers as they were.
constexpr uint32_t image_magic = 0x46505853, end_magic = 0x46505845;
constexpr unsigned x87_count = 8, x87_size = 10;
enum SoftwareWord { word_magic, word_size, word_components, word_image_size = 4, word_inside_routine_at = 11 };
enum Tag : uint32_t { tag_valid, tag_zero, tag_special, tag_empty };

struct OldLayout {
    uint32_t control, status, tags, instruction, code_selector, operand, data_selector;
    uint8_t x87[x87_count][x87_size];
    uint32_t status_again;
};
static_assert(sizeof(OldLayout) == 112);

// Tags go by physical register, but state.x87 goes by distance from the stack's top, which status
// holds from bit 11. With top 6, physical 0 is (0 - 6) % 8, entry 2; status bits above the top
// count as multiples of 8 and drop out.
Tag tagOf(const VectorState& state, unsigned physical)
{
    if (!(state.occupied >> physical & 1))
        return tag_empty;
    const uint8_t* value = state.x87[(physical - (state.status >> 11)) % x87_count];
    uint64_t significand;
    std::memcpy(&significand, value, sizeof significand);
    const unsigned exponent = (value[9] & 0x7F) << 8 | value[8];
    if (exponent == 0)
        return significand ? tag_special : tag_zero;
    return exponent != 0x7FFF && significand >> 63 ? tag_valid : tag_special;
}

// With a single nonzero value pushed, top is 7 and only physical register 7 is not empty: tags
// become 0xFFFF3FFF.
OldLayout toOldLayout(const VectorState& state)
{
    constexpr uint32_t unused_half = 0xFFFF0000;
    OldLayout old = {unused_half | state.control,
                     unused_half | state.status,
                     unused_half,
                     state.instruction[0],
                     Segments::code,
                     state.operand[0],
                     unused_half | Segments::data,
                     {},
                     state.status};
    for (unsigned i = 0; i < x87_count; ++i) {
        old.tags |= tagOf(state, i) << 2 * i;
        std::memcpy(old.x87[i], state.x87[i], x87_size);
    }
    return old;
}

void fromOldLayout(const OldLayout& old, VectorState& state)
{
    state.control = old.control;
    state.status = old.status;
    state.occupied = 0;
    for (unsigned i = 0; i < x87_count; ++i) {
        state.occupied |= ((old.tags >> 2 * i & 3) != tag_empty) << i;
        std::memcpy(state.x87[i], old.x87[i], x87_size);
    }
}

}  // namespace

std::optional<ADDRINT> saveVectors(const Registers& registers, ADDRINT top)
{
    VectorState image = registers.vectors;
    // xrstor gives a component whose bit is clear its initial state, whatever bytes the image
    // holds.
    image.components |= x87_component | sse_component;
    image.software[word_magic] = image_magic;
    image.software[word_size] = sizeof(OldLayout) + sizeof image + sizeof end_magic;
    image.software[word_components] = savedComponents();
    image.software[word_image_size] = sizeof image;
    image.software[word_inside_routine_at] = registers.inside_routine ? registers.cpu.regs[REG_EIP] : 0;

    // Rounding down leaves any gap above the end mark. The old layout must touch the image,
    // because restoreVectors looks for the image right behind it.
    const ADDRINT image_address = (top - sizeof image - sizeof end_magic) & -alignof(VectorState);
    const ADDRINT address = image_address - sizeof(OldLayout);
    const bool written = writeGuest(address, toOldLayout(image)) && writeGuest(image_address, image) &&
                         writeGuest(image_address + sizeof image, end_magic);
    return written ? std::optional(address) : std::nullopt;
}

bool restoreVectors(Registers& registers, ADDRINT address)
{
    OldLayout old;
    VectorState image;
    if (address) {
        if (!readGuest(address, &old) || !readGuest(address + sizeof old, &image))
            return false;
        fromOldLayout(old, image);
    }
    // What the program has written must not make xrstor fault.
    image.mxcsr &= 0xFFFF;
    image.components = (image.components | x87_component | sse_component) & savedComponents();
    std::memset(image.header_rest, 0, sizeof image.header_rest);
    registers.vectors = image;
    // Holds only if the handler left eip as it was saved; had it moved eip, the thread would
    // resume somewhere else.
    registers.inside_routine = image.software[word_inside_routine_at] == registers.cpu.regs[REG_EIP];
    return true;
}

}  // namespace kit
