// The contexts that may be running translated code, and their statistics. All of it takes the client lock.
#ifndef KIT_TRANSLATE_RUNNING_THREADS_H
#define KIT_TRANSLATE_RUNNING_THREADS_H

#include "kit/translate/thread_context.h"

#include <string>

namespace kit {

void addRunningThread(ThreadContext& context);
void removeRunningThread(ThreadContext& context);
// Makes each of them return from runTranslated soon.
void interruptAllThreads();

void countInlinedCall();
// How the inserted calls of all threads so far were made, as one line.
std::string callStatistics();

}  // namespace kit

#endif
