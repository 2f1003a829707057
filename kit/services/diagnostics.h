// The kit's two assertion styles: KIT_ASSERT for its own invariants, KIT_REQUIRE for a tool that
// misuses the API. Both print one line on the standard error and end the process.
#ifndef KIT_SERVICES_DIAGNOSTICS_H
#define KIT_SERVICES_DIAGNOSTICS_H

#include <string>

namespace kit {
// Writes "kit: " and message as one line on the standard error.
void warn(const std::string& message);
// Writes out what the tool has printed, without waiting for a stream that a halted thread has locked.
void flushBeforeExit();
// Writes message as warn does and ends the process with status 1.
[[noreturn]] void fatal(const std::string& message);
[[noreturn]] void internalError(const char* file, unsigned line, const char* condition);
[[noreturn]] void misuse(const char* call, const char* requirement);
}  // namespace kit

// An invariant of the kit: failing it is a bug in the kit.
#define KIT_ASSERT(condition)                                   \
    do {                                                        \
        if (!(condition))                                       \
            kit::internalError(__FILE__, __LINE__, #condition); \
    } while (0)

// A precondition of an API call: failing it is a bug in the tool, named by the call.
#define KIT_REQUIRE(condition, call, requirement) \
    do {                                          \
        if (!(condition))                         \
            kit::misuse(call, requirement);       \
    } while (0)

#endif
