// Lock acquires, releases and destroys. Every routine holds gl_lock_map_lock only for its lookup and
// one join, so threads working on different locks, or readers of one read-write lock, wait little.
#include "runtime/locks.h"

#include "runtime/thread_state.h"

#include <cerrno>
#include <cstdio>

// Passes order between threads from one holder of a lock to the next. A release joins the thread's
// clock into the lock's record and then moves the thread to a new epoch; a later acquire joins the
// record into the acquiring thread's clock. The callbacks differ only in which of these two steps
// they run and on which results.
std::unordered_map<uint32_t, LK_STATE*> gl_lock_map;
PIN_LOCK gl_lock_map_lock;

namespace {

uint32_t lockAddress(pthread_mutex_t* lock) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lock)); }

void acquire(THREADID tid, pthread_mutex_t* lock)
{
    TH_STATE* thread = threadRecord(tid);
    uint32_t address = lockAddress(lock);
    PIN_GetLock(&gl_lock_map_lock, static_cast<int32_t>(address));
    auto entry = gl_lock_map.find(address);
    if (entry == gl_lock_map.end())
        gl_lock_map.emplace(address, new LK_STATE());  // no release seen yet: nothing to learn
    else
        max_vector_clock(entry->second->vc, thread->vc);
    PIN_ReleaseLock(&gl_lock_map_lock);
    // The join writes the whole clock, own entry included, so epoch is read back from it to stay
    // equal to vc[tid].
    thread->epoch = thread->vc[tid];
}

void release(THREADID tid, pthread_mutex_t* lock)
{
    TH_STATE* thread = threadRecord(tid);
    uint32_t address = lockAddress(lock);
    PIN_GetLock(&gl_lock_map_lock, static_cast<int32_t>(address));
    LK_STATE*& record = gl_lock_map[address];
    if (!record) {
        record = new LK_STATE();
        printf("Create a new Lock shadow.\n");
    }
    max_vector_clock(thread->vc, record->vc);
    PIN_ReleaseLock(&gl_lock_map_lock);
    // The clock advances only after the join, so what the thread does next is not covered by this
    // release. A thread at clock 7 leaves 7 in the record and goes on at 8; an acquirer learns 7,
    // and a write made at 8 is still concurrent to it.
    thread->epoch = advanceClock(thread->vc, tid);
}

}  // namespace

void onLock(THREADID tid, pthread_mutex_t* lock, INT32 result)
{
    if (result == 0)
        acquire(tid, lock);
}

void onUnlock(THREADID tid, pthread_mutex_t* lock) { release(tid, lock); }

void onPreWait(THREADID tid, pthread_mutex_t* mutex) { release(tid, mutex); }

void onPostWait(THREADID tid, pthread_mutex_t* mutex, INT32 result)
{
    if (result == 0 || result == ETIMEDOUT)
        acquire(tid, mutex);
}

void onLockDestroy(THREADID, pthread_mutex_t* lock)
{
    uint32_t address = lockAddress(lock);
    PIN_GetLock(&gl_lock_map_lock, static_cast<int32_t>(address));
    auto entry = gl_lock_map.find(address);
    if (entry != gl_lock_map.end()) {
        // Done under the map lock, because acquire and release use a record only while they hold
        // it.
        delete entry->second;
        gl_lock_map.erase(entry);
    }
    PIN_ReleaseLock(&gl_lock_map_lock);
}
