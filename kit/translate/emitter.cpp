// The encodings of the emitter's named operations.
#include "kit/translate/emitter.h"

#include "kit/services/diagnostics.h"
#include "kit/translate/vector_state.h"

#include <algorithm>
#include <cstring>

namespace kit {

namespace {

// Writes x86-64 instructions at position_, building them from prefixes, opcode, operand bytes and
// constants. The named operations choose an opcode and leave registers and addresses to operation,
// rex and memoryOperands. Branches hold offsets relative to their own place: a known target is
// written at once, while an unbound label collects the fields that bind fills in later. Jumps that
// are to be linked afterwards are placed so that redirectJump can change them while other threads
// run the code.
void writeOffset(uint8_t* field, Width width, const void* target)
{
    // Offsets count from the end of the field, so a four-byte field at 0x100 aimed at 0x110 holds
    // 0xC. This requires the field to be the last part of its instruction.
    int64_t offset = static_cast<const uint8_t*>(target) - (field + size_t(width));
    KIT_ASSERT(width == Width::Byte ? offset == int8_t(offset) : offset == int32_t(offset));
    std::memcpy(field, &offset, size_t(width));
}

// In the opcodes passed here the byte form is one lower: 0x8B becomes 0x8A, and 0xC7 becomes 0xC6.
uint8_t sized(uint8_t opcode, Width width) { return width == Width::Byte ? opcode - 1 : opcode; }
uint8_t zeroExtension(Width from) { return from == Width::Byte ? 0xB6 : 0xB7; }

}  // namespace

void Emitter::constant(uint64_t value, Width width) { copy(reinterpret_cast<uint8_t*>(&value), size_t(width)); }

void Emitter::bind(Label& label)
{
    // Uses after this point find the address and need no entry in the list.
    label.address_ = position_;
    for (const Label::Use& use : label.uses_)
        writeOffset(use.field, use.width, position_);
}

// Makes position_ + ahead a multiple of alignment. With alignment 16, ahead 4 and a position
// ending in 5, it adds 7 bytes. The padding is int3, which traps, so control must not fall into
// it.
void Emitter::align(unsigned alignment, unsigned ahead)
{
    while ((reinterpret_cast<uintptr_t>(position_) + ahead) % alignment != 0)
        bytes({0xCC});
}

void Emitter::offsetTo(const void* target)
{
    constant(0, Width::Dword);
    writeOffset(position_ - 4, Width::Dword, target);
}

void Emitter::offsetTo(Label& target, Width width)
{
    uint8_t* field = position_;
    constant(0, width);
    if (target.address_)
        writeOffset(field, width, target.address_);
    else
        target.uses_.push_back({field, width});
}

void Emitter::rex(Width width, int reg, int index, int base)
{
    // The prefix carries the 64-bit flag and the fourth bit of each register number: Qword with
    // reg r9 and base rax gives 0x4C. It is left out when no bit is set.
    if (uint8_t bits = (width == Width::Qword) << 3 | (reg >= r8) << 2 | (index >= r8) << 1 | (base >= r8))
        bytes({uint8_t(0x40 | bits)});
}

void Emitter::registerOperands(int reg, int rm) { bytes({uint8_t(0xC0 | (reg & 7) << 3 | (rm & 7))}); }

// An absolute address takes the SIB form: the short one is relative to rip in 64-bit mode.
void Emitter::memoryOperands(int reg, const Memory& rm)
{
    // These numbers have special meanings in the encoding, so some registers need a detour. A base
    // of rsp or r12 always takes a SIB byte. A base of rbp or r13 with no displacement would read
    // as no base at all, so it gets a one-byte displacement of 0.
    constexpr int sib_follows = 4, no_index = 4, no_base = 5;
    const bool has_base = rm.base != no_register;
    const int base = has_base ? rm.base & 7 : no_base;
    int mod = 2;
    if (!has_base || (rm.displacement == 0 && base != no_base))
        mod = 0;
    else if (rm.displacement == int8_t(rm.displacement))
        mod = 1;

    const bool has_sib = !has_base || rm.index != no_register || base == sib_follows;
    bytes({uint8_t(mod << 6 | (reg & 7) << 3 | (has_sib ? sib_follows : base))});
    if (has_sib) {
        int index = rm.index == no_register ? no_index : rm.index & 7;
        bytes({uint8_t(__builtin_ctz(rm.scale) << 6 | index << 3 | base)});
    }
    if (mod != 0 || !has_base)
        constant(rm.displacement, mod == 1 ? Width::Byte : Width::Dword);
}

void Emitter::operation(Opcode opcode, int reg, Register rm, Width width)
{
    rex(width, reg, no_register, rm);
    bytes(opcode);
    registerOperands(reg, rm);
}

void Emitter::operation(Opcode opcode, int reg, const Memory& rm, Width width)
{
    // The prefixes must precede rex, which counts only directly before the opcode. 0x67 computes
    // the address in 32 bits, so the program's addresses wrap as it expects; 0x64 selects fs.
    if (rm.space != Memory::Space::Host)
        bytes({uint8_t(rm.space == Memory::Space::Program ? 0x67 : 0x64)});
    if (width == Width::Word)
        bytes({0x66});
    rex(width, reg, rm.index, rm.base);
    bytes(opcode);
    memoryOperands(reg, rm);
}

void Emitter::move(Register to, Register from, Width width)
{
    // Narrow values are zero-extended, and a 32-bit result clears the upper half, so the whole
    // register is defined.
    if (width < Width::Dword)
        operation({0x0F, zeroExtension(width)}, to, from, Width::Dword);
    else
        operation({0x8B}, to, from, width);
}

void Emitter::load(Register to, const Memory& from, Width width)
{
    if (width < Width::Dword)
        operation({0x0F, zeroExtension(width)}, to, from, Width::Dword);
    else
        loadLow(to, from, width);
}

// Unlike load, a Byte or Word here leaves the rest of the register as it was.
void Emitter::loadLow(Register to, const Memory& from, Width width)
{
    operation({sized(0x8B, width)}, to, from, width);
}
void Emitter::store(const Memory& to, Register from, Width width) { operation({sized(0x89, width)}, from, to, width); }

void Emitter::loadConstant(Register to, uint64_t value)
{
    // A 32-bit move clears the upper half, so values up to 0xFFFFFFFF need only the short form.
    Width width = value > UINT32_MAX ? Width::Qword : Width::Dword;
    rex(width, no_register, no_register, to);
    bytes({uint8_t(0xB8 | (to & 7))});
    constant(value, width);
}

void Emitter::storeConstant(const Memory& to, uint32_t value, Width width)
{
    operation({sized(0xC7, width)}, 0, to, width);
    // No store takes an eight-byte constant. For a Qword the processor sign-extends these four
    // bytes, so a value keeps its meaning only below 0x80000000.
    constant(value, std::min(width, Width::Dword));
}

void Emitter::loadAddress(Register to, const Memory& of, Width width)
{
    Memory address = of;
    address.space = Memory::Space::Host;  // a Dword result wraps by itself
    operation({0x8D}, to, address, width);
}

void Emitter::loadNearAddress(Register to, const void* address)
{
    rex(Width::Qword, to, no_register, no_register);
    // This operand form is relative to rip, the end of the instruction, which is where offsetTo
    // measures from.
    bytes({0x8D, uint8_t((to & 7) << 3 | 5)});
    offsetTo(address);
}

void Emitter::complement(Register value) { operation({0xF7}, 2, value, Width::Dword); }

void Emitter::push(Register from)
{
    // Pushes are 64 bits wide by default; the prefix is needed only for r8 and above.
    rex(Width::Dword, no_register, no_register, from);
    bytes({uint8_t(0x50 | (from & 7))});
}

void Emitter::pop(Register to)
{
    rex(Width::Dword, no_register, no_register, to);
    bytes({uint8_t(0x58 | (to & 7))});
}

void Emitter::test(Register value) { operation({0x85}, value, value, Width::Dword); }

void Emitter::testBits(const Memory& value, uint32_t bits)
{
    operation({0xF7}, 0, value, Width::Dword);
    constant(bits, Width::Dword);
}

void Emitter::compareWithZero(const Memory& value, Width width)
{
    // 0x83 sign-extends its one-byte constant, so a single zero byte serves every width.
    operation({uint8_t(width == Width::Byte ? 0x80 : 0x83)}, 7, value, width);
    bytes({0});
}

void Emitter::increment(const Memory& counter) { operation({0xFF}, 0, counter, Width::Qword); }
void Emitter::alignStack() { bytes({0x48, 0x83, 0xE4, 0xF0}); }  // and rsp, -16

void Emitter::pushFlags() { bytes({0x9C}); }
void Emitter::popFlags() { bytes({0x9D}); }
// lahf leaves out the overflow flag, so seto keeps it in al as 0 or 1.
void Emitter::arithmeticFlagsToAx() { bytes({0x9F, 0x0F, 0x90, 0xC0}); }  // lahf; seto al
// Adding 127 to 1 overflows a signed byte and to 0 does not, which recreates the overflow flag.
// The add spoils the other flags, so sahf must follow; it leaves overflow alone.
void Emitter::arithmeticFlagsFromAx() { bytes({0x04, 0x7F, 0x9E}); }      // add al, 127; sahf
void Emitter::setDirectionFlag(bool set) { bytes({uint8_t(set ? 0xFD : 0xFC)}); }

void Emitter::loadVector(unsigned xmm, const Memory& from) { operation({0x0F, 0x10}, xmm, from, Width::Dword); }
void Emitter::storeVector(const Memory& to, unsigned xmm) { operation({0x0F, 0x11}, xmm, to, Width::Dword); }

void Emitter::saveVectorState(const Memory& area)
{
    // The component mask goes in edx:eax, so rax and rdx are lost; the leave routine stores the
    // program's registers beforehand.
    loadConstant(rax, savedComponents());
    loadConstant(rdx, 0);
    operation({0x0F, 0xAE}, savedComponents() ? 4 : 0, area, Width::Dword);  // xsave or fxsave
}

void Emitter::restoreVectorState(const Memory& area)
{
    // This also overwrites rax and rdx, so the enter routine loads the program's registers
    // afterwards.
    loadConstant(rax, savedComponents());
    loadConstant(rdx, 0);
    operation({0x0F, 0xAE}, savedComponents() ? 5 : 1, area, Width::Dword);  // xrstor or fxrstor
}

void Emitter::resetVectorState(const Memory& default_mxcsr)
{
    bytes({0xDB, 0xE3});                                      // fninit
    operation({0x0F, 0xAE}, 2, default_mxcsr, Width::Dword);  // ldmxcsr
    if (savedComponents() & avx_component)
        bytes({0xC5, 0xF8, 0x77});  // vzeroupper
}

void Emitter::jumpOpcode(std::optional<Condition> condition)
{
    // The condition is the low digit of the opcode: equal is 4, giving 0x84.
    if (condition)
        bytes({0x0F, uint8_t(0x80 | uint8_t(*condition))});
    else
        bytes({0xE9});
}

void Emitter::jump(Label& target, std::optional<Condition> condition)
{
    jumpOpcode(condition);
    offsetTo(target, Width::Dword);
}

void Emitter::jump(const uint8_t* target, std::optional<Condition> condition)
{
    jumpOpcode(condition);
    offsetTo(target);
}

void Emitter::jump(Register target) { operation({0xFF}, 4, target, Width::Dword); }

void Emitter::jumpFar(const void* target)
{
    // rip already points past these six bytes, at the constant that follows. The jump thus reaches
    // any address and spoils no register.
    bytes({0xFF, 0x25, 0, 0, 0, 0});  // jmp [rip]
    constant(reinterpret_cast<uintptr_t>(target), Width::Qword);
}

void Emitter::jumpIfRcxZero(Label& target)
{
    bytes({0xE3});
    offsetTo(target, Width::Byte);
}

void Emitter::shortBranch(const Instruction& original, Label& target)
{
    // The prefix makes the instruction count in ecx, as in 32-bit code, instead of rcx.
    bytes({0x67, original.decoded.opcode});
    offsetTo(target, Width::Byte);
}

// Another processor sees a store into code whole only within one aligned quadword. The padding is a prefix that
// means nothing, so that the jump still fuses with a compare before it.
uint8_t* Emitter::patchableJump(const uint8_t* target, std::optional<Condition> condition)
{
    const unsigned opcode_size = condition ? 2 : 1;
    // The four-byte offset must start at 0 to 4 within its quadword. A conditional jump at
    // position 4 would put it at 6, so two padding bytes move it to 0 of the next.
    while ((reinterpret_cast<uintptr_t>(position_) + opcode_size) % 8 > 4)
        bytes({0x2E});
    jump(target, condition);
    return position_ - 4;
}

void redirectJump(uint8_t* field, const uint8_t* target)
{
    using UnalignedOffset = int32_t __attribute__((aligned(1), may_alias));
    // The fence orders the writes of the target's code before the store that lets other threads
    // jump there.
    std::atomic_thread_fence(std::memory_order_release);
    *reinterpret_cast<volatile UnalignedOffset*>(field) = int32_t(target - (field + 4));
}

void Emitter::call(const uint8_t* target)
{
    bytes({0xE8});
    offsetTo(target);
}

void Emitter::call(Register target) { operation({0xFF}, 2, target, Width::Dword); }
void Emitter::call(const Memory& target) { operation({0xFF}, 2, target, Width::Dword); }
void Emitter::ret() { bytes({0xC3}); }

}  // namespace kit
