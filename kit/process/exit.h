// The end of the run: the other threads are halted, the tool's fini callbacks run, and its output is flushed.
#ifndef KIT_PROCESS_EXIT_H
#define KIT_PROCESS_EXIT_H

#include <csignal>

namespace kit {

[[noreturn]] void dieOfSignal(int number);

// Never returns once another thread is ending the run.
void haltIfRunIsEnding();
// For the host's handler: true if the signal is the ending thread's request to halt, which may then never return.
bool answerHaltRequest(int number, const mcontext_t& machine);
// For a forked child, whose run goes on whatever its parent's does.
void forgetEnding();

// Makes the tool's own call of exit on this host thread, or an exception that it lets out, end the process cleanly.
void guardToolExits();
// Asks for the line of callStatistics at the end.
void reportStatisticsAtExit();

}  // namespace kit

#endif
