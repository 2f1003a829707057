// Each analysis routine is studied once; a call site only copies the result.
#include "kit/translate/calls/call_sites.h"

#include "kit/translate/calls/gates.h"
#include "kit/translate/calls/inliner.h"
#include "kit/translate/calls/permanent_code.h"
#include "kit/translate/context_switch.h"
#include "kit/translate/guest_operands.h"
#include "kit/translate/running_threads.h"

#include <map>

namespace kit {

namespace {

// Writes the machine code of inserted calls. emitCall asks inlinedFormOf for the routine's inlined
// form, puts the arguments where that form expects them and lays out its paths in the hot part; a
// path that cannot be finished inline goes to the cold part, which makes the whole call through
// the gate. A routine with no inlined form goes to the gate directly. emitGuardedCall builds an If
// and Then pair from these pieces, and emitPermanentSequence wraps calls into a subroutine. The
// inlined forms are kept in a static map for all call sites.
const std::optional<InlinedRoutine>& inlinedFormOf(const Call& call, bool wants_result)
{
    static std::map<std::tuple<AFUNPTR, size_t, bool>, std::optional<InlinedRoutine>> known;
    auto [entry, is_new] = known.try_emplace({call.routine, call.arguments.size(), wants_result});
    // A failed study is kept too, as an empty optional, so it is not repeated. The reference that
    // is returned stays valid while the map grows, since std::map does not move its elements.
    if (is_new)
        entry->second = inlineRoutine(call.routine, call.arguments.size(), wants_result);
    return entry->second;
}

void emitRegisterValue(Emitter& out, const CallSite& site, REG reg, Register to)
{
    if (reg == REG_EIP) {
        out.loadConstant(to, site.address);
    } else if (reg == REG_ESP) {
        out.loadAddress(to, {stack_register, site.stack_offset});
    } else if (reg == REG_EFLAGS) {
        // Earlier inserted code may have overwritten the processor's flags, so the program's are
        // put back before they are pushed and popped into the register.
        emitRestoreFlags(out, to);
        out.pushFlags();
        out.pop(to);
    } else {
        out.move(to, homeOf(reg));
    }
}

// Overwrites no register but to.
void emitArgument(Emitter& out, const CallSite& site, const Argument& argument, Register to)
{
    const Instruction* instruction = site.instruction;
    switch (argument.kind) {
    case IARG_THREAD_ID: return out.load(to, CONTEXT_FIELD(number));
    case IARG_INST_PTR: return out.loadConstant(to, site.address);
    case IARG_REG_VALUE: return emitRegisterValue(out, site, REG(argument.operand), to);
    case IARG_FUNCRET_EXITPOINT_VALUE: return out.move(to, homeOf(REG_EAX));
    case IARG_MEMORYOP_EA: {
        // The argument counts memory operands alone, and memory_operands turns that number into an
        // index among all operands. lackOf has already refused a number out of range and a site
        // without an instruction.
        const ZydisDecodedOperand& operand = instruction->operands[instruction->memory_operands[argument.operand]];
        return out.loadAddress(to, emitAddress(out, *instruction, operand, site.stack_offset, to));
    }
    case IARG_FUNCARG_ENTRYPOINT_VALUE: {
        // At a routine's entry the return address lies at esp, hence the 1: argument 0 is at esp +
        // 4 and argument 2 at esp + 12. An after-call has no instruction and reads
        // returning_arguments in the context instead.
        const int32_t slot = site.stack_offset + sizeof(ADDRINT) * (1 + argument.operand);
        return out.load(to, instruction ? Memory{stack_register, slot, Memory::Space::Program}
                                        : CONTEXT_ELEMENT(returning_arguments, argument.operand));
    }
    default: return out.loadConstant(to, argument.operand);
    }
}

//     mov [call_arguments + 4 * n], argument n     for each
//     mov r8, the gate; call r8
void emitGateCall(Emitter& out, const CallSite& site, const Call& call)
{
    // Every argument passes through r8, so no other register is disturbed; the gate's address can
    // go into r8 only once the last argument is stored.
    for (unsigned n = 0; n < call.arguments.size(); ++n) {
        emitArgument(out, site, call.arguments[n], r8);
        out.store(CONTEXT_ELEMENT(call_arguments, n), r8);
    }
    out.loadPointer(r8, gateOf(call.routine, call.arguments.size()));
    out.call(r8);
}

}  // namespace

//     hot:   the arguments; the inlined paths; done:
//     cold:  left: the call through the gate; jmp done
Register emitCall(const CallSite& site, const Call& call, bool wants_result)
{
    const std::optional<InlinedRoutine>& inlined = inlinedFormOf(call, wants_result);
    if (!inlined) {
        emitGateCall(site.hot, site, call);
        return gate_result_register;
    }
    // An argument whose place is no_register is not computed at all.
    for (unsigned n = 0; n < call.arguments.size(); ++n)
        if (inlined->arguments[n] != no_register)
            emitArgument(site.hot, site, call.arguments[n], inlined->arguments[n]);
    Label done, left;
    emitInlinedPaths(*inlined, site.hot, done, left);
    // The call starts again from its arguments, whose registers the inlined steps may have
    // overwritten. Nothing is done twice in memory, because inlinableCode keeps out stores after
    // which a path could still leave.
    if (left.used()) {
        site.cold.bind(left);
        emitGateCall(site.cold, site, call);
        // Both paths meet at done, so the result has to be in the same register on each.
        if (wants_result)
            site.cold.move(inlined->result, gate_result_register);
        site.cold.jump(done);
    }
    site.hot.bind(done);
    countInlinedCall();
    return inlined->result;
}

//     the If call; test its result; jz skip; the Then call; skip:
// A Then call that needs its gate is slow anyway, so it moves out of the way of the path that skips it.
void emitGuardedCall(const CallSite& site, const GuardedCall& call)
{
    Label skip;
    site.hot.test(emitCall(site, call.condition, true));
    if (inlinedFormOf(call.action, false)) {
        site.hot.jump(skip, Condition::Zero);
        emitCall(site, call.action);
    } else {
        // The condition's emitCall may have written to the cold part already, so the position is
        // read here, directly before the gate call is written there.
        site.hot.jump(site.cold.position(), Condition::NotZero);
        emitGateCall(site.cold, site, call.action);
        site.cold.jump(skip);
    }
    site.hot.bind(skip);
}

const uint8_t* emitPermanentSequence(ADDRINT address, const std::function<void(const CallSite&)>& write)
{
    const uint8_t* start = nullptr;
    emitPermanent(PermanentPart::Calls, [&](Emitter& hot) {
        hot.align(16);
        start = hot.position();
        // The cold part is opened inside the hot one because write needs both emitters at once.
        // The ret comes after everything that write puts in the hot part, where the cold paths
        // jump back to.
        emitPermanent(PermanentPart::RareCalls, [&](Emitter& cold) { write({hot, cold, address, 0, nullptr}); });
        hot.ret();
    });
    return start;
}

}  // namespace kit
