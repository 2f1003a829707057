// Argument lists are checked when the call is inserted, so that a mistake is reported with the tool's own line.
#include "kit/translate/calls/call.h"

#include "kit/services/diagnostics.h"
#include "kit/translate/thread_context.h"

#include <algorithm>

namespace kit {

namespace {

// Turns the variable argument list of an insertion function into a Call and stops on a misuse.
// parseCall walks the list once, taking one more word for the kinds that takesOperand names. After
// the end mark it checks the routine, the number of arguments and, through lackOf, whether the
// place of insertion can supply what an argument asks for. These checks wait for the end of the
// list, so a source position anywhere in it still gets into their messages.
bool takesOperand(IARG_TYPE kind)
{
    return kind == IARG_UINT32 || kind == IARG_REG_VALUE || kind == IARG_MEMORYOP_EA ||
           kind == IARG_FUNCARG_ENTRYPOINT_VALUE;
}

// A VSIB operand names a vector of addresses, which no single word could pass. The order of the
// tests matters: m must be in range before it is turned into an operand index.
bool hasSingleAddress(INS ins, uint32_t m)
{
    return INS_Valid(ins) && m < INS_MemoryOperandCount(ins) &&
           ins.instruction->operands[INS_MemoryOperandIndexToOperandIndex(ins, m)].mem.type != ZYDIS_MEMOP_TYPE_VSIB;
}

// What the argument would need in order to be passed at this place; null if nothing.
const char* lackOf(const Argument& argument, INS ins, IPOINT point)
{
    switch (argument.kind) {
    case IARG_REG_VALUE: return argument.operand < REG_LAST ? nullptr : "a register after IARG_REG_VALUE";
    case IARG_MEMORYOP_EA:
        return hasSingleAddress(ins, argument.operand) ? nullptr
                                                       : "a memory operand of the instruction after IARG_MEMORYOP_EA";
    case IARG_FUNCARG_ENTRYPOINT_VALUE:
        return !INS_Valid(ins) && argument.operand < max_call_arguments
                   ? nullptr
                   : "a routine's call and a number below 16 for IARG_FUNCARG_ENTRYPOINT_VALUE";
    case IARG_FUNCRET_EXITPOINT_VALUE:
        return point == IPOINT_AFTER ? nullptr : "IPOINT_AFTER for IARG_FUNCRET_EXITPOINT_VALUE";
    default: return nullptr;
    }
}

}  // namespace

Call parseCall(const char* function, INS ins, IPOINT point, AFUNPTR routine, va_list list)
{
    std::string name = function;
    Call call = {routine, {}};
    for (int kind; (kind = va_arg(list, int)) != IARG_END;) {
        // This must come first: after an unknown kind there is no telling how many words belong to
        // it.
        KIT_REQUIRE(kind > IARG_END && kind <= IARG_SOURCE_POSITION, name.c_str(),
                    "known argument kinds, ending with IARG_END");
        if (kind == IARG_SOURCE_POSITION) {
            const char* file = va_arg(list, const char*);
            // The file is taken in a statement of its own, because it precedes the line number in
            // the list.
            name += std::string(" at ") + file + ":" + std::to_string(va_arg(list, int));
        } else if (kind != IARG_FAST_ANALYSIS_CALL) {
            // Without an operand nothing more is read, and 0 is stored. So IARG_UINT32, 5,
            // IARG_THREAD_ID, IARG_END gives {IARG_UINT32, 5} and {IARG_THREAD_ID, 0}.
            call.arguments.push_back({IARG_TYPE(kind), takesOperand(IARG_TYPE(kind)) ? va_arg(list, uint32_t) : 0});
        }
    }
    KIT_REQUIRE(routine, name.c_str(), "an analysis routine");
    KIT_REQUIRE(call.arguments.size() <= max_call_arguments, name.c_str(), "at most 16 arguments");
    for (const Argument& argument : call.arguments)
        if (const char* lack = lackOf(argument, ins, point))
            misuse(name.c_str(), lack);
    return call;
}

bool readsFlags(const Call& call)
{
    return std::any_of(call.arguments.begin(), call.arguments.end(), [](const Argument& argument) {
        return argument.kind == IARG_REG_VALUE && argument.operand == REG_EFLAGS;
    });
}

}  // namespace kit
