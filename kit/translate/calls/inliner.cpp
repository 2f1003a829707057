// Choosing the paths to inline, and laying them out at a call site.
#include "kit/translate/calls/inliner.h"

#include "kit/translate/calls/renaming.h"

#include <algorithm>
#include <map>
#include <set>

namespace kit {

namespace {

// Chooses the part of an analysis routine that can run inline and lays it out at a call site.
// inlineRoutine gets that part from inlinableCode, which explores the routine again and again,
// leaving out more each time until nothing breaks its rules. What remains is numbered as steps in
// address order, and renameRegisters fits the steps to the scratch registers. A path that runs
// into an instruction outside the part ends in leaves, which emitInlinedPaths turns into a jump to
// left, where its caller makes the whole call another way.
constexpr ptrdiff_t max_routine_bytes = 256;
// These stand where a step number could, so neither may equal an index into steps.
constexpr int returns = InlinedRoutine::returns, leaves = InlinedRoutine::leaves;

using Address = const uint8_t*;
using Code = std::map<Address, HostInstruction>;

// The instruction that follows in memory comes first for a Branch. A Return has no successor,
// which ends the path.
std::vector<Address> successorsOf(const HostInstruction& instruction)
{
    switch (instruction.flow) {
    case Flow::Next: return {instruction.end()};
    case Flow::Jump: return {instruction.target()};
    case Flow::Branch: return {instruction.end(), instruction.target()};
    default: return {};
    }
}

// The instructions that could be inlined and are reached from entry through such instructions alone.
Code explore(Address entry, const std::set<Address>& excluded)
{
    Code code;
    for (std::vector<Address> pending = {entry}; !pending.empty();) {
        const Address address = pending.back();
        pending.pop_back();
        // Code before the entry, or 256 bytes or more after it, is treated like code that cannot
        // be inlined: a path that goes there leaves. The test for known addresses also ends the
        // walk round a loop.
        if (address < entry || address - entry >= max_routine_bytes || code.count(address) || excluded.count(address))
            continue;
        const HostInstruction instruction = decodeHost(address);
        // The instruction is simply not recorded; its predecessors stay, and their missing
        // successor marks the place where a path leaves.
        if (instruction.flow == Flow::Call || instruction.flow == Flow::Foreign ||
            (instruction.flow == Flow::Next && !canRename(instruction)))
            continue;
        code.emplace(address, instruction);
        for (Address successor : successorsOf(instruction))
            pending.push_back(successor);
    }
    return code;
}

// The instructions from which some path gets to one that satisfies is_goal.
template <typename Goal> std::set<Address> thoseReaching(const Code& code, Goal is_goal)
{
    std::set<Address> found;
    // Repeats until a pass adds nothing; the first value is one that no size equals. In a straight
    // run A, B, C where C is the goal, the passes find C, then B, then A, and a fourth confirms
    // the end.
    for (size_t before = ~size_t(0); before != found.size();) {
        before = found.size();
        for (const auto& [address, instruction] : code) {
            const std::vector<Address> next = successorsOf(instruction);
            if (is_goal(instruction) ||
                std::any_of(next.begin(), next.end(), [&](Address a) { return found.count(a); }))
                found.insert(address);
        }
    }
    return found;
}

bool storesToMemory(const HostInstruction& instruction)
{
    // Hidden operands count too, so a push is a store, and the write mask also covers conditional
    // writes.
    return std::any_of(instruction.operands, instruction.operands + instruction.decoded.operand_count,
                       [](const ZydisDecodedOperand& operand) {
                           return operand.type == ZYDIS_OPERAND_TYPE_MEMORY &&
                                  (operand.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE);
                       });
}

// Leaves out what leads to no return, and every store after which a path could still leave.
Code inlinableCode(Address entry)
{
    for (std::set<Address> excluded;;) {
        const Code code = explore(entry, excluded);
        const auto returning = thoseReaching(code, [](const HostInstruction& i) { return i.flow == Flow::Return; });
        // A path that leaves is run again from the start through the gate. A counter incremented
        // before that point would go up by 2, so such a store must not be inlined.
        const auto leaving = thoseReaching(code, [&](const HostInstruction& instruction) {
            const std::vector<Address> next = successorsOf(instruction);
            return std::any_of(next.begin(), next.end(), [&](Address address) { return !code.count(address); });
        });
        const size_t before = excluded.size();
        for (const auto& [address, instruction] : code)
            if (!returning.count(address) || (storesToMemory(instruction) && leaving.count(address)))
                excluded.insert(address);
        // Leaving out an instruction makes its predecessors leave, which can rule out earlier
        // stores, so the search starts again. The excluded set only grows and the routine's window
        // is bounded, so this ends.
        if (excluded.size() == before)
            return code;
    }
}

// Direct jumps, returns and instructions without effect get no step; stepAt looks through the
// first and the last of these.
bool isStep(const HostInstruction& instruction)
{
    return instruction.flow == Flow::Branch || (instruction.flow == Flow::Next && !doesNothing(instruction));
}

// The number of the step that control gets to from address. Every instruction leads to a return, so this ends.
int stepAt(const Code& code, Address address)
{
    auto entry = code.find(address);
    if (entry == code.end())
        return leaves;
    if (entry->second.flow == Flow::Return)
        return returns;
    if (!isStep(entry->second))
        return stepAt(code, successorsOf(entry->second)[0]);
    // The rank among the steps in address order, which must match the order in which inlineRoutine
    // adds them. In mov, jmp, add, jne, the jmp does not count, so add is step 1 and jne step 2.
    return int(std::count_if(code.begin(), entry, [](const auto& other) { return isStep(other.second); }));
}

}  // namespace

std::optional<InlinedRoutine> inlineRoutine(AFUNPTR routine, size_t argument_count, bool wants_result)
{
    const auto entry = reinterpret_cast<Address>(routine);
    const Code code = inlinableCode(entry);
    // Empty when the entry itself had to be left out, for instance because no path from it gets to
    // a return inline.
    if (code.empty())
        return {};

    // A routine that returns at once has returns as its first step and no steps at all.
    InlinedRoutine inlined = {stepAt(code, entry), {}, std::vector(argument_count, no_register), no_register};
    std::vector<const HostInstruction*> instructions;
    for (const auto& [address, instruction] : code) {
        if (!isStep(instruction))
            continue;
        const bool branches = instruction.flow == Flow::Branch;
        const int next = stepAt(code, instruction.end());
        // Without a branch, taken and next are the same. The step's code is still empty here.
        inlined.steps.push_back({{},
                                 branches ? std::optional(conditionOf(instruction.decoded)) : std::nullopt,
                                 branches ? stepAt(code, instruction.target()) : next,
                                 next});
        // The pointers lead into code, which must outlive renameRegisters; instructions[i] belongs
        // to steps[i].
        instructions.push_back(&instruction);
    }
    return renameRegisters(instructions, wants_result, &inlined) ? std::optional(inlined) : std::nullopt;
}

void emitInlinedPaths(const InlinedRoutine& routine, Emitter& out, Label& done, Label& left)
{
    const auto& steps = routine.steps;
    const int count = int(steps.size());
    std::vector<Label> labels(count);
    auto label = [&](int step) -> Label& { return step == returns ? done : step == leaves ? left : labels[step]; };
    // What is reached without a jump after the step of that number, or from the start for -1.
    auto following = [&](int step) { return step + 1 < count ? step + 1 : returns; };

    // With no steps, following(-1) is returns, so a routine that does nothing needs no jump.
    if (routine.first != following(-1))
        out.jump(label(routine.first));
    for (int i = 0; i < count; ++i) {
        const InlinedRoutine::Step& step = steps[i];
        out.bind(labels[i]);
        out.copy(step.code.data(), step.code.size());
        // When the taken side comes next anyway, the opposite condition saves a jump. If step 2
        // goes to 3 when taken and to 5 otherwise, one jump to 5 is enough and control falls into
        // 3.
        if (step.condition && step.taken == following(i)) {
            out.jump(label(step.next), opposite(*step.condition));
            continue;
        }
        if (step.condition)
            out.jump(label(step.taken), step.condition);
        // The last step falls through to whatever follows if it returns, so the caller must bind
        // done directly after this code, as emitCall does.
        if (step.next != following(i))
            out.jump(label(step.next));
    }
}

}  // namespace kit
