// Resource limits and the machine's statistics. The limits on address space and data would count the kit's own
// reservations, which are far larger than any 32-bit program: the kit keeps them for the program to read back, and
// does not hand them to the kernel.
#include "kit/syscalls/limits.h"
#include "kit/services/callbacks.h"
#include "kit/services/diagnostics.h"

#include <map>
#include <unistd.h>
#include <utility>

namespace kit::syscalls {
namespace {

// Converts resource limits and machine statistics between the host's 64-bit values and the
// program's 32-bit fields. The limit calls all meet in exchangeLimit, which reads the old limit
// and sets a new one if given. It serves the process's own RLIMIT_AS and RLIMIT_DATA from
// kept_limits and asks the host for the rest. Limit32 is used by the older calls alone, while
// exchangeLimit64 passes rlimit unchanged.
struct Limit32 {
    static constexpr uint32_t infinity = UINT32_MAX;
    uint32_t soft, hard;

    rlimit toHost() const { return {widen(soft), widen(hard)}; }
    static Limit32 from(const rlimit& limit) { return {narrow(limit.rlim_cur), narrow(limit.rlim_max)}; }

    // All ones means no limit and must become the host's own infinity, or it would turn into a
    // limit just under 4 GiB.
    static rlim_t widen(uint32_t value) { return value == infinity ? RLIM_INFINITY : value; }
    // Saturates: a limit of 5 GiB reads back as infinity, not as the 1 GiB that plain truncation
    // would give.
    static uint32_t narrow(rlim_t value) { return uint32_t(std::min<rlim_t>(value, infinity)); }
};

std::map<int, rlimit> kept_limits;  // by resource; under the client lock

long exchangeKeptLimit(int resource, const rlimit* wanted, rlimit* old)
{
    ClientLockScope lock;
    // Until the program first sets the limit, the host's value is the answer. Afterwards the kept
    // one hides it.
    if (auto kept = kept_limits.find(resource); kept != kept_limits.end())
        *old = kept->second;
    else
        hostCall(SYS_getrlimit, resource, old);
    if (!wanted)
        return 0;
    if (wanted->rlim_cur > wanted->rlim_max)
        return -EINVAL;
    // Applied here because the kernel never sees this limit: raising the hard limit takes
    // privilege, lowering it does not.
    if (wanted->rlim_max > old->rlim_max && geteuid() != 0)
        return -EPERM;
    static bool warned;
    // The exchange runs only when the soft limit is really lowered, so the warning appears once,
    // at the first such call. The lock guards the flag.
    if (wanted->rlim_cur < old->rlim_cur && !std::exchange(warned, true))
        warn("the program's limit on its memory is not enforced; to limit the run, use a control group");
    kept_limits[resource] = *wanted;
    return 0;
}

long exchangeLimit(int pid, int resource, const rlimit* wanted, rlimit* old)
{
    if ((resource == RLIMIT_AS || resource == RLIMIT_DATA) && (pid == 0 || pid == getpid()))
        return exchangeKeptLimit(resource, wanted, old);
    return hostCall(SYS_prlimit64, pid, resource, wanted, old);
}

}  // namespace

SystemStatistics SystemStatistics::from(const Host& statistics)
{
    SystemStatistics guest{};
    guest.uptime = statistics.uptime;
    std::copy_n(statistics.loads, std::size(guest.loads), guest.loads);
    guest.processes = statistics.procs;
    // One unit serves all amounts. With 8 GiB reported in bytes, the total does not fit 32 bits,
    // so the unit becomes a page, and with 4096-byte pages memory reads 2097152.
    guest.unit = std::max(statistics.totalram, statistics.totalswap) > UINT32_MAX ? page_size : statistics.mem_unit;
    auto inUnits = [&](uint64_t amount) { return uint32_t(amount * statistics.mem_unit / guest.unit); };
    guest.memory = inUnits(statistics.totalram);
    guest.free_memory = inUnits(statistics.freeram);
    guest.shared_memory = inUnits(statistics.sharedram);
    guest.buffer_memory = inUnits(statistics.bufferram);
    guest.swap = inUnits(statistics.totalswap);
    guest.free_swap = inUnits(statistics.freeswap);
    return guest;
}

long readLimit(int resource, ADDRINT limit)
{
    rlimit old;
    long result = exchangeLimit(0, resource, nullptr, &old);
    return result < 0 ? result : store(limit, Limit32::from(old));
}

long setLimit(int resource, ADDRINT limit)
{
    Limit32 guest;
    if (!readGuest(limit, &guest))
        return -EFAULT;
    // The old value is discarded, but exchangeKeptLimit writes it and compares against it, so it
    // needs a place.
    rlimit wanted = guest.toHost(), old;
    return exchangeLimit(0, resource, &wanted, &old);
}

long exchangeLimit64(int pid, int resource, ADDRINT wanted, ADDRINT old)
{
    return exchange<rlimit>(wanted, old, [=](const rlimit* limit, rlimit* previous) {
        return exchangeLimit(pid, resource, limit, previous);
    });
}

}  // namespace kit::syscalls
