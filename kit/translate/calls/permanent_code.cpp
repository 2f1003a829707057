// The area is part of the kit's own image, which the loader places beside the tool's: a copy of the tool's code
// can then reach the tool's data with the 32-bit offsets that it was compiled with.
#include "kit/translate/calls/permanent_code.h"

#include "kit/services/diagnostics.h"
#include "kit/services/safe_copy.h"
#include "kit/translate/reservation.h"

namespace kit {

namespace {

constexpr size_t part_size = 32 << 20, part_count = 3;

Emitter emitterFor(PermanentPart part)
{
    uint8_t* begin = permanent_area + size_t(part) * part_size;
    makeExecutable(begin, part_size);
    return Emitter(begin, begin + part_size);
}

}  // namespace

alignas(page_size) uint8_t permanent_area[part_count * part_size];

bool isPermanentCode(const uint8_t* code) { return size_t(code - permanent_area) < sizeof permanent_area; }

void emitPermanent(PermanentPart part, const std::function<void(Emitter&)>& write)
{
    static Emitter emitters[part_count] = {emitterFor(PermanentPart::Gates), emitterFor(PermanentPart::Calls),
                                           emitterFor(PermanentPart::RareCalls)};
    try {
        write(emitters[size_t(part)]);
    } catch (const CodeSpaceFull&) {
        fatal("the code for the tool's analysis routines and after-calls is too large; instrument fewer routines");
    }
}

}  // namespace kit
