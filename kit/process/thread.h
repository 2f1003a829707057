// One thread of the program, run by one host thread whose kernel identifier it shares.
#ifndef KIT_PROCESS_THREAD_H
#define KIT_PROCESS_THREAD_H

#include "kit/process/signals.h"
#include "kit/translate/thread_context.h"

#include <csignal>
#include <set>
#include <unistd.h>

namespace kit {

constexpr int last_signal = 64;
using SignalActions = std::array<SignalAction, last_signal + 1>;

// The host's handler writes caught and held on the thread itself, between any two of its instructions.
struct ThreadSignals {
    SignalActions* actions = nullptr;  // its process's, guarded by the client lock
    uint64_t mask = 0;
    std::optional<uint64_t> mask_of_call;  // of the sigsuspend or the like that the caught signal interrupted
    SignalStack stack = {};
    std::atomic<int> caught{0};  // the one signal that awaits delivery; the host blocks all others meanwhile
    siginfo_t caught_info;
    std::atomic<uint64_t> held{0};  // fault signals sent while they could not be delivered: the host never blocks them
    std::array<siginfo_t, SIGSEGV + 1> held_info;
};

struct Thread {
    ThreadContext context;
    ThreadSignals signals;
    pid_t id = 0;
    ADDRINT clear_on_exit = 0;  // the word that a joiner waits on
    ADDRINT robust_list = 0;
    bool is_vfork_child = false;
    bool has_exited = false;
    std::atomic<bool> is_quiet{true};  // it runs no analysis routine without first looking whether the run is ending
    std::array<char, 64 << 10> handler_stack;  // for the host's handler
};

// Null on a host thread that runs none. Read in the host's signal handler, hence the fixed offset.
extern __thread Thread* current_thread __attribute__((tls_model("initial-exec")));
// Those of this process that have not exited. Guarded by the client lock.
extern std::set<Thread*> live_threads;

// Makes thread the one that the calling host thread runs.
void makeCurrent(Thread* thread);
// Runs the current thread until it exits.
void runThread();

}  // namespace kit

#endif
