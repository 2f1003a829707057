// The two locks behind PIN_LOCK and PIN_MUTEX. Everything short of sleeping is defined here and so compiled into the
// tool: an analysis routine that calls into another library costs a save of the program's whole vector state.
#ifndef KIT_SERVICES_SYNC_H
#define KIT_SERVICES_SYNC_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kit {

constexpr size_t CACHE_LINE_SIZE = 64;

// Retries for some microseconds, about what sleeping and waking would cost. The pauses grow, so that waiters leave
// the lock's cache line to its holder.
template <typename Lock> bool acquireBySpinning(Lock& lock)
{
    constexpr int LONGEST_WAIT = 256;  // in pause instructions
    for (int wait = 1; wait <= LONGEST_WAIT; wait *= 2) {
        for (int i = 0; i < wait; ++i)
            __builtin_ia32_pause();
        if (lock.isFree() && lock.tryAcquire())
            return true;
    }
    return false;
}

// A waiter that has spun in vain sleeps on a futex until a release wakes it.
class SleepingLock {
public:
    void reset() { state_.store(FREE, std::memory_order_relaxed); }
    bool isFree() const { return state_.load(std::memory_order_relaxed) == FREE; }
    bool tryAcquire()
    {
        int32_t expected = FREE;
        return state_.compare_exchange_strong(expected, HELD, std::memory_order_acquire);
    }
    void acquire()
    {
        if (!tryAcquire() && !acquireBySpinning(*this))
            acquireBySleeping();
    }
    void release()
    {
        if (state_.exchange(FREE, std::memory_order_release) == HELD_WITH_SLEEPERS)
            wakeSleeper();
    }

private:
    enum State : int32_t { FREE, HELD, HELD_WITH_SLEEPERS };
    [[gnu::cold]] void acquireBySleeping();
    [[gnu::cold]] void wakeSleeper();

    std::atomic<int32_t> state_;
};

// A waiter that has spun in vain naps and looks again. A release has nobody to wake, so it is a plain store, which
// halves the cost of an uncontended hold.
class PollingLock {
public:
    void reset() { held_.store(false, std::memory_order_relaxed); }
    bool isFree() const { return !held_.load(std::memory_order_relaxed); }
    bool tryAcquire() { return !held_.exchange(true, std::memory_order_acquire); }
    void acquire()
    {
        if (!tryAcquire() && !acquireBySpinning(*this))
            acquireByNapping();
    }
    void release() { held_.store(false, std::memory_order_release); }

private:
    [[gnu::cold]] void acquireByNapping();

    std::atomic<bool> held_;
};

}  // namespace kit

#endif
