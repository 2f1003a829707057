// Clocks and timers.
#include "kit/syscalls/time.h"

namespace kit::syscalls {

sigevent SignalEvent::toHost() const
{
    sigevent event{};
    event.sigev_value.sival_ptr = guestPointer(value);
    event.sigev_signo = signal;
    event.sigev_notify = notify;
    event._sigev_un._tid = thread;
    return event;
}

long readTimeOfDay(Out<Narrow<timeval>> time, ADDRINT zone)
{
    // Without a zone the C library answers and finish stores the converted time. A zone goes to
    // the kernel's call, because the library is given no place for one here.
    return zone ? forward(SYS_gettimeofday, time, zone) : time.finish(gettimeofday(&time.value, nullptr));
}

long readSeconds(Out<Narrow<time_t>> seconds) { return seconds.finish(std::time(&seconds.value)); }

}  // namespace kit::syscalls
