// The hook table. A release is recorded at the routine's entry and an acquire at its return, so that the runtime sees
// the events of one lock in the order in which the lock was really held.
#include "instrumentation/thread_hooks.h"

#include "runtime/barriers.h"
#include "runtime/locks.h"
#include "runtime/thread_state.h"

namespace {

// Numbers of the routine arguments that the hooks pass on.
constexpr UINT32 OBJECT_ARGUMENT = 0;      // the lock, the barrier, the joined handle or the place of the new handle
constexpr UINT32 WAIT_MUTEX_ARGUMENT = 1;  // a condition wait's mutex

// Inserts analysis(thread number, argument) into the open routine.
void insertCall(RTN rtn, IPOINT point, AFUNPTR analysis, UINT32 argument)
{
    RTN_InsertCall(rtn, point, analysis, IARG_THREAD_ID, IARG_FUNCARG_ENTRYPOINT_VALUE, argument, IARG_HERE, IARG_END);
}

// Inserts analysis(thread number, argument, return value) at the open routine's return.
void insertResultCall(RTN rtn, AFUNPTR analysis, UINT32 argument)
{
    RTN_InsertCall(rtn, IPOINT_AFTER, analysis, IARG_THREAD_ID, IARG_FUNCARG_ENTRYPOINT_VALUE, argument,
                   IARG_FUNCRET_EXITPOINT_VALUE, IARG_HERE, IARG_END);
}

void instrument_pthread_lock(RTN rtn) { insertResultCall(rtn, AFUNPTR(onLock), OBJECT_ARGUMENT); }

void instrument_pthread_lock_destroy(RTN rtn)
{
    insertCall(rtn, IPOINT_AFTER, AFUNPTR(onLockDestroy), OBJECT_ARGUMENT);
}

void instrument_pthread_unlock(RTN rtn) { insertCall(rtn, IPOINT_BEFORE, AFUNPTR(onUnlock), OBJECT_ARGUMENT); }

void instrument_pthread_wait(RTN rtn)
{
    insertCall(rtn, IPOINT_BEFORE, AFUNPTR(onPreWait), WAIT_MUTEX_ARGUMENT);
    insertResultCall(rtn, AFUNPTR(onPostWait), WAIT_MUTEX_ARGUMENT);
}

struct HOOK {
    const char* name;
    void (*instrument)(RTN rtn);  // inserts the calls into the open routine
};

constexpr HOOK LOCK_HOOKS[] = {
    {"pthread_mutex_lock", instrument_pthread_lock},
    {"pthread_mutex_trylock", instrument_pthread_lock},
    {"pthread_spin_lock", instrument_pthread_lock},
    {"pthread_spin_trylock", instrument_pthread_lock},
    {"pthread_rwlock_wrlock", instrument_pthread_lock},
    {"pthread_rwlock_rdlock", instrument_pthread_lock},
    {"pthread_rwlock_trywrlock", instrument_pthread_lock},
    {"pthread_rwlock_tryrdlock", instrument_pthread_lock},
    {"pthread_mutex_timedlock", instrument_pthread_lock},
    {"pthread_mutex_destroy", instrument_pthread_lock_destroy},
    {"pthread_spin_destroy", instrument_pthread_lock_destroy},
    {"pthread_rwlock_destroy", instrument_pthread_lock_destroy},
    {"pthread_mutex_unlock", instrument_pthread_unlock},
    {"pthread_spin_unlock", instrument_pthread_unlock},
    {"pthread_rwlock_unlock", instrument_pthread_unlock},
    {"pthread_cond_wait", instrument_pthread_wait},
    {"pthread_cond_timedwait", instrument_pthread_wait},
};

void hookRoutine(IMG img, const char* name, void (*instrument)(RTN rtn))
{
    RTN rtn = RTN_FindByName(img, name);
    if (!RTN_Valid(rtn))
        return;
    RTN_Open(rtn);
    instrument(rtn);
    RTN_Close(rtn);
}

void instrument_pthread_barrier(IMG img)
{
    hookRoutine(img, "pthread_barrier_init",
                [](RTN rtn) { insertCall(rtn, IPOINT_AFTER, AFUNPTR(onBarrierInit), OBJECT_ARGUMENT); });
    hookRoutine(img, "pthread_barrier_wait", [](RTN rtn) {
        insertCall(rtn, IPOINT_BEFORE, AFUNPTR(onPreBarrier), OBJECT_ARGUMENT);
        insertCall(rtn, IPOINT_AFTER, AFUNPTR(onPostBarrier), OBJECT_ARGUMENT);
    });
}

void instrument_pthread_create_join(IMG img)
{
    hookRoutine(img, "pthread_join", [](RTN rtn) {
        insertCall(rtn, IPOINT_BEFORE, AFUNPTR(onPrePthreadJoin), OBJECT_ARGUMENT);
        insertResultCall(rtn, AFUNPTR(onPthreadJoin), OBJECT_ARGUMENT);
    });
    hookRoutine(img, "pthread_create", [](RTN rtn) {
        RTN_InsertCall(rtn, IPOINT_BEFORE, AFUNPTR(onPrePthreadCreate), IARG_THREAD_ID, IARG_HERE, IARG_END);
        insertResultCall(rtn, AFUNPTR(onPostPthreadCreate), OBJECT_ARGUMENT);
    });
}

}  // namespace

void instrumentPthreadLib(IMG img)
{
    for (const HOOK& hook : LOCK_HOOKS)
        hookRoutine(img, hook.name, hook.instrument);
    instrument_pthread_barrier(img);
    instrument_pthread_create_join(img);
}
