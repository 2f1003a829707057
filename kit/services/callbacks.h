// The callbacks that the tool registered. Each run function takes the client lock, so callbacks run one at a time.
#ifndef KIT_SERVICES_CALLBACKS_H
#define KIT_SERVICES_CALLBACKS_H

#include "kit/kit.h"

namespace kit {

// Holds the client lock for a scope.
struct ClientLockScope {
    ClientLockScope() { PIN_LockClient(); }
    ~ClientLockScope() { PIN_UnlockClient(); }
    ClientLockScope(const ClientLockScope&) = delete;
    ClientLockScope& operator=(const ClientLockScope&) = delete;
};

// True while any callback is registered. Without one, nothing needs the program's symbols.
bool toolIsActive();
// From now on a registration is a misuse.
void closeRegistrations();
// Forgets every callback: the process goes on without the tool.
void dropCallbacks();

void runImageCallbacks(IMG img);
void runTraceCallbacks(TRACE trace);
void runThreadStartCallbacks(THREADID tid, CONTEXT* context);
void runFiniCallbacks(INT32 exit_code);

}  // namespace kit

#endif
