// What the test tools share: walks as plain lists, and an unconditional call.
#ifndef TESTS_SUPPORT_TOOL_HELPERS_H
#define TESTS_SUPPORT_TOOL_HELPERS_H

#include "kit/kit.h"

#include <vector>

inline std::vector<INS> instructionsOf(TRACE trace)
{
    std::vector<INS> instructions;
    for (BBL block = TRACE_BblHead(trace); BBL_Valid(block); block = BBL_Next(block)) {
        for (INS ins = BBL_InsHead(block); INS_Valid(ins); ins = INS_Next(ins))
            instructions.push_back(ins);
    }
    return instructions;
}

inline std::vector<RTN> routinesOf(IMG img)
{
    std::vector<RTN> routines;
    for (SEC sec = IMG_SecHead(img); SEC_Valid(sec); sec = SEC_Next(sec)) {
        for (RTN rtn = SEC_RtnHead(sec); RTN_Valid(rtn); rtn = RTN_Next(rtn))
            routines.push_back(rtn);
    }
    return routines;
}

// Inserts a call that always runs before ins; the arguments end with IARG_END.
template <typename Routine, typename... Arguments> void insertCall(INS ins, Routine* routine, Arguments... arguments)
{
    ADDRINT (*always)() = []() -> ADDRINT { return 1; };
    INS_InsertIfCall(ins, IPOINT_BEFORE, AFUNPTR(always), IARG_END);
    INS_InsertThenCall(ins, IPOINT_BEFORE, AFUNPTR(routine), arguments...);
}

#endif
