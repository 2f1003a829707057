// The memory calls whose arguments differ from those of kit/process/address_space.h.
#include "kit/syscalls/memory.h"
#include "kit/process/address_space.h"

#include <sys/mman.h>

namespace kit::syscalls {

long mapMemoryAtPage(ADDRINT address, uint32_t size, int protection, int flags, int fd, uint32_t page)
{
    return mapMemory(address, size, protection, flags, fd, uint64_t(page) * page_size);
}

long mapMemoryIndirectly(ADDRINT arguments)
{
    std::array<uint32_t, max_arguments> words;
    if (!readGuest(arguments, &words))
        return -EFAULT;
    auto [address, size, protection, flags, fd, offset] = words;
    return offset % page_size ? -EINVAL : mapMemory(address, size, protection, flags, fd, offset);
}

// The call covers the kit's vast reservations too. MCL_ONFAULT keeps them from being filled, and MCL_CURRENT makes
// the call fail now if the limit on locked memory would make the kit's own mappings fail later.
long lockAllMemory(int flags)
{
    if (!(flags & (MCL_CURRENT | MCL_FUTURE)))
        return -EINVAL;
    return hostCall(SYS_mlockall, flags | MCL_CURRENT | MCL_ONFAULT);
}

}  // namespace kit::syscalls
