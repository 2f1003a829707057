// Waiting for futexes and for descriptors.
#ifndef KIT_SYSCALLS_WAITING_H
#define KIT_SYSCALLS_WAITING_H

#include "kit/syscalls/arguments.h"
#include "kit/syscalls/time.h"

namespace kit::syscalls {

// The templates exist for Time32 and Time64.
template <typename Time>
long useFutex(ADDRINT futex, int operation, uint32_t value, uint32_t timeout, ADDRINT other_futex,
              uint32_t other_value);

// The sets are input and output: on success they hold the descriptors that are ready. The time
// left is stored in timeout.
long selectDescriptors(int count, ADDRINT read, ADDRINT write, ADDRINT except, Countdown<Narrow<timeval>> timeout);
// mask_and_size is the address of two words, the mask's address and its size; null means that
// there is no mask.
template <typename Time>
long selectWithMask(int count, ADDRINT read, ADDRINT write, ADDRINT except, Countdown<Time> timeout,
                    ADDRINT mask_and_size);
template <typename Time>
long pollWithMask(ADDRINT descriptors, uint32_t count, Countdown<Time> timeout, ADDRINT mask, uint32_t mask_size);

long waitForEvents(int fd, ADDRINT events, int count, int milliseconds, ADDRINT mask, uint32_t mask_size);
// The timeout is an In and not a Countdown, because epoll_pwait2 does not report the time left.
long waitForEventsPrecisely(int fd, ADDRINT events, int count, In<Time64> timeout, ADDRINT mask, uint32_t mask_size);

}  // namespace kit::syscalls

#endif
