// Where traces end, and the tool's walk over them.
#include "kit/translate/trace.h"

#include "kit/services/diagnostics.h"

namespace kit {

namespace {

// Each further block is less likely ever to run, and so to repay its translation.
constexpr size_t max_instructions = 96, max_blocks = 4;

void linkBlocks(const std::vector<Instruction*>& instructions, CodeReader& reader)
{
    Instruction *head = instructions[0], *previous = nullptr;
    for (Instruction* instruction : instructions) {
        instruction->next = instruction->next_block = nullptr;
        if (previous && endsBlock(reader.fetch(previous->address).handling)) {
            head->next_block = instruction;
            head = instruction;
        } else if (previous) {
            previous->next = instruction;
        }
        previous = instruction;
    }
}

// Code that may change is checked only where a trace begins, so its trace ends wherever it might have changed itself.
bool isLast(const Fetched& fetched)
{
    if (fetched.may_change)
        return endsBlock(fetched.handling) || INS_IsMemoryWrite(INS{&fetched.instruction});
    return endsTrace(fetched.handling);
}

}  // namespace

Trace readTrace(CodeReader& reader, ADDRINT address)
{
    Fetched* fetched = &reader.fetch(address);
    Trace trace = {RTN_FindByAddress(address), fetched->may_change, {}};
    const uint64_t routine_end =
        RTN_Valid(trace.routine) ? uint64_t(RTN_Address(trace.routine)) + RTN_Size(trace.routine) : UINT32_MAX;
    trace.instructions.reserve(max_instructions);
    size_t blocks = 0;
    do {
        trace.instructions.push_back(&fetched->instruction);
        blocks += endsBlock(fetched->handling);
        if (isLast(*fetched) || blocks == max_blocks || fetched->instruction.end() >= routine_end)
            break;
        fetched = &reader.fetch(fetched->instruction.end());
    } while (trace.instructions.size() < max_instructions && fetched->decoding == Decoding::Valid &&
             fetched->may_change == trace.may_change);
    linkBlocks(trace.instructions, reader);
    return trace;
}

}  // namespace kit

RTN TRACE_Rtn(TRACE trace)
{
    KIT_REQUIRE(trace.trace, "TRACE_Rtn", "a valid trace");
    return trace.trace->routine;
}

BBL TRACE_BblHead(TRACE trace)
{
    KIT_REQUIRE(trace.trace, "TRACE_BblHead", "a valid trace");
    return BBL{trace.trace->instructions.front()};
}

bool BBL_Valid(BBL bbl) { return bbl.head != nullptr; }

BBL BBL_Next(BBL bbl)
{
    KIT_REQUIRE(bbl.head, "BBL_Next", "a valid block");
    return BBL{bbl.head->next_block};
}

INS BBL_InsHead(BBL bbl)
{
    KIT_REQUIRE(bbl.head, "BBL_InsHead", "a valid block");
    return INS{bbl.head};
}
