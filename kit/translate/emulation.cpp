// An emulated instruction works on a copy of the general registers, and throws its Fault.
#include "kit/translate/emulation.h"

#include "kit/services/safe_copy.h"
#include "kit/translate/decimal_arithmetic.h"
#include "kit/translate/faults.h"
#include "kit/translate/guest_operands.h"
#include "kit/translate/processor.h"

namespace kit {

namespace {

// Carries out one program instruction in software. emulate() builds an Emulator over the thread's
// registers, run() picks a handler by mnemonic, and the handlers go through read(), write(),
// push() and pop(), which use load() and store() for memory. Construction already moves EIP to the
// next instruction, so only a taken jump has to set it again. The copy replaces the thread's
// registers only after run() returns, so a handler may change registers before an access that can
// still fault. Segment registers and program memory are changed in place.
class Emulator {
public:
    Emulator(Registers& registers, const Instruction& instruction)
        : instruction_(instruction), segments_(registers.segments), cpu_(registers.cpu),
          size_(instruction.decoded.operand_width / 8)
    {
        reg(REG_EIP) = instruction.end();
    }

    const CONTEXT& run();

private:
    ADDRINT& reg(int number) { return cpu_.regs[number]; }
    const ZydisDecodedOperand& operand(unsigned n) const { return instruction_.operands[n]; }
    uint32_t immediate(unsigned n) const { return uint32_t(instruction_.decoded.raw.imm[n].value.u); }
    // A 4-byte value replaces the whole register, a 2-byte one only its low half: 0xABCD over
    // 0x12345678 gives 0x1234ABCD.
    void setLow(int number, uint32_t value, unsigned size)
    {
        reg(number) = size == 4 ? value : (reg(number) & ~0xFFFF) | uint16_t(value);
    }

    static uint32_t load(ADDRINT address, unsigned size);
    static void store(ADDRINT address, uint32_t value, unsigned size);
    ADDRINT addressOf(const ZydisDecodedOperand& operand);
    uint32_t read(const ZydisDecodedOperand& operand);
    void write(const ZydisDecodedOperand& operand, uint32_t value);
    // The argument is evaluated before ESP is lowered, so push esp stores the old ESP.
    void push(uint32_t value) { store(reg(REG_ESP) -= size_, value, size_); }
    // ESP is raised before the caller writes the result, so a destination addressed through ESP is
    // worked out from the raised value, and pop esp ends with the loaded one.
    uint32_t pop() { return load((reg(REG_ESP) += size_) - size_, size_); }

    void pushAll();
    void popAll();
    void popFlags();
    void enter();
    void leave();
    void checkBounds();
    void countJump();
    void interrupt(uint32_t vector);

    const Instruction& instruction_;
    // A reference, unlike cpu_, so loading a segment register must stay the last step that can
    // fault, as it is for mov and pop.
    Segments& segments_;
    CONTEXT cpu_;
    unsigned size_;  // of its operands, in bytes
};

uint32_t Emulator::load(ADDRINT address, unsigned size)
{
    // Starts at zero because a 2-byte load fills only the low half.
    uint32_t value = 0;
    // The fault address is that of the first byte not copied: a 4-byte read at 0x1FFE that stops
    // after 2 bytes reports 0x2000.
    if (size_t done = PIN_SafeCopy(&value, guestPointer(address), size); done != size)
        throw pageFault(address + done, Access::Read);
    return value;
}

void Emulator::store(ADDRINT address, uint32_t value, unsigned size)
{
    if (size_t done = PIN_SafeCopy(guestPointer(address), &value, size); done != size)
        throw pageFault(address + done, Access::Write);
}

ADDRINT Emulator::addressOf(const ZydisDecodedOperand& operand)
{
    auto value = [this](ZydisRegister part) { return part == ZYDIS_REGISTER_NONE ? 0 : reg(generalRegister(part)); };
    const ZydisDecodedOperandMem& parts = operand.mem;
    // Whole 32-bit registers are summed even for 16-bit addressing; the cut to 16 bits below drops
    // their upper halves and wraps the offset (0xFFFF + 2 gives 1) before the segment base is
    // added.
    const ADDRINT offset = value(parts.base) + value(parts.index) * parts.scale + ADDRINT(parts.disp.value);
    return segments_.base[segmentOf(parts.segment)] +
           (instruction_.decoded.address_width == 16 ? uint16_t(offset) : offset);
}

uint32_t Emulator::read(const ZydisDecodedOperand& operand)
{
    if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY)
        return load(addressOf(operand), operand.size / 8);
    if (ZydisRegisterGetClass(operand.reg.value) == ZYDIS_REGCLASS_SEGMENT)
        return segments_.selector[segmentOf(operand.reg.value)];
    return reg(generalRegister(operand.reg.value));
}

void Emulator::write(const ZydisDecodedOperand& operand, uint32_t value)
{
    // Memory takes the operand's own size, not size_, since a segment register is stored as 2
    // bytes even where the operand width is 32 bits.
    if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY)
        store(addressOf(operand), value, operand.size / 8);
    else if (ZydisRegisterGetClass(operand.reg.value) != ZYDIS_REGCLASS_SEGMENT)
        setLow(generalRegister(operand.reg.value), value, size_);
    else if (!loadSegment(segments_, segmentOf(operand.reg.value), uint16_t(value)))
        throw protectionFault();
}

