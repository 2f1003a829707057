// The signal calls, as adapters over kit/process/signals.h. The old forms know the first 32 signals only.
#ifndef KIT_SYSCALLS_SIGNALS_H
#define KIT_SYSCALLS_SIGNALS_H

#include "kit/process/signal_info.h"
#include "kit/process/signals.h"
#include "kit/syscalls/arguments.h"

namespace kit::syscalls {

// Declares the signal calls and defines the wait for a signal, which is a template over the two
// layouts of time. A mask has to be exactly this many bytes in the calls that go through
// readSignalMask, setAction or setMask.
constexpr uint32_t signal_mask_size = sizeof(uint64_t);

struct SignalInfo {
    using Host = siginfo_t;
    GuestSignalInfo info;

    // The qualified name is needed: a plain toHost would find this member and not the conversion
    // function.
    Host toHost() const { return kit::toHost(info); }
    static SignalInfo from(const Host& host) { return {toGuest(host)}; }
};

// Gives 0 or minus an error number.
long readSignalMask(ADDRINT address, uint32_t size, uint64_t* mask);

long setAction(int number, ADDRINT wanted, ADDRINT old, uint32_t mask_size);
long setOldAction(int number, ADDRINT wanted, ADDRINT old);
long setHandler(int number, ADDRINT handler);
long setAlternateStack(ADDRINT wanted, ADDRINT old);
long setMask(int how, ADDRINT wanted, ADDRINT old, uint32_t mask_size);
long setOldMask(int how, ADDRINT wanted, ADDRINT old);
long readPending(ADDRINT mask, uint32_t mask_size);
long readOldPending(ADDRINT mask);
long suspend(ADDRINT mask, uint32_t mask_size);
long suspendWithOldMask(int, int, uint32_t mask);
long returnFromHandler();
long returnFromInfoHandler();

template <typename Time> long waitForSignal(ADDRINT mask, Out<SignalInfo> info, In<Time> timeout, uint32_t mask_size)
{
    uint64_t wanted;
    // The mask is read even though the kernel gets its address below, because takeHeldSignal needs
    // its value.
    if (long error = readSignalMask(mask, mask_size, &wanted))
        return error;
    // Signals already held by the kit come first, as the kernel no longer has them pending and
    // could wait in vain. A number other than zero ends the call at once, with the details written
    // through info.
    if (int number = takeHeldSignal(wanted, &info.value))
        return info.finish(number);
    return forward(SYS_rt_sigtimedwait, mask, info, timeout, mask_size);
}

}  // namespace kit::syscalls

#endif
