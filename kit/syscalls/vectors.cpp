// The calls that take an array of iovec.
#include "kit/syscalls/vectors.h"

namespace kit::syscalls {

IoVectors::IoVectors(ADDRINT address, uint32_t count)
{
    struct GuestVector {
        ADDRINT base;
        int32_t length;  // signed, so that the kernel refuses 2 GiB and more as it does for a 32-bit process
    } guest[UIO_MAXIOV];
    if (count > UIO_MAXIOV || !readGuest(address, guest, count * sizeof(GuestVector)))
        return;
    vectors_.resize(count);
    std::transform(guest, guest + count, vectors_.begin(), [](GuestVector vector) {
        return iovec{guestPointer(vector.base), size_t(vector.length)};
    });
}

long spliceVectors(int fd, ADDRINT vectors, uint32_t count, uint32_t flags)
{
    return forward(SYS_vmsplice, fd, IoVectors(vectors, count), count, flags);
}

}  // namespace kit::syscalls
