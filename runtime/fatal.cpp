// The system's fatal stops.
#include "runtime/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void fatal(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    fflush(stdout);
    // Not exit: its destructors would free the tables that other threads are still using.
    std::_Exit(FATAL_EXIT_STATUS);
}
