// Per-thread records, the thread hand-over at pthread_create and the join at pthread_join.
// Thread records are built once and never freed, so pointers to them stay valid for the whole run.
#ifndef RUNTIME_THREAD_STATE_H
#define RUNTIME_THREAD_STATE_H

#include "kit/kit.h"
#include "runtime/allocation.h"
#include "runtime/read_vector.h"
#include "runtime/vector_clock.h"
#include "sampling/rtn_pair_map.h"

#include <atomic>
#include <cstdint>
#include <unordered_map>

// Written all the time by its own thread, so it shares no cache line. What every access needs comes first.
struct alignas(kit::CACHE_LINE_SIZE) TH_STATE {
    uint32_t tid;                   // the thread's number, below MAX_THREADS
    uint32_t epoch;                 // always equal to vc[tid]
    uint32_t stack_top;             // stack pointer at the thread's start: upper bound of the stack filter
    bool sampling;                  // memory accesses are analysed while set
    uint64_t accesses[2];           // shouldSample calls on this thread, by the value of sampling that they found
    uint32_t vc[MAX_THREADS];       // written only by the thread itself (but see the hand-over)
    TH_STATE* joining;              // the target of the join under way, or null
    RTN_PAIR_MAP rtn_rel;           // the previous run's pairs, extended by the sampler
    RTN_PAIR_MAP rtn_res;           // this run's pair values
    READ_VECTOR_POOL read_vectors;  // for the cells whose reads this thread makes shared
    ARENA cells;                    // for the cells that it creates
    uint32_t cells_created;         // its share of memLocationsNO
};

extern std::atomic<uint32_t> thread_number;                   // threads started, the main thread included
extern TH_STATE* rc_thread_data;                              // the main thread's record from rd_init on
extern std::unordered_map<ADDRINT, TH_STATE*> gl_thread_map;  // created thread's handle -> record
extern PIN_LOCK gl_thread_create_lock;                        // one creation at a time; guards gl_thread_map
extern PIN_MUTEX gl_thread_begin_lock;                        // guards gl_parent, gl_child and the hand-over
extern PIN_SEMAPHORE gl_wait_thread_begin;                    // set by a new thread once it has handed over
extern int32_t gl_parent;                                     // creator awaiting its new thread, or -1
extern int32_t gl_child;                                      // handed-over thread not yet mapped, or -1

// The per-thread storage: the record of thread t, or null before it starts. Written once per thread.
extern std::atomic<TH_STATE*> thread_storage[MAX_THREADS];

inline TH_STATE* threadRecord(THREADID t) { return thread_storage[t].load(std::memory_order_relaxed); }

// Threads started so far, capped at the size of the per-thread tables: a thread numbered beyond it stops the process
// in onPthreadStart, but may already have been counted.
inline uint32_t startedThreads() { return std::min(thread_number.load(std::memory_order_relaxed), MAX_THREADS); }

void rd_init();
void onPthreadStart(THREADID t, CONTEXT* context, INT32 flags, void* value);
void onPrePthreadCreate(THREADID p);
// result is pthread_create's return value; a failed creation maps nothing and ends the creation.
void onPostPthreadCreate(THREADID p, ADDRINT* out, INT32 result);
// Notes the join's target while the handle is still its own: by the time pthread_join returns, another thread's
// creation may have reused the handle. An unknown handle is the main thread's.
void onPrePthreadJoin(THREADID t, ADDRINT handle);
// result is pthread_join's return value; a failed join is ignored. Looks the handle up if no target was noted.
void onPthreadJoin(THREADID t, ADDRINT handle, INT32 result);

#endif
