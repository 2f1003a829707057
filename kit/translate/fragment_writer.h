// One fragment as it is written. Two parts of the program's state are kept lazily, and settled before the code that
// needs them: changes of esp are added up instead of made, and the arithmetic flags stay in the context from the
// first inserted call until the program next uses them. Each lapse is recorded, so a fault can show the true state.
#ifndef KIT_TRANSLATE_FRAGMENT_WRITER_H
#define KIT_TRANSLATE_FRAGMENT_WRITER_H

#include "kit/translate/code_cache.h"

namespace kit {

// While an instruction borrows a register, the keeper holds the program's value of it.
constexpr Register borrowed_register = rsi, keeper_register = r9;

class FragmentWriter {
public:
    // Begins with the poll, which leaves the cache when the thread's keep_running is clear.
    FragmentWriter(CodeCache& cache, Location location, bool flags_are_live);

    CodeCache& cache() { return cache_; }
    Emitter& hot() { return cache_.hot(); }
    const Fragment& fragment() const { return fragment_; }

    // Leaves the cache unless the program's memory still holds these instructions.
    void emitCodeCheck(const std::vector<Instruction*>& instructions);

    // What the code that follows belongs to.
    void beginInstruction(ADDRINT address);
    void beginCalls(bool keep_flags);

    // Puts saved flags back into the processor, or forgets them if they are dead.
    void settleFlags(bool flags_are_live = true);
    bool flagsAreSaved() const { return state_.flags_saved; }

    // esp is the stack register plus this.
    int32_t stackOffset() const { return state_.stack_offset; }
    Memory stackSlot(int32_t offset = 0) const;
    void moveStack(int32_t amount);
    void settleStack();
    // The stack register has just been given esp's new value.
    void stackReplaced();

    // Puts address into borrowed_register, for an instruction that can have no REX prefix; giveBack ends that.
    Memory borrow(const Memory& address);
    void giveBack();

    // The ways out, each of which settles the state first.
    void branch(Location target, bool polls, std::optional<Condition> condition = {});
    void lookUp();  // the address is in exit_address_register
    void exit(Exit reason, Location location);

private:
    void settle();
    void mark();

    CodeCache& cache_;
    Fragment fragment_;
    FaultMark state_ = {};
};

}  // namespace kit

#endif
