// Liveness and graph colouring on a few dozen instructions: two registers share a scratch register if they are
// never live together.
#include "kit/translate/calls/renaming.h"

#include "kit/translate/guest_operands.h"

#include <algorithm>
#include <numeric>

namespace kit {

namespace {

// Rewrites a routine's instructions so that the general registers they name are all scratch
// registers. renameRegisters reduces each instruction to the registers it reads and writes,
// Liveness turns these into live sets for the steps, the sets become conflicts, and colour picks a
// scratch register for each. Steps that need code are then encoded again under that mapping.
// Instructions and steps run in parallel: index i means the same in both. canRename has to have
// accepted the instructions first, because useOf looks only at visible operands.
constexpr int register_count = 16;
// Inlined code never uses rsp, so its number is free to name the register that holds the address of near data.
constexpr Register address_temporary = rsp;

using RegisterSet = uint16_t;
using Renaming = std::array<Register, register_count>;

// An absent base or index gives the empty set, so callers can join it in without a test.
constexpr RegisterSet only(int reg) { return reg == no_register ? 0 : 1 << reg; }

// Any part gives its whole register, so al, ax and eax all count as rax. Whatever is not a general
// register, such as rip, gives no_register.
Register enclosing(ZydisRegister part)
{
    const ZydisRegister whole = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LONG_64, part);
    return ZydisRegisterGetClass(whole) == ZYDIS_REGCLASS_GPR64 ? Register(ZydisRegisterGetId(whole)) : no_register;
}

bool hasOneRegisterTwice(const HostInstruction& instruction)
{
    const ZydisDecodedOperand* operands = instruction.operands;
    return operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER && operands[1].type == ZYDIS_OPERAND_TYPE_REGISTER &&
           operands[0].reg.value == operands[1].reg.value;
}

// A 32-bit mov clears the upper half even from a register to itself, so mov edi, edi is a zero
// extension.
bool widensInPlace(const HostInstruction& instruction)
{
    return instruction.decoded.mnemonic == ZYDIS_MNEMONIC_MOV && hasOneRegisterTwice(instruction);
}

// Looks for a successor at or before its own step. Without one, whatever runs before step i has a
// lower index, which renameRegisters relies on.
bool hasLoop(const InlinedRoutine& routine)
{
    for (int i = 0; i < int(routine.steps.size()); ++i)
        for (int successor : {routine.steps[i].taken, routine.steps[i].next})
            if (successor >= 0 && successor <= i)
                return true;
    return false;
}

struct Use {
    RegisterSet read = 0, written = 0;
};

Use useOf(const HostInstruction& instruction)
{
    Use use;
    for (unsigned i = 0; i < instruction.decoded.operand_count_visible; ++i) {
        const ZydisDecodedOperand& operand = instruction.operands[i];
        // Base and index are read even where the memory itself is written.
        if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY)
            use.read |= only(enclosing(operand.mem.base)) | only(enclosing(operand.mem.index));
        if (operand.type != ZYDIS_OPERAND_TYPE_REGISTER)
            continue;
        const RegisterSet reg = only(enclosing(operand.reg.value));
        if (operand.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE)
            use.written |= reg;
        // A narrow or conditional write keeps some of the old value.
        if (operand.actions != ZYDIS_OPERAND_ACTION_WRITE || operand.size < 32)
            use.read |= reg;
    }
    // xor eax, eax gives zero whatever eax held. Counted as a read, it would keep the old value
    // live back to the entry. Narrower forms keep the upper bits, so they stay reads.
    if (instruction.decoded.mnemonic == ZYDIS_MNEMONIC_XOR && hasOneRegisterTwice(instruction) &&
        instruction.operands[0].size >= 32)
        use.read = 0;
    return use;
}

// Which registers are live where each step begins.
class Liveness {
public:
    Liveness(const InlinedRoutine& routine, const std::vector<Use>& uses, RegisterSet at_return)
        : routine_(routine), at_return_(at_return), before_(uses.size())
    {
        // The sets start empty and only grow, so this ends. Going backwards settles straight code
        // in one pass, and a second finds nothing changed; loops may take more.
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = uses.size(); i-- > 0;) {
                const RegisterSet live = uses[i].read | (after(i) & ~uses[i].written);
                changed |= std::exchange(before_[i], live) != live;
            }
        }
    }

    RegisterSet before(int step) const
    {
        // A path that leaves needs nothing from these registers, since the routine then starts
        // over.
        return step >= 0 ? before_[step] : step == InlinedRoutine::returns ? at_return_ : 0;
    }
    RegisterSet after(size_t step) const
    {
        return before(routine_.steps[step].taken) | before(routine_.steps[step].next);
    }

