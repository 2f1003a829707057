// Messages of the kit and the tool-facing assertion facility; all end the process at once.
#include "kit/services/diagnostics.h"
#include "kit/kit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace kit {

void warn(const std::string& message)
{
    std::fprintf(stderr, "kit: %s\n", message.c_str());
    std::fflush(stderr);
}

void flushBeforeExit()
{
    std::cout.flush();
    fcloseall();  // only flushes, in the GNU C library, and unlike fflush takes no lock
}

void fatal(const std::string& message)
{
    flushBeforeExit();
    warn(message);
    std::_Exit(1);
}

void internalError(const char* file, unsigned line, const char* condition)
{
    fatal("internal error at " + std::string(file) + ":" + std::to_string(line) + ": " + condition +
          " does not hold; please report this with the command line that caused it");
}

void misuse(const char* call, const char* requirement)
{
    fatal(std::string(call) + " needs " + requirement + "; fix the tool's call");
}

}  // namespace kit

std::string AssertString(const char* file, const char* function, unsigned line, const std::string& message)
{
    return "assertion failed at " + std::string(file) + ":" + std::to_string(line) + " in " + function + ": " + message;
}

void MessageNoReturn(const std::string& text, bool with_prefix, MessageType)
{
    kit::flushBeforeExit();
    std::fprintf(stderr, "%s%s\n", with_prefix ? "kit: tool " : "", text.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}
