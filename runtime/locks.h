// Lock records: one vector clock per lock object, known by its address whatever its kind, carrying
// order from every release to every later acquire; a condition wait is a release and an acquire of its mutex.
#ifndef RUNTIME_LOCKS_H
#define RUNTIME_LOCKS_H

#include "kit/kit.h"
#include "runtime/vector_clock.h"

#include <cstdint>
#include <pthread.h>
#include <unordered_map>

struct LK_STATE {
    uint32_t vc[MAX_THREADS];  // join of every release since the record was made; all 0 when made
};

// Lock object's address -> its record, owned by the map; an entry lives from the first acquire or
// release that finds none to the lock's destroy.
extern std::unordered_map<uint32_t, LK_STATE*> gl_lock_map;
// Guards gl_lock_map and every record's vc. Held only inside one routine, with no other lock taken.
extern PIN_LOCK gl_lock_map_lock;

// Every lock kind (mutex, spin lock, read-write lock) is passed as a pthread_mutex_t*.
// After a lock routine returns result: an acquire when result is 0, nothing otherwise.
void onLock(THREADID tid, pthread_mutex_t* lock, INT32 result);
// Before an unlock: a release.
void onUnlock(THREADID tid, pthread_mutex_t* lock);
// Before a condition wait: a release of its mutex.
void onPreWait(THREADID tid, pthread_mutex_t* mutex);
// After a condition wait returns result: an acquire of its mutex when result is 0 or ETIMEDOUT (a wait that
// timed out holds the mutex again too), nothing otherwise.
void onPostWait(THREADID tid, pthread_mutex_t* mutex, INT32 result);
// After a destroy, whatever it returned: drops the lock's record.
void onLockDestroy(THREADID tid, pthread_mutex_t* lock);

#endif
