// The processor's exceptions as Linux reports them.
#include "kit/translate/faults.h"

#include "kit/services/diagnostics.h"
#include "kit/services/safe_copy.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>

namespace kit {

namespace {

// Builds Fault records from a signal, its code, an address, one of these x86 exception numbers, an
// error code and, for traps, the instruction's size. Only a page fault has to inspect memory to
// fill these in; the last two functions end the run with a message instead.
enum Trap : uint32_t { divide = 0, breakpoint = 3, overflow = 4, bounds = 5, opcode = 6, protection = 13, page = 14 };

}

Fault pageFault(ADDRINT address, Access access)
{
    // Bits of the x86 page-fault error code: a write gives 6 on an unmapped page and 7 on a mapped
    // one.
    constexpr uint32_t present = 1, write = 2, user = 4, fetch = 16;
    unsigned char resident;
    // mincore fails for an unmapped page and insists on a page-aligned address. Only its success
    // matters here, not what it stores in resident.
    const bool is_mapped = mincore(guestPointer(pageFloor(address)), 1, &resident) == 0;
    const uint32_t error = user | (is_mapped ? present : 0) | (access == Access::Write ? write : 0) |
                           (access == Access::Fetch ? fetch : 0);
    return {SIGSEGV, is_mapped ? SEGV_ACCERR : SEGV_MAPERR, address, page, error, 0};
}

Fault invalidOpcode(ADDRINT instruction) { return {SIGILL, ILL_ILLOPN, instruction, opcode, 0, 0}; }
Fault protectionFault() { return {SIGSEGV, SI_KERNEL, 0, protection, 0, 0}; }
Fault divideError(ADDRINT instruction) { return {SIGFPE, FPE_INTDIV, instruction, divide, 0, 0}; }
Fault boundsFault() { return {SIGSEGV, SI_KERNEL, 0, bounds, 0, 0}; }
Fault breakpointTrap(uint32_t size) { return {SIGTRAP, SI_KERNEL, 0, breakpoint, 0, size}; }
Fault overflowTrap(uint32_t size) { return {SIGSEGV, SI_KERNEL, 0, overflow, 0, size}; }

void refuseInstruction(const Instruction& instruction)
{
    // The longer use, the address with its prefix and colon, takes 12 bytes with the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x:", instruction.address);
    std::string message = std::string("cannot translate the instruction at ") + text;
    for (unsigned i = 0; i < instruction.decoded.length; ++i) {
        std::snprintf(text, sizeof text, " %02x", instruction.bytes[i]);
        message += text;
    }
    fatal(message + " (" + ZydisMnemonicGetString(instruction.decoded.mnemonic) +
          "); the kit runs flat 32-bit code up to AVX2, so build the program for that, without -march=native");
}

void fatalFault(int signal, const char* culprit)
{
    // sigabbrev_np leaves out the prefix, giving SEGV for SIGSEGV.
    fatal(std::string("fault (SIG") + sigabbrev_np(signal) + ") in " + culprit +
          ", not in the program; please report this with the command line that caused it");
}

}  // namespace kit
