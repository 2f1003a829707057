// Access to the program's memory that survives a bad address: what system calls and signal frames are built on.
#ifndef KIT_SERVICES_SAFE_COPY_H
#define KIT_SERVICES_SAFE_COPY_H

#include "kit/kit.h"

#include <string>

namespace kit {

constexpr uint32_t page_size = 0x1000;
constexpr ADDRINT pageFloor(ADDRINT address) { return address & ~(page_size - 1); }
constexpr uint64_t pageCeiling(uint64_t address) { return (address + page_size - 1) & ~uint64_t(page_size - 1); }

// The program's memory lies at its own addresses in this process.
template <typename T = void> T* guestPointer(ADDRINT address)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

// False when not all of the bytes could be read or written.
inline bool readGuest(ADDRINT from, void* to, size_t size)
{
    return PIN_SafeCopy(to, guestPointer(from), size) == size;
}
inline bool writeGuest(ADDRINT to, const void* from, size_t size)
{
    return PIN_SafeCopy(guestPointer(to), from, size) == size;
}
template <typename T> bool readGuest(ADDRINT from, T* value) { return readGuest(from, value, sizeof(T)); }
template <typename T> bool writeGuest(ADDRINT to, const T& value) { return writeGuest(to, &value, sizeof(T)); }

// Reads a string that ends with a zero byte; false when it runs into unreadable memory.
bool readGuestString(ADDRINT from, std::string* text);

// For the fault handler: where to go on when the instruction at rip is a safe copy's, else 0.
uintptr_t safeCopyRecovery(uintptr_t rip);

}  // namespace kit

#endif
