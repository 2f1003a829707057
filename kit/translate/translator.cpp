// A fragment is one trace, or several where it calls a short routine: that routine's trace and the one after the
// call then follow in place, which spares position-independent code a call and a return in most of its routines.
#include "kit/translate/translator.h"

#include "kit/translate/calls/activations.h"
#include "kit/translate/calls/call_sites.h"
#include "kit/translate/calls/routine_calls.h"
#include "kit/translate/calls/trace_calls.h"
#include "kit/translate/control_transfers.h"
#include "kit/translate/instructions.h"

#include <algorithm>

namespace kit {

namespace {

// Turns program code into one fragment of the cache. translate() keeps one Translator for the
// whole fragment and calls translateTrace() until it gives no further address. Each call reads a
// trace, lets the tool instrument it, then writes the tool's calls and the translated instructions
// through the same FragmentWriter. When a short call or its return can be followed without leaving
// the fragment, translateInPlace() supplies the next address, and returns_to_ carries the pending
// return address from one trace to the next.
constexpr unsigned max_calls_in_place = 6;

class Translator {
public:
    Translator(CodeCache& cache, CodeReader& reader, Location start)
        : reader_(reader), writer_(cache, start, reader.flagsAreLive(start.address))
    {
    }

    // Gives the place from which the fragment goes on, if it does.
    std::optional<ADDRINT> translateTrace(Location start);
    const Fragment& fragment() const { return writer_.fragment(); }

private:
    bool flagsAreLive(ADDRINT address) { return reader_.flagsAreLive(address, returns_to_); }
    CallSite beginCalls(const Instruction& instruction, bool calls_read_flags);
    void emitEntryCalls(const RoutineCalls& calls, const Instruction& first);
    void emitInstructionCalls(const std::vector<GuardedCall>& calls, const Instruction& instruction);
    void translateBody(const Instruction& instruction, Handling handling);
    std::optional<ADDRINT> translateInPlace(const Instruction& transfer, Handling handling);

    CodeReader& reader_;
    FragmentWriter writer_;
    std::optional<ADDRINT> returns_to_;  // set inside a routine that is translated in place
    // Never lowered when a routine returns, so it bounds the calls in the whole fragment, not
    // their nesting.
    unsigned calls_in_place_ = 0;
};

// The site is built after writer_.beginCalls(), so its stack offset is the one that holds once the
// writer is ready for calls.
CallSite Translator::beginCalls(const Instruction& instruction, bool calls_read_flags)
{
    writer_.beginCalls(calls_read_flags || flagsAreLive(instruction.address));
    return {writer_.hot(), writer_.cache().cold(), instruction.address, writer_.stackOffset(), &instruction};
}

// The calls at a routine's entry share one site, so the flags are prepared once for them; the
// activation comes last.
void Translator::emitEntryCalls(const RoutineCalls& calls, const Instruction& first)
{
    const CallSite site = beginCalls(first, std::any_of(calls.before.begin(), calls.before.end(), readsFlags));
    for (const Call& call : calls.before)
        emitCall(site, call);
    if (calls.activation)
        emitCall(site, *calls.activation);
}

// Each guarded call gets a site of its own, so one call that reads the flags does not make its
// neighbours count as readers.
void Translator::emitInstructionCalls(const std::vector<GuardedCall>& calls, const Instruction& instruction)
{
    for (const GuardedCall& call : calls)
        emitGuardedCall(beginCalls(instruction, readsFlags(call.condition) || readsFlags(call.action)), call);
}

void Translator::translateBody(const Instruction& instruction, Handling handling)
{
    const FlagUse flags = flagUseOf(instruction);
    if (writer_.flagsAreSaved() && (flags.read || flags.changed))
        writer_.settleFlags(flagsAreLive(instruction.address));

    // The flags are asked about at the instruction's end, because what matters is whether later
    // code reads what it leaves in them. If so, it is translated in full below.
    const int32_t adjustment = stackAdjustment(instruction);
    if (adjustment && !flagsAreLive(instruction.end()))
        return writer_.moveStack(adjustment);

    // Settling before a compare rather than after it keeps the compare fused with its branch.
    if (flags.changed && instruction.next && reader_.fetch(instruction.end()).handling == Handling::ConditionalJump)
        writer_.settleStack();
    translateInstruction(writer_, instruction, handling);
}

std::optional<ADDRINT> Translator::translateInPlace(const Instruction& transfer, Handling handling)
{
    // The exchange hands out the pending address and clears it, so a later return is again an
    // ordinary transfer.
    if (handling == Handling::Return && returns_to_) {
        popKnownReturnAddress(writer_, transfer);
        return std::exchange(returns_to_, std::nullopt);
    }
    // For a call at 0x1000, five bytes long, to 0x2000: returns_to_ becomes 0x1005 and translation
    // goes on at 0x2000; the routine's return then gives 0x1005.
    if (handling == Handling::Call && transfer.isDirect() && calls_in_place_ < max_calls_in_place &&
        reader_.fetch(transfer.end()).isStable() && reader_.isPlainLeaf(transfer.target())) {
        pushReturnAddress(writer_, transfer);
        returns_to_ = transfer.end();
        ++calls_in_place_;
        return transfer.target();
    }
    return {};
}

std::optional<ADDRINT> Translator::translateTrace(Location start)
{
    // The instructions belong to the reader and stay linked only until its next trace, so this
    // trace must be finished before another is read.
    const Trace trace = readTrace(reader_, start.address);
    const TraceCalls calls = instrumentTrace(trace);
    if (trace.may_change)
        writer_.emitCodeCheck(trace.instructions);
    if (const RoutineCalls* entry_calls = routineCallsAt(trace.routine, start.address);
        entry_calls && !start.inside_routine)
        emitEntryCalls(*entry_calls, *trace.instructions[0]);

    for (size_t i = 0; i < trace.instructions.size(); ++i) {
        const Instruction& instruction = *trace.instructions[i];
        const Handling handling = reader_.fetch(instruction.address).handling;
        emitInstructionCalls(calls[i], instruction);
        writer_.beginInstruction(instruction.address);
        if (!endsBlock(handling)) {
            translateBody(instruction, handling);
            continue;
        }
        if (std::optional<ADDRINT> next = translateInPlace(instruction, handling))
            return next;
        translateTransfer(writer_, instruction, handling, trace.routine);
        if (endsTrace(handling))
            return {};
    }
    // Reached when the trace stopped without an ending transfer: after 96 plain instructions, for
    // instance, the fragment leaves by a branch to the 97th.
    writer_.branch({trace.instructions.back()->end(), false}, false);
    return {};
}

}  // namespace

void translate(CodeCache& cache, CodeReader& reader, Location location)
{
    Translator translator(cache, reader, location);
    // Passing false for inside_routine lets a routine translated in place still get its entry
    // calls.
    for (auto next = translator.translateTrace(location); next;)
        next = translator.translateTrace({*next, false});
    cache.add(translator.fragment(), reader.pages());
}

}  // namespace kit
