// Copies that may meet a bad address. One instruction does the copying; the host's fault handler steps over it,
// which leaves the count of the bytes that remain in rcx.
#include "kit/services/safe_copy.h"

#include <cstring>

extern "C" {
size_t kit_copy_bytes(void* to, const void* from, size_t size);
extern const char kit_copy_instruction[], kit_copy_done[];
}

asm(R"(
    .pushsection .text
    .hidden kit_copy_bytes, kit_copy_instruction, kit_copy_done
kit_copy_bytes:
    mov %rdx, %rcx
kit_copy_instruction:
    rep movsb
kit_copy_done:
    mov %rdx, %rax
    sub %rcx, %rax
    ret
    .popsection
)");

size_t PIN_SafeCopy(void* dst, const void* src, size_t size) { return kit_copy_bytes(dst, src, size); }

namespace kit {

bool readGuestString(ADDRINT from, std::string* text)
{
    text->clear();
    for (char piece[256];; from += sizeof piece) {
        const size_t size = PIN_SafeCopy(piece, guestPointer(from), sizeof piece), length = strnlen(piece, size);
        text->append(piece, length);
        if (length < sizeof piece)
            return length < size;
    }
}

uintptr_t safeCopyRecovery(uintptr_t rip)
{
    return rip == reinterpret_cast<uintptr_t>(kit_copy_instruction) ? reinterpret_cast<uintptr_t>(kit_copy_done) : 0;
}

}  // namespace kit
