// The parts of the kit's locks that enter the kernel, its semaphores, and the recursive client lock.
#include "kit/services/sync.h"

#include "kit/kit.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Waits for locks that spinning did not win, and for semaphores. Futex waiters pass the value they
// saw, and the kernel sleeps only if the word still holds it, so a change just before the sleep is
// not missed. The client lock adds a depth per thread, so only the outermost lock and unlock touch
// the lock itself.
constexpr std::chrono::microseconds SHORTEST_NAP{10}, LONGEST_NAP{1000};

kit::SleepingLock client_lock;
thread_local int client_lock_depth;  // how often this thread holds it; unlike a kernel tid, it stays right in a child

void futexWait(std::atomic<int32_t>* word, int32_t expected)
{
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<int32_t>* word, int32_t count)
{
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace

namespace kit {

// Marks sleepers even when it wins the lock, because others may still be asleep; with plain HELD,
// release would wake none of them.
void SleepingLock::acquireBySleeping()
{
    while (state_.exchange(HELD_WITH_SLEEPERS, std::memory_order_acquire) != FREE)
        futexWait(&state_, HELD_WITH_SLEEPERS);
}

void SleepingLock::wakeSleeper() { futexWake(&state_, 1); }

void PollingLock::acquireByNapping()
{
    // Spins before each nap; naps last 10, 20, 40 and so on to 640 microseconds, then 1000.
    for (auto nap = SHORTEST_NAP; !acquireBySpinning(*this); nap = std::min(2 * nap, LONGEST_NAP))
        std::this_thread::sleep_for(nap);
}

}  // namespace kit

bool PIN_SemaphoreInit(PIN_SEMAPHORE* semaphore)
{
    semaphore->is_set.store(0, std::memory_order_relaxed);
    return true;
}

// Only the change from 0 to 1 wakes, and it wakes all waiters.
void PIN_SemaphoreSet(PIN_SEMAPHORE* semaphore)
{
    if (semaphore->is_set.exchange(1, std::memory_order_release) == 0)
        futexWake(&semaphore->is_set, INT_MAX);
}

void PIN_SemaphoreClear(PIN_SEMAPHORE* semaphore) { semaphore->is_set.store(0, std::memory_order_relaxed); }

void PIN_SemaphoreWait(PIN_SEMAPHORE* semaphore)
{
    // A futex wait can also return early, for instance on a signal, so the word decides.
    while (semaphore->is_set.load(std::memory_order_acquire) == 0)
        futexWait(&semaphore->is_set, 0);
}

void PIN_LockClient()
{
    if (client_lock_depth++ == 0)
        client_lock.acquire();
}

void PIN_UnlockClient()
{
    if (--client_lock_depth == 0)
        client_lock.release();
}
