// Waiting for futexes and for descriptors.
#include "kit/syscalls/waiting.h"
#include "kit/process/signals.h"
#include "kit/syscalls/signals.h"

#include <linux/futex.h>
#include <vector>

namespace kit::syscalls {
namespace {

// The kernel's default ceiling on descriptors. Programs pass select far larger counts to mean "all".
constexpr int max_descriptors = 1 << 20;

// A set of select. The kernel reads and writes 64 bits at a time, so one with an odd number of words needs a copy.
class DescriptorSet {
public:
    // The kernel gets the program's own words or, if their number is odd, copy_, which has one
    // more word, set to zero. A count of 33 needs two words and no copy; a count of 32 needs one,
    // which is copied into two.
    DescriptorSet(ADDRINT address, int count) : address_(address), host_(address)
    {
        size_t words = count > 0 ? alignUp(count, 32) / 32 : 0;
        if (!address || words % 2 == 0)
            return;
        copy_.resize(words + 1);
        // A set that cannot be read is replaced by an address that faults, so that the kernel
        // answers with EFAULT. copy_ must keep its size from here on, as host_ points into it.
        host_ = readGuest(address, copy_.data(), guestSize()) ? uintptr_t(copy_.data()) : faulting_address;
    }
    uintptr_t host() const { return host_; }
    long finish(long result) const
    {
        // Only the program's own words are written back, since what follows them in its memory is
        // not part of the set. After an error the program's set stays as it was.
        return result < 0 || copy_.empty() || writeGuest(address_, copy_.data(), guestSize()) ? result : -EFAULT;
    }

private:
    // Valid only while copy_ is not empty; otherwise the subtraction would wrap around.
    size_t guestSize() const { return (copy_.size() - 1) * sizeof(uint32_t); }

    ADDRINT address_;
    uintptr_t host_;
    std::vector<uint32_t> copy_;
};

template <typename... Rest>
long selectOnHost(long number, int count, ADDRINT read, ADDRINT write, ADDRINT except, Rest&&... rest)
{
    // This comes before the sets are built, so that a copy takes at most 128 KiB, a bit for each
    // descriptor. Negative counts pass through for the kernel to refuse.
    count = std::min(count, max_descriptors);
    return forward(number, count, DescriptorSet(read, count), DescriptorSet(write, count), DescriptorSet(except, count),
                   rest...);
}

// Runs call under the program's mask at address, if it gave one.
template <typename Call> long withOptionalMask(ADDRINT address, uint32_t size, Call call)
{
    if (!address)
        return call(nullptr);
    uint64_t mask;
    if (long error = readSignalMask(address, size, &mask))
        return error;
    return withSignalMask(mask, call);
}

}  // namespace

template <typename Time>
long useFutex(ADDRINT futex, int operation, uint32_t value, uint32_t timeout, ADDRINT other_futex, uint32_t other_value)
{
    auto call = [&](auto fourth) {
        return forward(SYS_futex, futex, operation, value, fourth, other_futex, other_value);
    };
    // The mask serves only to choose how the fourth argument is read; the call still gets
    // operation with its flags. A private wait is 128, which masks to 0, FUTEX_WAIT, so timeout is
    // the address of a time.
    switch (operation & FUTEX_CMD_MASK) {
    case FUTEX_WAIT:
    case FUTEX_WAIT_BITSET: return call(In<Time>(timeout));
    case FUTEX_LOCK_PI:
    case FUTEX_LOCK_PI2:
    case FUTEX_WAIT_REQUEUE_PI: {
        // These never give EINTR, with or without SA_RESTART.
        long result = call(In<Time>(timeout));
        return result == restart_if_allowed ? restart_always : result;
    }
    default: return call(timeout);  // a count, or unused
    }
}
// The template's body is in this file, so the instances that table.cpp uses have to be made here.
template long useFutex<Time32>(ADDRINT, int, uint32_t, uint32_t, ADDRINT, uint32_t);
template long useFutex<Time64>(ADDRINT, int, uint32_t, uint32_t, ADDRINT, uint32_t);

long selectDescriptors(int count, ADDRINT read, ADDRINT write, ADDRINT except, Countdown<Narrow<timeval>> timeout)
{
    return selectOnHost(SYS_select, count, read, write, except, timeout);
}

template <typename Time>
long selectWithMask(int count, ADDRINT read, ADDRINT write, ADDRINT except, Countdown<Time> timeout,
                    ADDRINT mask_and_size)
{
    struct {
        ADDRINT mask;
        uint32_t size;
    } guest{};
    if (mask_and_size && !readGuest(mask_and_size, &guest))
        return -EFAULT;
    return withOptionalMask(guest.mask, guest.size, [&](const uint64_t* mask) {
        // pselect6 takes the mask's address and size behind one pointer. The program's pair is two
        // 32-bit words and the host's is two of 64 bits, so it is built anew, and it lives until
        // the call returns.
        std::pair<const uint64_t*, size_t> host{mask, signal_mask_size};
        return selectOnHost(SYS_pselect6, count, read, write, except, timeout, &host);
    });
}
template long selectWithMask(int, ADDRINT, ADDRINT, ADDRINT, Countdown<Time32>, ADDRINT);
template long selectWithMask(int, ADDRINT, ADDRINT, ADDRINT, Countdown<Time64>, ADDRINT);

template <typename Time>
long pollWithMask(ADDRINT descriptors, uint32_t count, Countdown<Time> timeout, ADDRINT mask, uint32_t mask_size)
{
    // The host gets signal_mask_size and not mask_size, which describes the program's mask and is
    // used up in reading it.
    return withOptionalMask(mask, mask_size, [&](const uint64_t* host_mask) {
        return forward(SYS_ppoll, descriptors, count, timeout, host_mask, signal_mask_size);
    });
}
template long pollWithMask(ADDRINT, uint32_t, Countdown<Time32>, ADDRINT, uint32_t);
template long pollWithMask(ADDRINT, uint32_t, Countdown<Time64>, ADDRINT, uint32_t);

long waitForEvents(int fd, ADDRINT events, int count, int milliseconds, ADDRINT mask, uint32_t mask_size)
{
    return withOptionalMask(mask, mask_size, [&](const uint64_t* host_mask) {
        return forward(SYS_epoll_pwait, fd, events, count, milliseconds, host_mask, signal_mask_size);
    });
}

long waitForEventsPrecisely(int fd, ADDRINT events, int count, In<Time64> timeout, ADDRINT mask, uint32_t mask_size)
{
    return withOptionalMask(mask, mask_size, [&](const uint64_t* host_mask) {
        return forward(SYS_epoll_pwait2, fd, events, count, timeout, host_mask, signal_mask_size);
    });
}

}  // namespace kit::syscalls
