// Clocks and timers. Most calls that take a time exist twice, for Time32 and for Time64.
#ifndef KIT_SYSCALLS_TIME_H
#define KIT_SYSCALLS_TIME_H

#include "kit/syscalls/arguments.h"

#include <csignal>
#include <ctime>
#include <sys/time.h>

namespace kit::syscalls {

using Time32 = Narrow<timespec>;

struct Time64 {
    using Host = timespec;
    int64_t seconds;
    uint32_t nanoseconds;
    uint32_t padding;  // the program may leave anything here

    Host toHost() const { return {seconds, nanoseconds}; }
    static Time64 from(const Host& time) { return {time.tv_sec, uint32_t(time.tv_nsec), 0}; }
};

// A timer's interval and value, or a file's two times.
template <typename Time> struct Pair {
    using Host = std::array<typename Time::Host, 2>;
    Time first, second;

    Host toHost() const { return {first.toHost(), second.toHost()}; }
    static Pair from(const Host& times) { return {Time::from(times[0]), Time::from(times[1])}; }
};

// What is left of a sleep: written only when a signal cuts it short.
template <typename Time> struct Remainder : Twin<Time> {
    using Twin<Time>::Twin;
    long finish(long result) const { return result == -EINTR ? this->save(result) : result; }
};

// A timeout that the call counts down. Like the kernel, the kit does not mind if it is read-only.
template <typename Time> struct Countdown : In<Time> {
    using In<Time>::In;
    long finish(long result) const
    {
        this->save(result);
        return result;
    }
};

// sigevent.
struct SignalEvent {
    using Host = sigevent;
    uint32_t value;
    int32_t signal, notify, thread, unused[12];

    Host toHost() const;
};
static_assert(sizeof(SignalEvent) == 64);

// These three ask the host's C library, which seldom needs to enter the kernel for them.
template <typename Time> long readClock(int clock, ADDRINT time)
{
    timespec now;
    return clock_gettime(clock, &now) == 0 ? store(time, Time::from(now)) : -errno;
}
long readTimeOfDay(Out<Narrow<timeval>> time, ADDRINT zone);
long readSeconds(Out<Narrow<time_t>> seconds);

template <typename Time> long sleepOnClock(int clock, int flags, In<Time> time, ADDRINT remainder)
{
    return forward(SYS_clock_nanosleep, clock, flags, time, Remainder<Time>(flags & TIMER_ABSTIME ? 0 : remainder));
}

}  // namespace kit::syscalls

#endif