void Emulator::pushAll()
{
    // push() lowers ESP as it goes, but the slot for ESP must hold its value from before the first
    // push. From 0x1000, the fifth push stores 0x1000 rather than 0xFF0.
    const CONTEXT before = cpu_;
    for (int number = REG_EAX; number <= REG_EDI; ++number)
        push(before.regs[number]);
}

void Emulator::popAll()
{
    // The slot for ESP is popped like the others but its value is dropped, since ESP itself is
    // doing the counting.
    for (int number = REG_EDI; number >= REG_EAX; --number)
        if (uint32_t value = pop(); number != REG_ESP)
            setLow(number, value, size_);
}

void Emulator::popFlags()
{
    // Merging first lets a 16-bit popf keep the upper half; loadedFlags() then gets the full
    // register.
    setLow(REG_EFLAGS, pop(), size_);
    reg(REG_EFLAGS) = loadedFlags(reg(REG_EFLAGS));
}

void Emulator::enter()
{
    // With 4-byte operands, ESP 0x1000 and EBP 0x2000, enter 16, 2 stores EBP at 0xFFC, copies the
    // outer frame pointer from 0x1FFC to 0xFF8 and stores the new frame, 0xFFC, at 0xFF4. EBP
    // becomes 0xFFC and ESP 0xFE4. The old EBP is needed until the copying is done, so it is
    // replaced late.
    const uint32_t level = immediate(1) % 32;
    push(reg(REG_EBP));
    const ADDRINT frame = reg(REG_ESP);
    for (uint32_t i = 1; i < level; ++i)
        push(load(reg(REG_EBP) - i * size_, size_));
    if (level > 0)
        push(frame);
    setLow(REG_EBP, frame, size_);
    reg(REG_ESP) -= uint16_t(immediate(0));
}

void Emulator::leave()
{
    reg(REG_ESP) = reg(REG_EBP);
    setLow(REG_EBP, pop(), size_);
}

void Emulator::checkBounds()
{
    // Both limits are inclusive and compared as signed numbers, so a 16-bit index of 0xFFFF counts
    // as -1.
    auto as_signed = [this](uint32_t value) { return size_ == 2 ? int16_t(value) : int32_t(value); };
    const ADDRINT bounds = addressOf(operand(1));
    const int32_t index = as_signed(read(operand(0)));
    if (index < as_signed(load(bounds, size_)) || index > as_signed(load(bounds + size_, size_)))
        throw boundsFault();
}

// jcxz and the loops that count in cx.
void Emulator::countJump()
{
    const ZydisMnemonic mnemonic = instruction_.decoded.mnemonic;
    bool taken = uint16_t(reg(REG_ECX)) == 0;
    if (mnemonic != ZYDIS_MNEMONIC_JCXZ) {
        // Only CX is counted, without touching the flags: 1 becomes 0 and ends the loop, while 0
        // wraps to 0xFFFF and goes on.
        setLow(REG_ECX, reg(REG_ECX) - 1, 2);
        const bool zero_flag = reg(REG_EFLAGS) & ZYDIS_CPUFLAG_ZF;
        // loope goes on while ZF is set, loopne while it is clear.
        taken = uint16_t(reg(REG_ECX)) != 0 &&
                (mnemonic == ZYDIS_MNEMONIC_LOOP || zero_flag == (mnemonic == ZYDIS_MNEMONIC_LOOPE));
    }
    if (taken)
        reg(REG_EIP) = instruction_.target();
}

