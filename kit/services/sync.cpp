// The kit's locks, mutexes, semaphores and the recursive client lock, on Linux futexes.
// They make system calls only when a thread must block or wake another, so uncontended use stays cheap.
#include "kit/kit.h"

#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void futexWait(std::atomic<int32_t>* word, int32_t expected)
{
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<int32_t>* word, int32_t count)
{
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// A three-state futex lock: 0 free, 1 held, 2 held and somebody may sleep on it.
void acquire(std::atomic<int32_t>* state)
{
    int32_t c = 0;
    if (__builtin_expect(state->compare_exchange_strong(c, 1, std::memory_order_acquire), 1))
        return;
    if (c != 2)
        c = state->exchange(2, std::memory_order_acquire);
    while (c != 0) {
        futexWait(state, 2);
        c = state->exchange(2, std::memory_order_acquire);
    }
}

void release(std::atomic<int32_t>* state)
{
    if (state->exchange(0, std::memory_order_release) == 2)
        futexWake(state, 1);
}

pid_t currentThread()
{
    static thread_local pid_t id = static_cast<pid_t>(syscall(SYS_gettid));
    return id;
}

std::atomic<int32_t> client_lock_state;
std::atomic<pid_t> client_lock_owner;
int client_lock_depth;  // changed only by the owner

}  // namespace

void PIN_InitLock(PIN_LOCK* lock)
{
    lock->state.store(0, std::memory_order_relaxed);
    lock->owner = 0;
}

void PIN_GetLock(PIN_LOCK* lock, int32_t owner)
{
    acquire(&lock->state);
    lock->owner = owner;
}

void PIN_ReleaseLock(PIN_LOCK* lock)
{
    lock->owner = 0;
    release(&lock->state);
}

bool PIN_MutexInit(PIN_MUTEX* mutex)
{
    mutex->state.store(0, std::memory_order_relaxed);
    return true;
}

void PIN_MutexLock(PIN_MUTEX* mutex) { acquire(&mutex->state); }
void PIN_MutexUnlock(PIN_MUTEX* mutex) { release(&mutex->state); }

bool PIN_SemaphoreInit(PIN_SEMAPHORE* semaphore)
{
    semaphore->is_set.store(0, std::memory_order_relaxed);
    return true;
}

void PIN_SemaphoreSet(PIN_SEMAPHORE* semaphore)
{
    if (semaphore->is_set.exchange(1, std::memory_order_release) == 0)
        futexWake(&semaphore->is_set, INT_MAX);
}

void PIN_SemaphoreClear(PIN_SEMAPHORE* semaphore) { semaphore->is_set.store(0, std::memory_order_relaxed); }

void PIN_SemaphoreWait(PIN_SEMAPHORE* semaphore)
{
    while (semaphore->is_set.load(std::memory_order_acquire) == 0)
        futexWait(&semaphore->is_set, 0);
}

void PIN_LockClient()
{
    pid_t self = currentThread();
    if (client_lock_owner.load(std::memory_order_relaxed) == self) {
        ++client_lock_depth;
        return;
    }
    acquire(&client_lock_state);
    client_lock_owner.store(self, std::memory_order_relaxed);
    client_lock_depth = 1;
}

void PIN_UnlockClient()
{
    if (--client_lock_depth > 0)
        return;
    client_lock_owner.store(0, std::memory_order_relaxed);
    release(&client_lock_state);
}
