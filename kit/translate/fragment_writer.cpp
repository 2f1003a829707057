// A fragment's entry, its exits and its lazily kept state. None of this code changes flags that are live.
#include "kit/translate/fragment_writer.h"

#include "kit/translate/context_switch.h"

#include <cstring>

namespace kit {

// With dead flags:                     With live flags:
//                                        stop:     mov ecx, r8d; jmp exit
//   polling: cmp [keep_running], 0       polling:  mov r8d, ecx; mov ecx, [keep_running]
//            je exit                               jrcxz stop; mov ecx, r8d
//   entry:                               entry:
FragmentWriter::FragmentWriter(CodeCache& cache, Location location, bool flags_are_live) : cache_(cache)
{
    // The stop block takes 8 bytes, 3 for the move and 5 for the jump, so aligning with that much
    // ahead puts polling_entry itself on the 32-byte boundary.
    constexpr unsigned alignment = 32, stop_size = 8;
    Emitter& out = hot();
    // Taken before emitExit() writes there, so it is the address of the exit's first byte.
    const uint8_t* exit = cache.cold().position();
    cache.emitExit(cache.cold(), Exit::Branch, location);

    out.align(alignment, flags_are_live ? stop_size : 0);
    if (flags_are_live) {
        // jrcxz tests without changing flags but reaches only 128 bytes, so it cannot go to the
        // cold exit directly; this nearby block restores ecx and makes the long jump.
        Label stop;
        out.bind(stop);
        out.move(rcx, r8);
        out.jump(exit);
        fragment_.polling_entry = out.position();
        out.move(r8, rcx);
        out.load(rcx, CONTEXT_FIELD(keep_running));
        out.jumpIfRcxZero(stop);
        out.move(rcx, r8);
    } else {
        fragment_.polling_entry = out.position();
        out.compareWithZero(CONTEXT_FIELD(keep_running));
        out.jump(exit, Condition::Zero);
    }
    // A jump to here skips the poll.
    fragment_.entry = out.position();
    fragment_.location = location;
    beginInstruction(location.address);
}

//     mov r9d, ecx
//     mov ecx, [the code]; lea ecx, [rcx - its bytes]; jrcxz same; jmp changed; same:     for each piece
//     mov ecx, r9d
void FragmentWriter::emitCodeCheck(const std::vector<Instruction*>& instructions)
{
    // Every mismatch goes to one cold exit, which first gives ecx back its value from r9.
    Emitter &out = hot(), &cold = cache_.cold();
    const uint8_t* changed = cold.position();
    cold.move(rcx, r9);
    cache_.emitExit(cold, Exit::CodeChanged, fragment_.location);

    std::vector<uint8_t> code;
    for (const Instruction* instruction : instructions)
        code.insert(code.end(), instruction->bytes.begin(), instruction->bytes.begin() + instruction->decoded.length);
    out.move(r9, rcx);
    for (size_t offset = 0; offset < code.size();) {
        // Seven bytes of code are checked as one Dword and three single bytes.
        const Width width = code.size() - offset >= 4 ? Width::Dword : Width::Byte;
        uint32_t expected = 0;
        std::memcpy(&expected, &code[offset], size_t(width));
        Label same;
        // Addresses are counted from the first instruction, so the instructions must lie back to
        // back in memory.
        out.load(rcx, {no_register, int32_t(instructions[0]->address + offset), Memory::Space::Program}, width);
        // lea subtracts without changing flags, leaving zero exactly when the piece is unchanged.
        out.loadAddress(rcx, {rcx, int32_t(-expected)});
        out.jumpIfRcxZero(same);
        out.jump(changed);
        out.bind(same);
        offset += size_t(width);
    }
    out.move(rcx, r9);
}

void FragmentWriter::mark()
{
    state_.position = cache_.positionOf(hot().position());
    // No code was written since the last mark, so that mark covers nothing and the new state takes
    // its place.
    if (!fragment_.marks.empty() && fragment_.marks.back().position == state_.position)
        fragment_.marks.pop_back();
    fragment_.marks.push_back(state_);
}

void FragmentWriter::beginInstruction(ADDRINT address)
{
    state_.address = address;
    state_.in_call = false;
    mark();
}

void FragmentWriter::beginCalls(bool keep_flags)
{
    state_.in_call = true;
    mark();
    // One save serves all calls until settleFlags() clears flags_saved.
    if (keep_flags && !state_.flags_saved) {
        emitSaveFlags(hot(), r8);
        state_.flags_saved = true;
    }
}

// The scratch register is one that no instruction's own code holds a value in.
void FragmentWriter::settleFlags(bool flags_are_live)
{
    if (!state_.flags_saved)
        return;
    if (flags_are_live)
        emitRestoreFlags(hot(), r11);
    // Dead flags get here with no code written; either way the mark comes after any restore, which
    // the earlier mark still covers.
    state_.flags_saved = false;
    mark();
}

Memory FragmentWriter::stackSlot(int32_t offset) const
{
    // Added as unsigned, so that the sum wraps. With an offset of -8, stackSlot(4) is the stack
    // register minus 4.
    return {stack_register, int32_t(uint32_t(state_.stack_offset) + offset), Memory::Space::Program};
}

// Writes no code and no mark; the next mark records the new offset.
void FragmentWriter::moveStack(int32_t amount) { state_.stack_offset = stackSlot(amount).displacement; }

void FragmentWriter::settleStack()
{
    if (state_.stack_offset == 0)
        return;
    // lea, unlike add, leaves the flags alone, so settle() can do this after restoring them.
    hot().loadAddress(stack_register, stackSlot());
    stackReplaced();
}

void FragmentWriter::stackReplaced()
{
    state_.stack_offset = 0;
    mark();
}

void FragmentWriter::settle()
{
    settleFlags();
    settleStack();
}

Memory FragmentWriter::borrow(const Memory& address)
{
    // The address may itself use the borrowed register, which still holds the program's value when
    // the lea reads it. Borrowing again before giveBack() would overwrite the keeper.
    hot().move(keeper_register, borrowed_register);
    hot().loadAddress(borrowed_register, address);
    state_.borrowing = true;
    mark();
    return {borrowed_register, 0, Memory::Space::Program};
}

void FragmentWriter::giveBack()
{
    // Both registers now hold the program's value, so the earlier mark still reads correctly until
    // the next one.
    hot().move(borrowed_register, keeper_register);
    state_.borrowing = false;
}

void FragmentWriter::branch(Location target, bool polls, std::optional<Condition> condition)
{
    // Must come before the jump, which tests the program's own flags and leaves with the state
    // settled whether or not it is taken.
    settle();
    const uint8_t* stub = cache_.cold().position();
    cache_.emitExit(cache_.cold(), Exit::Branch, target);
    // The jump first goes to the cold exit stub; the link keeps its offset field so that it can be
    // redirected later.
    uint8_t* field = hot().patchableJump(stub, condition);
    fragment_.links.push_back({target, polls, field, stub, fragment_.location, fragment_.polling_entry});
}

void FragmentWriter::lookUp()
{
    settle();
    cache_.emitLookup(hot());
}

void FragmentWriter::exit(Exit reason, Location location)
{
    settle();
    cache_.emitExit(hot(), reason, location);
}

}  // namespace kit
