// Inlining: the short paths of an analysis routine, moved onto the scratch registers, so that they need no saving.
#ifndef KIT_TRANSLATE_CALLS_INLINER_H
#define KIT_TRANSLATE_CALLS_INLINER_H

#include "kit/translate/emitter.h"

namespace kit {

struct InlinedRoutine {
    // The two ends of a path, in place of a step's number. One that leaves has stored nothing, so the whole routine
    // can be run from its start instead.
    static constexpr int returns = -1, leaves = -2;

    struct Step {
        std::vector<uint8_t> code;
        std::optional<Condition> condition;  // for a branch, which has no code
        int taken, next;
    };

    int first;
    std::vector<Step> steps;
    std::vector<Register> arguments;  // where each must be put; no_register if these paths do not read it
    Register result;
};

// Empty if no path from the routine's entry to a return can be inlined.
std::optional<InlinedRoutine> inlineRoutine(AFUNPTR routine, size_t argument_count, bool wants_result);

// The paths go on at done, which the caller binds next, or at left.
void emitInlinedPaths(const InlinedRoutine& routine, Emitter& out, Label& done, Label& left);

}  // namespace kit

#endif
