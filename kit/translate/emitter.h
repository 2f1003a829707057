// x86-64 machine code, written straight to the address where it will run. Operations that change the flags say so.
#ifndef KIT_TRANSLATE_EMITTER_H
#define KIT_TRANSLATE_EMITTER_H

#include "kit/model/x86_instructions.h"

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace kit {

// In the processor's numbering.
enum Register : int8_t {
    no_register = -1,
    rax,
    rcx,
    rdx,
    rbx,
    rsp,
    rbp,
    rsi,
    rdi,
    r8,
    r9,
    r10,
    r11,
    r12,
    r13,
    r14,
    r15
};

enum class Width : uint8_t { Byte = 1, Word = 2, Dword = 4, Qword = 8 };

// The processor's condition codes; only those that the kit itself tests have names.
enum class Condition : uint8_t { Zero = 4, NotZero = 5 };
inline Condition conditionOf(const ZydisDecodedInstruction& branch) { return Condition(branch.opcode & 0xF); }
inline Condition opposite(Condition condition) { return Condition(uint8_t(condition) ^ 1); }

struct Memory {
    enum class Space : uint8_t { Host, Program, ThreadLocal };  // a Program address wraps at 4 GiB

    Register base = no_register;
    int32_t displacement = 0;
    Space space = Space::Host;
    Register index = no_register;
    uint8_t scale = 1;
};

// A jump target, which may be used before it is bound and from another emitter.
class Label {
public:
    bool used() const { return address_ || !uses_.empty(); }

private:
    friend class Emitter;
    struct Use {
        uint8_t* field;
        Width width;
    };
    const uint8_t* address_ = nullptr;
    std::vector<Use> uses_;
};

// What stands in the operand fields of a re-encoded instruction; an empty field keeps the original's value.
struct OperandFields {
    std::optional<Register> reg, rm, vvvv, opcode;
    std::optional<Memory> memory;
};

// Thrown by an emitter that reaches the end of its space.
struct CodeSpaceFull {};

class Emitter {
public:
    Emitter(uint8_t* begin, uint8_t* end) : position_(begin), end_(end) {}

    uint8_t* position() const { return position_; }
    void bind(Label& label);
    // Pads, with bytes that are never run, so that position() + ahead is a multiple of alignment.
    void align(unsigned alignment, unsigned ahead = 0);
    void copy(const uint8_t* bytes, size_t size)
    {
        if (size > size_t(end_ - position_))
            throw CodeSpaceFull();
        for (size_t i = 0; i < size; ++i)  // a few bytes at a time, for which memmove is slow
            *position_++ = bytes[i];
    }

    // Data. A load or move narrower than a Dword zero-extends; only loadLow keeps the rest of the register.
    void move(Register to, Register from, Width width = Width::Dword);
    void load(Register to, const Memory& from, Width width = Width::Dword);
    void loadLow(Register to, const Memory& from, Width width);
    void store(const Memory& to, Register from, Width width = Width::Dword);
    void loadConstant(Register to, uint64_t value);
    void loadPointer(Register to, const void* pointer) { loadConstant(to, reinterpret_cast<uintptr_t>(pointer)); }
    void storeConstant(const Memory& to, uint32_t value, Width width = Width::Dword);
    void loadAddress(Register to, const Memory& of, Width width = Width::Dword);
    void loadNearAddress(Register to, const void* address);
    void complement(Register value);
    void push(Register from);
    void pop(Register to);

    // Arithmetic, all of which changes the flags.
    void test(Register value);
    void testBits(const Memory& value, uint32_t bits);
    void compareWithZero(const Memory& value, Width width = Width::Dword);
    void increment(const Memory& counter);
    void alignStack();

    // Flags.
    void pushFlags();
    void popFlags();
    void arithmeticFlagsToAx();
    void arithmeticFlagsFromAx();
    void setDirectionFlag(bool set);

    // x87 and vector registers. Saving and restoring the state overwrite rax and rdx.
    void loadVector(unsigned xmm, const Memory& from);
    void storeVector(const Memory& to, unsigned xmm);
    void saveVectorState(const Memory& area);
    void restoreVectorState(const Memory& area);
    // Gives the state that compiled code expects; default_mxcsr holds that register's initial value.
    void resetVectorState(const Memory& default_mxcsr);

    // Control. A direct target lies within 2 GiB; that of jumpIfRcxZero and shortBranch within 128 bytes.
    void jump(Label& target, std::optional<Condition> condition = {});
    void jump(const uint8_t* target, std::optional<Condition> condition = {});
    void jump(Register target);
    void jumpFar(const void* target);
    void jumpIfRcxZero(Label& target);
    // The program's jecxz or loop instruction, with another target.
    void shortBranch(const Instruction& original, Label& target);
    // A jump that redirectJump may change while other threads run it; returns its offset field.
    uint8_t* patchableJump(const uint8_t* target, std::optional<Condition> condition = {});
    void call(const uint8_t* target);
    void call(Register target);
    void call(const Memory& target);
    void ret();

    // The 64-bit form of a 32-bit instruction of the program that neither branches nor pushes nor pops.
    void reencode(const Instruction& original, const OperandFields& fields);

private:
    using Opcode = std::initializer_list<uint8_t>;

    void bytes(Opcode list) { copy(list.begin(), list.size()); }
    void constant(uint64_t value, Width width);
    void offsetTo(const void* target);
    void offsetTo(Label& target, Width width);
    void jumpOpcode(std::optional<Condition> condition);
    void rex(Width width, int reg, int index, int base);
    void operation(Opcode opcode, int reg, Register rm, Width width);
    void operation(Opcode opcode, int reg, const Memory& rm, Width width);
    void registerOperands(int reg, int rm);
    void memoryOperands(int reg, const Memory& rm);
    void legacyOpcode(const Instruction& original);
    void vexOpcode(const Instruction& original, int reg, int index, int base, std::optional<Register> vvvv);

    uint8_t* position_;
    uint8_t* end_;
};

// Points a patchable jump at target with one store.
void redirectJump(uint8_t* field, const uint8_t* target);

}  // namespace kit

#endif
