// The system's fatal stops: one line on the standard output, then the process ends with FATAL_EXIT_STATUS.
#ifndef RUNTIME_FATAL_H
#define RUNTIME_FATAL_H

constexpr int FATAL_EXIT_STATUS = 70;

// Prints message (printf format) on the standard output and ends the process at once, from any thread.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
