// The signal calls, as adapters over kit/process/signals.h.
#include "kit/syscalls/signals.h"
#include "kit/process/signals.h"

#include <limits>

namespace kit::syscalls {
namespace {

// Adapts the program's signal calls, old and new, to the functions that manage the program's
// signal state. The newer forms check the mask's size and use 64-bit masks; the old ones take 32
// bits and a differently ordered action, and are widened before they share the same path. Calls
// that set and report go through exchange, whose callback gets a null pointer when nothing is to
// be set. Both suspend calls end in suspendUnder.
struct OldSignalAction {
    ADDRINT handler;
    uint32_t mask, flags;
    ADDRINT restorer;
};

// Signals beyond the width of Mask stay as they are.
template <typename Mask> long exchangeMask(int how, ADDRINT wanted_address, ADDRINT old_address)
{
    return exchange<Mask>(wanted_address, old_address, [how](const Mask* wanted, Mask* old) -> long {
        // Read once, before any change, because it is both the old mask to report and the base of
        // the new one.
        uint64_t current = signalMask();
        *old = Mask(current);
        if (!wanted)
            return 0;
        switch (how) {
        case SIG_BLOCK: return changeSignalMask(current | *wanted);
        case SIG_UNBLOCK: return changeSignalMask(current & ~uint64_t(*wanted));
        // Only the bits that Mask can express are replaced. With a 32-bit mask, current
        // 0x500000003 and wanted 0x8 give 0x500000008; with a 64-bit one everything is replaced.
        case SIG_SETMASK: return changeSignalMask((current & ~uint64_t(std::numeric_limits<Mask>::max())) | *wanted);
        default: return -EINVAL;
        }
    });
}

// The mask is a host value, so withSignalMask supplies a host pointer for the kernel to read.
long suspendUnder(uint64_t mask)
{
    return withSignalMask(
        mask, [](const uint64_t* host_mask) { return forward(SYS_rt_sigsuspend, host_mask, signal_mask_size); });
}

}  // namespace

long readSignalMask(ADDRINT address, uint32_t size, uint64_t* mask)
{
    if (size != signal_mask_size)
        return -EINVAL;
    return readGuest(address, mask) ? 0 : -EFAULT;
}

long setAction(int number, ADDRINT wanted, ADDRINT old, uint32_t mask_size)
{
    if (mask_size != signal_mask_size)
        return -EINVAL;
    return exchange<SignalAction>(wanted, old, [number](const SignalAction* action, SignalAction* previous) {
        return changeSignalAction(number, action, previous);
    });
}

long setOldAction(int number, ADDRINT wanted, ADDRINT old)
{
    return exchange<OldSignalAction>(wanted, old, [number](const OldSignalAction* action, OldSignalAction* previous) {
        SignalAction after{}, before{};
        // The fields are reordered, as the old layout has the mask second. Its 32 bits widen with
        // zeros, so the handler's mask holds none of the higher signals.
        if (action)
            after = {action->handler, action->flags, action->restorer, action->mask};
        long result = changeSignalAction(number, action ? &after : nullptr, &before);
        *previous = {before.handler, uint32_t(before.mask), before.flags, before.restorer};
        return result;
    });
}

long setHandler(int number, ADDRINT handler)
{
    // The classic signal call: the handler is reset after one delivery and its signal is not
    // blocked while it runs.
    SignalAction wanted{handler, SA_RESETHAND | SA_NODEFER, 0, 0}, old{};
    long result = changeSignalAction(number, &wanted, &old);
    return result < 0 ? result : long(old.handler);
}

long setAlternateStack(ADDRINT wanted, ADDRINT old) { return exchange<SignalStack>(wanted, old, changeSignalStack); }

long setMask(int how, ADDRINT wanted, ADDRINT old, uint32_t mask_size)
{
    return mask_size == signal_mask_size ? exchangeMask<uint64_t>(how, wanted, old) : -EINVAL;
}

long setOldMask(int how, ADDRINT wanted, ADDRINT old) { return exchangeMask<uint32_t>(how, wanted, old); }

long readPending(ADDRINT mask, uint32_t mask_size)
{
    // A smaller size is allowed, unlike in the other calls. On a little-endian machine the first
    // mask_size bytes hold the lowest signals, so readOldPending gets the first 32 by asking for 4
    // bytes.
    if (mask_size > signal_mask_size)
        return -EINVAL;
    uint64_t pending = pendingSignals();
    return writeGuest(mask, &pending, mask_size) ? 0 : -EFAULT;
}

long readOldPending(ADDRINT mask) { return readPending(mask, sizeof(uint32_t)); }

long suspend(ADDRINT mask, uint32_t mask_size)
{
    uint64_t signals;
    long error = readSignalMask(mask, mask_size, &signals);
    return error ? error : suspendUnder(signals);
}

// The mask arrives by value in the third argument, and the first two are ignored. Widening leaves
// signals 33 to 64 unblocked during the wait.
long suspendWithOldMask(int, int, uint32_t mask) { return suspendUnder(mask); }

long returnFromHandler() { return returnFromSignal(false); }
long returnFromInfoHandler() { return returnFromSignal(true); }

}  // namespace kit::syscalls
