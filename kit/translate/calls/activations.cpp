// beginActivation and endActivation run as analysis routines, around every lock operation of a program: their
// common paths call nothing, so that their gates need no full save.
#include "kit/translate/calls/activations.h"

#include "kit/services/safe_copy.h"
#include "kit/translate/calls/call_sites.h"
#include "kit/translate/calls/permanent_code.h"
#include "kit/translate/context_switch.h"

#include <algorithm>
#include <unordered_set>

namespace kit {

namespace {

constexpr size_t mark_table_size = size_t(1) << 32;

bool tracking;
uint8_t* marks;  // a byte for each of the program's addresses; the table is made once and stays
const uint8_t* return_routine;

// Drops the abandoned activations: those whose slot a later call has taken.
__attribute__((noinline)) void makeRoom(std::vector<Activation>& activations)
{
    std::unordered_set<ADDRINT> taken;
    auto is_abandoned = [&](const Activation& activation) {
        const bool abandoned = !marks[activation.slot] || taken.count(activation.slot);
        if (activation.was_called)
            taken.insert(activation.slot);
        return abandoned;
    };
    activations.erase(activations.begin(),
                      std::remove_if(activations.rbegin(), activations.rend(), is_abandoned).base());
    activations.reserve(2 * activations.size() + 16);
}

void beginActivation(ADDRINT slot, uint32_t after_calls, uint32_t argument_count)
{
    std::vector<Activation>& activations = current_context->activations;
    if (activations.size() == activations.capacity())
        makeRoom(activations);
    const auto* stack = guestPointer<const volatile uint32_t>(slot);  // volatile: a loop, not a call of memcpy
    Activation& activation = activations.emplace_back(slot, stack[0], after_calls, !marks[slot]);
    for (uint32_t n = 0; n < argument_count; ++n)
        activation.arguments[n] = stack[1 + n];
    marks[slot] = true;
}

// Takes the innermost activation that returns through slot; false if there is none. The unwinder ends with a return
// through the slot of a frame that it has abandoned, but to another address.
ADDRINT endActivation(ADDRINT slot)
{
    ThreadContext& context = *current_context;
    auto& activations = context.activations;
    auto ending = activations.end();
    while (ending != activations.begin() && ending[-1].slot != slot)
        --ending;
    if (ending == activations.begin() || (--ending)->return_address != *guestPointer<ADDRINT>(slot)) {
        marks[slot] = false;
        return false;
    }
    context.after_calls = permanentAddress(ending->after_calls);
    context.returning_arguments = ending->arguments;
    marks[slot] = !ending->was_called;
    activations.erase(ending);
    return true;
}

Memory markOf(Register table) { return {table, 0, Memory::Space::Host, stack_register}; }

//            save the flags
//     again: if endActivation(esp) gives 0, jmp done
//            call [after_calls]
//            cmp [marks + esp], 0; jne again
//     done:  restore the flags; ret
const uint8_t* emitReturnRoutine()
{
    const Call end = {AFUNPTR(endActivation), {{IARG_REG_VALUE, REG_ESP}}};
    return emitPermanentSequence(0, [&](const CallSite& site) {
        Emitter& out = site.hot;
        Label again, done;
        emitSaveFlags(out, r8);
        out.bind(again);
        out.test(emitCall(site, end, true));
        out.jump(done, Condition::Zero);
        out.call(CONTEXT_FIELD(after_calls));
        out.loadPointer(r8, marks);
        out.compareWithZero(markOf(r8), Width::Byte);
        out.jump(again, Condition::NotZero);
        out.bind(done);
        emitRestoreFlags(out, r8);
    });
}

}  // namespace

void trackActivations(bool on)
{
    if (tracking == on)
        return;
    tracking = on;
    if (!marks) {
        // Never unmapped: other threads may be running while a tool ends the process.
        marks = (new Reservation(mark_table_size))->begin();
        return_routine = emitReturnRoutine();
    }
    retireCache();
}

Call activationCall(ADDRINT address, const std::vector<Call>& after_calls)
{
    uint32_t argument_count = 0;
    for (const Call& call : after_calls)
        for (const Argument& argument : call.arguments)
            if (argument.kind == IARG_FUNCARG_ENTRYPOINT_VALUE)
                argument_count = std::max(argument_count, argument.operand + 1);
    const uint8_t* code = emitPermanentSequence(address, [&](const CallSite& site) {
        for (const Call& call : after_calls)
            emitCall(site, call);
    });
    return {AFUNPTR(beginActivation),
            {{IARG_REG_VALUE, REG_ESP}, {IARG_UINT32, permanentPosition(code)}, {IARG_UINT32, argument_count}}};
}

//     mov r9, marks; mov byte [r9 + esp], 0
void emitNewFrame(FragmentWriter& writer)
{
    if (!tracking)
        return;
    writer.settleStack();
    writer.hot().loadPointer(r9, marks);
    writer.hot().storeConstant(markOf(r9), false, Width::Byte);
}

//     mov r9, marks; mov r8d, ecx; movzx ecx, byte [r9 + esp]; jrcxz plain
//     mov ecx, r8d; call the return routine; mov r8d, ecx
//     plain: mov ecx, r8d
void emitReturnCheck(FragmentWriter& writer)
{
    if (!tracking)
        return;
    Emitter& out = writer.hot();
    Label plain;
    writer.settleFlags();
    writer.settleStack();
    out.loadPointer(r9, marks);
    out.move(r8, rcx);
    out.load(rcx, markOf(r9), Width::Byte);
    out.jumpIfRcxZero(plain);
    out.move(rcx, r8);
    out.loadPointer(r8, return_routine);
    out.call(r8);
    out.move(r8, rcx);
    out.bind(plain);
    out.move(rcx, r8);
}

void noteNewFrame(ADDRINT slot)
{
    if (marks)
        marks[slot] = false;
}

}  // namespace kit