private:
    const InlinedRoutine& routine_;
    RegisterSet at_return_;
    std::vector<RegisterSet> before_;
};

// For each register that is used, those that it cannot share with, itself included.
using Conflicts = std::array<RegisterSet, register_count>;

// With {rax, rcx}, both entries gain both registers. This keeps the relation symmetric, so colour
// may take either one first.
void addConflicts(Conflicts& conflicts, RegisterSet together)
{
    for (int reg = 0; reg < register_count; ++reg)
        if (together & only(reg))
            conflicts[reg] |= together;
}

// Greedy: the registers with the most conflicts choose first, and each takes the first scratch
// register that none of its neighbours has. If rax and rcx conflict and rdx conflicts only with
// itself, rax gets the first, rcx the second and rdx the first again. An empty result means that
// this order failed, not that no other could work.
std::optional<Renaming> colour(const Conflicts& conflicts)
{
    std::array<int, register_count> order;
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return __builtin_popcount(conflicts[a]) > __builtin_popcount(conflicts[b]); });
    Renaming renaming;
    renaming.fill(no_register);
    for (int reg : order) {
        // Neighbours without a colour yet are still no_register and add nothing here.
        RegisterSet taken = 0;
        for (int other = 0; other < register_count; ++other)
            if (conflicts[reg] & only(other))
                taken |= only(renaming[other]);
        auto free = std::find_if(std::begin(scratch_registers), std::end(scratch_registers),
                                 [&](Register scratch) { return !(taken & only(scratch)); });
        if (free == std::end(scratch_registers))
            return {};
        renaming[reg] = *free;
    }
    return renaming;
}

ZydisRegister renamed(ZydisRegister reg, const Renaming& renaming)
{
    constexpr int high_byte_count = 4;  // Zydis counts AH to BH among the byte registers
    if (reg == ZYDIS_REGISTER_RIP)
        return ZydisRegisterEncode(ZYDIS_REGCLASS_GPR64, renaming[address_temporary]);
    if (enclosing(reg) == no_register)
        return reg;
    const ZydisRegisterClass kind = ZydisRegisterGetClass(reg);
    // Register 10 as a byte becomes 10 + 4 = 14, which is r10b. The shift holds only from number 4
    // up, as al to bl come before ah to bh.
    return ZydisRegisterEncode(kind, renaming[enclosing(reg)] + (kind == ZYDIS_REGCLASS_GPR8 ? high_byte_count : 0));
}

// Such an instruction yields nothing but the address, so loading the pointer replaces it and no
// temporary is needed.
bool loadsNearAddress(const HostInstruction& instruction)
{
    return instruction.decoded.mnemonic == ZYDIS_MNEMONIC_LEA && instruction.nearData() &&
           instruction.operands[0].size == 64;
}

bool encodeRenamed(const HostInstruction& instruction, const Renaming& renaming, Emitter& out)
{
    ZydisEncoderRequest request;
    if (!ZYAN_SUCCESS(ZydisEncoderDecodedInstructionToEncoderRequest(
            &instruction.decoded, instruction.operands, instruction.decoded.operand_count_visible, &request)))
        return false;
    for (ZydisEncoderOperand& operand : request.operands) {
        // The temporary holds the full address already, so the offset from rip must not be added
        // again.
        if (operand.mem.base == ZYDIS_REGISTER_RIP)
            operand.mem.displacement = 0;
        for (ZydisRegister* reg : {&operand.reg.value, &operand.mem.base, &operand.mem.index})
            *reg = renamed(*reg, renaming);
    }
    uint8_t bytes[ZYDIS_MAX_INSTRUCTION_LENGTH];
    ZyanUSize size = sizeof bytes;
    if (!ZYAN_SUCCESS(ZydisEncoderEncodeInstruction(&request, bytes, &size)))
        return false;
    out.copy(bytes, size);
    return true;
}

