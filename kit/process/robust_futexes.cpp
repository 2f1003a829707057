// The list is the program's and may be corrupt, so every step is checked and their number is bounded.
#include "kit/process/robust_futexes.h"

#include "kit/process/host_call.h"
#include "kit/process/lifecycle.h"
#include "kit/services/safe_copy.h"

#include <linux/futex.h>
#include <sys/syscall.h>

namespace kit {

namespace {

constexpr ADDRINT inherits_priority = 1;  // in a link of the list: the kernel wakes that mutex's waiters itself

struct ListHead {
    ADDRINT first;
    int32_t futex_offset;  // from an entry to its futex word
    ADDRINT pending;       // the entry that is being added or removed
};

void release(ADDRINT link, int32_t futex_offset, pid_t owner)
{
    const ADDRINT address = (link & ~inherits_priority) + futex_offset;
    uint32_t value;
    if (address % sizeof value != 0 || !readGuest(address, &value) || pid_t(value & FUTEX_TID_MASK) != owner)
        return;
    while (!guestPointer<std::atomic<uint32_t>>(address)->compare_exchange_weak(value, (value & FUTEX_WAITERS) |
                                                                                           FUTEX_OWNER_DIED)) {
    }
    if (!(link & inherits_priority))
        hostCall(SYS_futex, address, FUTEX_WAKE, 1);
}

}  // namespace

long setRobustList(ADDRINT head, uint32_t size)
{
    if (size != sizeof(ListHead))
        return -EINVAL;
    current_thread->robust_list = head;
    return 0;
}

void releaseRobustFutexes(const Thread& thread)
{
    ListHead head;
    if (!thread.robust_list || !readGuest(thread.robust_list, &head))
        return;
    ADDRINT link = head.first, next;
    for (int count = 0;
         count < ROBUST_LIST_LIMIT && link != thread.robust_list && readGuest(link & ~inherits_priority, &next);
         ++count)
        release(std::exchange(link, next), head.futex_offset, thread.id);
    if (head.pending)
        release(head.pending, head.futex_offset, thread.id);
}

}  // namespace kit
