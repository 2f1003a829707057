// Direct transfers become links and indirect ones lookups. Every loop holds a backward or an indirect transfer, so
// only those go through their target's poll.
#include "kit/translate/control_transfers.h"

#include "kit/translate/calls/activations.h"
#include "kit/translate/calls/routine_calls.h"
#include "kit/translate/context_switch.h"
#include "kit/translate/instructions.h"

namespace kit {

namespace {

// Ends a block by sending control to the program's next address. translateTransfer picks the form:
// a direct target goes to the writer's branch, while an indirect one is put in
// exit_address_register and looked up. Calls write the return address to the program's own stack,
// and returns read it from there, each moving the stack through the writer. System calls and
// whatever needs emulation leave translated code instead. Routines translated in place share the
// stack steps but need no lookup on return.
constexpr int32_t address_size = sizeof(ADDRINT);

// from_inside is the routine that the transfer cannot enter: a jump back to its first instruction is only a loop.
void emitDirect(FragmentWriter& writer, const Instruction& transfer, RTN from_inside,
                std::optional<Condition> condition = {})
{
    const ADDRINT target = transfer.target();
    // A jump to itself counts as backward too, because the comparison includes equality; otherwise
    // such a loop would never reach a poll.
    writer.branch({target, routineCallsAt(from_inside, target) != nullptr}, target <= transfer.address, condition);
}

void loadTarget(FragmentWriter& writer, const Instruction& transfer)
{
    // The value may come back in a register other than the one offered, but the lookup takes it in
    // exit_address_register.
    const Register target = emitOperandValue(writer, transfer, transfer.operands[0], exit_address_register);
    if (target != exit_address_register)
        writer.hot().move(exit_address_register, target);
}

//     jecxz taken; jmp next; taken: jmp target; next:
void translateCountJump(FragmentWriter& writer, const Instruction& jump, RTN routine)
{
    Emitter& out = writer.hot();
    Label taken, next;
    // Settling comes before the split, so whatever it emits runs on both paths. The short branch
    // reaches only about 127 bytes, so it merely hops to the full-range branch below.
    writer.settleFlags();
    writer.settleStack();
    out.shortBranch(jump, taken);
    out.jump(next);
    out.bind(taken);
    emitDirect(writer, jump, routine);
    out.bind(next);
}

void translateJump(FragmentWriter& writer, const Instruction& jump, RTN routine)
{
    if (jump.isDirect())
        return emitDirect(writer, jump, routine);
    loadTarget(writer, jump);
    writer.lookUp();
}

void translateCall(FragmentWriter& writer, const Instruction& call)
{
    if (call.isDirect()) {
        pushReturnAddress(writer, call);
        // No routine is given, so a recursive call to the routine's first instruction still counts
        // as entering it.
        emitDirect(writer, call, RTN{});
    } else {
        // The target is read before the push: call [esp+4] means the stack pointer as it was
        // before the call.
        loadTarget(writer, call);
        pushReturnAddress(writer, call);
        writer.lookUp();
    }
}

void releaseFrame(FragmentWriter& writer, const Instruction& ret)
{
    // A plain ret releases 4 bytes; ret 8 releases 4 + 8 = 12.
    writer.moveStack(address_size + (ret.decoded.operand_count_visible ? int32_t(ret.operands[0].imm.value.u) : 0));
}

void translateReturn(FragmentWriter& writer, const Instruction& ret)
{
    emitReturnCheck(writer);
    // The slot must be read before releaseFrame moves the stack past it.
    writer.hot().load(exit_address_register, writer.stackSlot());
    releaseFrame(writer, ret);
    writer.lookUp();
}

}  // namespace

void pushReturnAddress(FragmentWriter& writer, const Instruction& call)
{
    // The store goes below the current top first, so a fault in it comes before the stack has
    // moved.
    writer.hot().storeConstant(writer.stackSlot(-address_size), call.end());
    writer.moveStack(-address_size);
    emitNewFrame(writer);
}

void popKnownReturnAddress(FragmentWriter& writer, const Instruction& ret)
{
    emitReturnCheck(writer);
    releaseFrame(writer, ret);
}

void translateTransfer(FragmentWriter& writer, const Instruction& instruction, Handling handling, RTN routine)
{
    switch (handling) {
    case Handling::ConditionalJump: return emitDirect(writer, instruction, routine, conditionOf(instruction.decoded));
    case Handling::CountJump: return translateCountJump(writer, instruction, routine);
    case Handling::Jump: return translateJump(writer, instruction, routine);
    case Handling::Call: return translateCall(writer, instruction);
    case Handling::Return: return translateReturn(writer, instruction);
    // A system call resumes after its instruction, whereas emulation needs the address of the
    // instruction itself to fetch it again.
    case Handling::SystemCall: return writer.exit(Exit::SystemCall, {instruction.end(), false});
    default: return writer.exit(Exit::Emulate, {instruction.address, true});
    }
}

}  // namespace kit
