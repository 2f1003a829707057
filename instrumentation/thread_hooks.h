// The thread-library hooks: calls of POSIX thread routines, found by name, become the runtime's synchronisation events.
#ifndef INSTRUMENTATION_THREAD_HOOKS_H
#define INSTRUMENTATION_THREAD_HOOKS_H

#include "kit/kit.h"

// Hooks the routines of the thread library img; a name that it lacks is skipped. Inside the image-load callback.
void instrumentPthreadLib(IMG img);

#endif
