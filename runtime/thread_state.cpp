// Per-thread records, the thread hand-over at pthread_create and the join at pthread_join.
// Creations are rare: they are serialised by gl_thread_create_lock, and the hand-over lock covers
// only a join and a few stores; everything that allocates happens before it is taken.
#include "runtime/thread_state.h"

#include "runtime/fatal.h"
#include "sampling/workspace.h"

#include <new>
#include <utility>

std::atomic<uint32_t> thread_number;
TH_STATE* rc_thread_data;
std::unordered_map<ADDRINT, TH_STATE*> gl_thread_map;
PIN_LOCK gl_thread_create_lock;
PIN_MUTEX gl_thread_begin_lock;
PIN_SEMAPHORE gl_wait_thread_begin;
int32_t gl_parent = -1;
int32_t gl_child = -1;
std::atomic<TH_STATE*> thread_storage[MAX_THREADS];

uint32_t advanceClock(uint32_t* vc, uint32_t tid)
{
    if ((vc[tid] & CLOCK_MASK) == CLOCK_MASK)
        fatal("[Error: the clock of thread %u reached its limit of %u events; "
              "run a shorter part of the program under the detector.]\n",
              tid, CLOCK_MASK);
    return ++vc[tid];
}

namespace {

TH_STATE* newRecord(uint32_t tid)
{
    TH_STATE* record = new TH_STATE();
    record->tid = tid;
    record->sampling = true;
    record->rtn_rel = RTN_Rel;
    return record;
}

// The main thread is the only one that no creation has entered in the map.
TH_STATE* recordOfHandle(ADDRINT handle)
{
    PIN_GetLock(&gl_thread_create_lock, 1);
    auto entry = gl_thread_map.find(handle);
    TH_STATE* record = entry == gl_thread_map.end() ? rc_thread_data : entry->second;
    PIN_ReleaseLock(&gl_thread_create_lock);
    return record;
}

}  // namespace

void rd_init()
{
    std::set_new_handler(outOfMemory);

    TH_STATE* main_thread = newRecord(0);
    for (uint32_t i = 0; i < MAX_THREADS; ++i)
        main_thread->vc[i] = makeEpoch(i, CLOCK_INIT);
    main_thread->vc[0] = CLOCK_INIT + 1;
    main_thread->epoch = main_thread->vc[0];
    rc_thread_data = main_thread;

    PIN_MutexInit(&gl_thread_begin_lock);
    PIN_SemaphoreInit(&gl_wait_thread_begin);
}

void onPthreadStart(THREADID t, CONTEXT* context, INT32, void*)
{
    thread_number.fetch_add(1, std::memory_order_relaxed);
    if (t >= MAX_THREADS)
        fatal("[Error: thread number %u is past the limit of %u threads; "
              "run the program with at most %u threads.]\n",
              t, MAX_THREADS, MAX_THREADS);

    uint32_t stack_top = PIN_GetContextReg(context, REG_STACK_PTR);
    if (t == 0) {
        rc_thread_data->stack_top = stack_top;
        thread_storage[0].store(rc_thread_data, std::memory_order_relaxed);
        return;
    }

    TH_STATE* record = newRecord(t);
    record->stack_top = stack_top;

    PIN_MutexLock(&gl_thread_begin_lock);
    if (gl_parent == -1)
        fatal("[Error: parent ID is missing.]\n");
    TH_STATE* parent = threadRecord(gl_parent);
    max_vector_clock(parent->vc, record->vc);
    record->epoch = advanceClock(record->vc, t);
    parent->epoch = advanceClock(parent->vc, parent->tid);
    thread_storage[t].store(record, std::memory_order_relaxed);
    if (gl_child != -1)
        fatal("[Error: child ID is not set.]\n");
    gl_child = static_cast<int32_t>(t);
    gl_parent = -1;
    PIN_SemaphoreSet(&gl_wait_thread_begin);
    PIN_MutexUnlock(&gl_thread_begin_lock);
}

void onPrePthreadCreate(THREADID p)
{
    PIN_GetLock(&gl_thread_create_lock, 1);
    PIN_MutexLock(&gl_thread_begin_lock);
    gl_parent = static_cast<int32_t>(p);
    PIN_MutexUnlock(&gl_thread_begin_lock);
}

void onPostPthreadCreate(THREADID, ADDRINT* out, INT32 result)
{
    if (result != 0) {
        // End the creation so that later creations and joins go on. A thread may have handed over all the same: the
        // library starts it first and ends it when the kernel refuses its priority or affinity.
        PIN_MutexLock(&gl_thread_begin_lock);
        gl_parent = -1;
        gl_child = -1;
        PIN_SemaphoreClear(&gl_wait_thread_begin);
        PIN_MutexUnlock(&gl_thread_begin_lock);
        PIN_ReleaseLock(&gl_thread_create_lock);
        return;
    }
    // The new thread may be running already, and a detached one may have unmapped the place of its handle.
    ADDRINT handle;
    bool handle_known = PIN_SafeCopy(&handle, out, sizeof handle) == sizeof handle;

    PIN_MutexLock(&gl_thread_begin_lock);
    while (gl_parent != -1) {
        PIN_MutexUnlock(&gl_thread_begin_lock);
        PIN_SemaphoreWait(&gl_wait_thread_begin);
        PIN_MutexLock(&gl_thread_begin_lock);
    }
    PIN_SemaphoreClear(&gl_wait_thread_begin);
    if (gl_child == -1)
        fatal("[Error: child ID is missing.]\n");
    int32_t child = gl_child;
    gl_child = -1;
    PIN_MutexUnlock(&gl_thread_begin_lock);

    if (handle_known)
        gl_thread_map[handle] = threadRecord(child);
    PIN_ReleaseLock(&gl_thread_create_lock);
}

void onPrePthreadJoin(THREADID t, ADDRINT handle) { threadRecord(t)->joining = recordOfHandle(handle); }

void onPthreadJoin(THREADID t, ADDRINT handle, INT32 result)
{
    TH_STATE* joiner = threadRecord(t);
    TH_STATE* noted = std::exchange(joiner->joining, nullptr);
    if (result != 0)
        return;
    TH_STATE* joined = noted ? noted : recordOfHandle(handle);
    if (t == 0 && joined == rc_thread_data)
        fatal("[Error ] null thread data in function rc_pthread_join.\n");

    joined->epoch = advanceClock(joined->vc, joined->tid);
    max_vector_clock(joined->vc, joiner->vc);
    joiner->epoch = joiner->vc[t];
}
