// The tool's registrations. They change only before the program starts and in a forked child, when no other
// thread exists.
#include "kit/services/callbacks.h"

#include "kit/services/diagnostics.h"

#include <vector>

namespace {

// Keeps one list of callbacks per event and runs each list in the order of registration. The
// public calls go through add, which ends the process on a null function or once
// closeRegistrations has been called. The run functions pass the event's arguments first and the
// tool's own value last. dropCallbacks replaces the whole set, which also makes toolIsActive
// false, but leaves registration closed if it was.
template <typename Callback> struct Registration {
    Callback callback;
    void* value;  // given back to the callback
};

struct Registrations {
    std::vector<Registration<IMAGECALLBACK>> image;
    std::vector<Registration<TRACE_INSTRUMENT_CALLBACK>> trace;
    std::vector<Registration<THREAD_START_CALLBACK>> thread_start;
    std::vector<Registration<FINI_CALLBACK>> fini;
    // Set by add for a callback of whatever kind, so toolIsActive need not look at the lists.
    bool any = false;
} registered;

bool closed = false;

template <typename Callback>
void add(std::vector<Registration<Callback>>* list, Callback callback, void* value, const char* call)
{
    KIT_REQUIRE(callback, call, "a callback function");
    KIT_REQUIRE(!closed, call, "to be called before PIN_StartProgram");
    list->push_back({callback, value});
    registered.any = true;
}

// Holds the lock across the whole list, not per callback. The client lock is recursive, so a
// callback may take it again without blocking itself.
template <typename Callback, typename... Arguments>
void run(const std::vector<Registration<Callback>>& list, Arguments... arguments)
{
    kit::ClientLockScope lock;
    for (const auto& registration : list)
        registration.callback(arguments..., registration.value);
}

}  // namespace

namespace kit {

bool toolIsActive() { return registered.any; }
void closeRegistrations() { closed = true; }
void dropCallbacks() { registered = {}; }

void runImageCallbacks(IMG img) { run(registered.image, img); }
void runTraceCallbacks(TRACE trace) { run(registered.trace, trace); }
// The 0 reaches the callback as the argument between context and its registered value.
void runThreadStartCallbacks(THREADID tid, CONTEXT* context) { run(registered.thread_start, tid, context, 0); }
void runFiniCallbacks(INT32 exit_code) { run(registered.fini, exit_code); }

}  // namespace kit

void IMG_AddInstrumentFunction(IMAGECALLBACK callback, void* value)
{
    add(&registered.image, callback, value, "IMG_AddInstrumentFunction");
}

void TRACE_AddInstrumentFunction(TRACE_INSTRUMENT_CALLBACK callback, void* value)
{
    add(&registered.trace, callback, value, "TRACE_AddInstrumentFunction");
}

void PIN_AddThreadStartFunction(THREAD_START_CALLBACK callback, void* value)
{
    add(&registered.thread_start, callback, value, "PIN_AddThreadStartFunction");
}

void PIN_AddFiniFunction(FINI_CALLBACK callback, void* value)
{
    add(&registered.fini, callback, value, "PIN_AddFiniFunction");
}