// Throws for every vector, so nothing after a call to it runs.
void Emulator::interrupt(uint32_t vector)
{
    const uint32_t size = instruction_.decoded.length;
    throw vector == 3 ? breakpointTrap(size) : vector == 4 ? overflowTrap(size) : protectionFault();
}

const CONTEXT& Emulator::run()
{
    switch (instruction_.decoded.mnemonic) {
    case ZYDIS_MNEMONIC_CPUID: identifyProcessor(cpu_); break;
    case ZYDIS_MNEMONIC_MOV: write(operand(0), read(operand(1))); break;
    case ZYDIS_MNEMONIC_PUSH: push(read(operand(0))); break;
    case ZYDIS_MNEMONIC_POP: write(operand(0), pop()); break;
    case ZYDIS_MNEMONIC_PUSHA:
    case ZYDIS_MNEMONIC_PUSHAD: pushAll(); break;
    case ZYDIS_MNEMONIC_POPA:
    case ZYDIS_MNEMONIC_POPAD: popAll(); break;
    case ZYDIS_MNEMONIC_PUSHF:
    case ZYDIS_MNEMONIC_PUSHFD: push(reg(REG_EFLAGS)); break;
    case ZYDIS_MNEMONIC_POPF:
    case ZYDIS_MNEMONIC_POPFD: popFlags(); break;
    case ZYDIS_MNEMONIC_ENTER: enter(); break;
    case ZYDIS_MNEMONIC_LEAVE: leave(); break;
    case ZYDIS_MNEMONIC_BOUND: checkBounds(); break;
    case ZYDIS_MNEMONIC_JCXZ:
    case ZYDIS_MNEMONIC_LOOP:
    case ZYDIS_MNEMONIC_LOOPE:
    case ZYDIS_MNEMONIC_LOOPNE: countJump(); break;
    case ZYDIS_MNEMONIC_DAA: adjustPackedDecimal(cpu_, +1); break;
    case ZYDIS_MNEMONIC_DAS: adjustPackedDecimal(cpu_, -1); break;
    case ZYDIS_MNEMONIC_AAA: adjustUnpackedDecimal(cpu_, +1); break;
    case ZYDIS_MNEMONIC_AAS: adjustUnpackedDecimal(cpu_, -1); break;
    case ZYDIS_MNEMONIC_AAD: joinDigits(cpu_, uint8_t(immediate(0))); break;
    case ZYDIS_MNEMONIC_AAM:
        // aam divides by its immediate, so zero must raise the divide error before splitDigits()
        // is reached.
        if (uint8_t(immediate(0)) == 0)
            throw divideError(instruction_.address);
        splitDigits(cpu_, uint8_t(immediate(0)));
        break;
    case ZYDIS_MNEMONIC_SALC:
        reg(REG_EAX) = (reg(REG_EAX) & ~0xFF) | (reg(REG_EFLAGS) & ZYDIS_CPUFLAG_CF ? 0xFF : 0);
        break;
    case ZYDIS_MNEMONIC_INT: interrupt(immediate(0)); break;
    case ZYDIS_MNEMONIC_INT1:
    case ZYDIS_MNEMONIC_INT3: interrupt(3); break;
    case ZYDIS_MNEMONIC_INTO:
        if (reg(REG_EFLAGS) & ZYDIS_CPUFLAG_OF)
            interrupt(4);
        break;
    default: throw invalidOpcode(instruction_.address);  // syscall and sysenter, which need the kernel's vDSO
    }
    return cpu_;
}

}  // namespace

bool emulate(ThreadContext& context, const Instruction& instruction)
{
    try {
        // A Fault thrown by run() skips this assignment, which is what leaves the thread's general
        // registers untouched.
        context.registers.cpu = Emulator(context.registers, instruction).run();
        context.registers.inside_routine = false;
        return true;
    } catch (const Fault& fault) {
        context.fault = fault;
        return false;
    }
}

}  // namespace kit
