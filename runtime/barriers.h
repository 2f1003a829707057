// Barrier records: one vector clock per barrier that gathers every arrival since its initialisation,
// so that each departure is ordered after everything the participants did before arriving.
#ifndef RUNTIME_BARRIERS_H
#define RUNTIME_BARRIERS_H

#include "kit/kit.h"
#include "runtime/vector_clock.h"

#include <pthread.h>
#include <unordered_map>

struct BR_STATE {
    uint32_t vc[MAX_THREADS];  // CLOCK_INIT in every entry at (re)initialisation, then raised by arrivals
};

// Barrier address -> its record, owned by the map; records are never dropped (destroys are not seen).
extern std::unordered_map<pthread_barrier_t*, BR_STATE*> gl_barrier_map;
// Guards gl_barrier_map and every record's vc, for all barriers. Held only inside one routine.
extern PIN_LOCK barrier_lock;

// After pthread_barrier_init, whatever it returned: makes the record or resets it. tid is not used.
void onBarrierInit(THREADID tid, pthread_barrier_t* barrier);
// Before pthread_barrier_wait: the arrival joins the thread's vector into the barrier's.
void onPreBarrier(THREADID tid, pthread_barrier_t* barrier);
// After pthread_barrier_wait: the departure joins the barrier's vector into the thread's, then
// advances the thread's clock by one.
void onPostBarrier(THREADID tid, pthread_barrier_t* barrier);

#endif