// The cache may lie anywhere, so near data is reached through its full address.
bool encodeStep(const HostInstruction& instruction, const Renaming& renaming, std::vector<uint8_t>* code)
{
    // Room for the address load and the instruction that follows it.
    uint8_t bytes[2 * ZYDIS_MAX_INSTRUCTION_LENGTH];
    Emitter out(bytes, std::end(bytes));
    if (loadsNearAddress(instruction)) {
        out.loadPointer(renaming[enclosing(instruction.operands[0].reg.value)], instruction.nearData());
    } else {
        if (instruction.nearData())
            out.loadPointer(renaming[address_temporary], instruction.nearData());
        if (!encodeRenamed(instruction, renaming, out))
            return false;
    }
    code->assign(bytes, out.position());
    return true;
}

}  // namespace

// endbr64 only marks a place where indirect branches may land; it computes nothing.
bool doesNothing(const HostInstruction& instruction)
{
    return instruction.decoded.mnemonic == ZYDIS_MNEMONIC_NOP || instruction.decoded.mnemonic == ZYDIS_MNEMONIC_ENDBR64;
}

// Refuses operands that the encoding fixes, such as the hidden rax and rdx of mul, the count in
// cl, and ah to bh, which the registers from r8 up have no counterpart for. Refusing rsp also
// keeps its number free for address_temporary.
bool canRename(const HostInstruction& instruction)
{
    auto is_tied = [](const ZydisDecodedOperand& operand) {
        if (operand.type != ZYDIS_OPERAND_TYPE_REGISTER || enclosing(operand.reg.value) == no_register)
            return false;
        const bool is_shift_count =
            operand.reg.value == ZYDIS_REGISTER_CL && operand.encoding == ZYDIS_OPERAND_ENCODING_NONE;
        return operand.visibility == ZYDIS_OPERAND_VISIBILITY_HIDDEN || is_shift_count || isHighByte(operand);
    };
    const Use use = useOf(instruction);
    return !instruction.xmm_used && !((use.read | use.written) & only(rsp)) &&
           std::none_of(instruction.operands, instruction.operands + instruction.decoded.operand_count, is_tied);
}

// After a failure the routine may be partly filled in, so it must not be used.
bool renameRegisters(const std::vector<const HostInstruction*>& instructions, bool wants_result,
                     InlinedRoutine* routine)
{
    std::vector<Use> uses;
    for (const HostInstruction* instruction : instructions)
        uses.push_back(useOf(*instruction));
    const Liveness live(*routine, uses, wants_result ? only(rax) : 0);

    Conflicts conflicts = {};
    // Arguments arrive together, so those that are read need different registers even if no step
    // writes them.
    addConflicts(conflicts, live.before(routine->first));
    for (size_t i = 0; i < instructions.size(); ++i) {
        // A written register joins in even if nothing reads it later, since the write would still
        // destroy whatever shares its place.
        addConflicts(conflicts, live.after(i) | uses[i].written);
        // The address is loaded before the instruction reads its registers, so it must avoid all
        // that are live there. It may share with a register that is only written, as in mov eax,
        // [rip + n].
        if (instructions[i]->nearData() && !loadsNearAddress(*instructions[i]))
            addConflicts(conflicts, live.before(int(i)) | only(address_temporary));
    }
    const std::optional<Renaming> renaming = colour(conflicts);
    if (!renaming)
        return false;

    // An argument that has no register, or whose register is not live at the entry, keeps the
    // value its element came with.
    for (size_t n = 0; n < std::min(routine->arguments.size(), std::size(argument_registers)); ++n)
        if (live.before(routine->first) & only(argument_registers[n]))
            routine->arguments[n] = (*renaming)[argument_registers[n]];
    // Without wants_result this is merely the colour of rax and need not hold a return value.
    routine->result = (*renaming)[rax];
    // Arguments arrive zero-extended, so the compiler's own widening of one is left out, if no loop can repeat it.
    RegisterSet written = hasLoop(*routine) ? ~0 : 0;
    for (size_t i = 0; i < instructions.size(); ++i) {
        // With no loop, mov edi, edi as step 0 gets no code, but after a step that wrote edi it
        // stays. With a loop every bit is set from the start, so all such moves stay.
        const bool is_needless = widensInPlace(*instructions[i]) && !(uses[i].written & written);
        written |= uses[i].written;
        if (!routine->steps[i].condition && !is_needless &&
            !encodeStep(*instructions[i], *renaming, &routine->steps[i].code))
            return false;
    }
    return true;
}

}  // namespace kit
