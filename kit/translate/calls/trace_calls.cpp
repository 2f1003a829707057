// INS_InsertIfCall and INS_InsertThenCall. Callbacks run one at a time, so one trace is open at most.
#include "kit/translate/calls/trace_calls.h"

#include "kit/services/callbacks.h"
#include "kit/services/diagnostics.h"

#include <algorithm>

namespace kit {

namespace {

// Collects the calls that trace callbacks insert. instrumentTrace opens a trace, runs the
// callbacks and hands over the lists; in between, each insertion finds its instruction's list
// through callsOf. An If call adds an entry with an empty action, which the Then call right after
// it fills in. These three variables carry that state between the calls.
const Trace* open_trace;
TraceCalls inserted;
const Instruction* awaits_then;  // the instruction whose last If call has no Then call yet

void requireNoOpenIfCall()
{
    KIT_REQUIRE(!awaits_then, "INS_InsertIfCall", "to be followed at once by INS_InsertThenCall");
}

// The position in the trace picks the list, so the third instruction gets inserted[2].
std::vector<GuardedCall>& callsOf(INS ins, IPOINT point, const char* function)
{
    KIT_REQUIRE(open_trace, function, "to be called inside the trace callback");
    const auto& instructions = open_trace->instructions;
    const auto found = std::find(instructions.begin(), instructions.end(), ins.instruction);
    KIT_REQUIRE(found != instructions.end(), function, "an instruction of the trace that the trace callback was given");
    KIT_REQUIRE(point == IPOINT_BEFORE, function, "IPOINT_BEFORE");
    return inserted[found - instructions.begin()];
}

}  // namespace

TraceCalls instrumentTrace(const Trace& trace)
{
    open_trace = &trace;
    inserted = TraceCalls(trace.instructions.size());
    runTraceCallbacks(TRACE{&trace});
    // Catches an If call that was the last insertion, which no later one would notice.
    requireNoOpenIfCall();
    open_trace = nullptr;
    // A variable that outlives the function would be copied without the move; the next trace
    // assigns it afresh.
    return std::move(inserted);
}

}  // namespace kit

void INS_InsertIfCall(INS ins, IPOINT point, AFUNPTR routine, ...)
{
    auto& calls = kit::callsOf(ins, point, __func__);
    kit::requireNoOpenIfCall();
    va_list list;
    va_start(list, routine);
    calls.push_back({kit::parseCall(__func__, ins, point, routine, list), {}});
    va_end(list);
    kit::awaits_then = ins.instruction;
}

void INS_InsertThenCall(INS ins, IPOINT point, AFUNPTR routine, ...)
{
    auto& calls = kit::callsOf(ins, point, __func__);
    // This also ensures that the list is not empty and that its last entry is the If call to
    // complete.
    KIT_REQUIRE(kit::awaits_then == ins.instruction, __func__,
                "an INS_InsertIfCall on the same instruction just before it");
    va_list list;
    va_start(list, routine);
    calls.back().action = kit::parseCall(__func__, ins, point, routine, list);
    va_end(list);
    kit::awaits_then = nullptr;
}
