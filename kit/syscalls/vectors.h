// The calls that take an array of iovec.
#ifndef KIT_SYSCALLS_VECTORS_H
#define KIT_SYSCALLS_VECTORS_H

#include "kit/syscalls/arguments.h"

#include <sys/uio.h>
#include <vector>

namespace kit::syscalls {

// An array of iovec. One that is too long is not read: the kernel refuses it by its count.
class IoVectors {
public:
    IoVectors(ADDRINT address, uint32_t count);
    iovec* host() { return vectors_.empty() ? reinterpret_cast<iovec*>(faulting_address) : vectors_.data(); }
    long finish(long result) const { return result; }

private:
    std::vector<iovec> vectors_;
};

// readv, preadv, preadv2 and their writing twins: each takes a longer prefix of these parameters.
template <long number> long transferVectors(int fd, ADDRINT vectors, uint32_t count, int64_t offset, int flags)
{
    return forward(number, fd, IoVectors(vectors, count), count, offset, 0, flags);
}

// process_vm_readv and process_vm_writev.
template <long number>
long transferBetweenProcesses(int pid, ADDRINT local, uint32_t local_count, ADDRINT remote, uint32_t remote_count,
                              uint32_t flags)
{
    return forward(number, pid, IoVectors(local, local_count), local_count, IoVectors(remote, remote_count),
                   remote_count, flags);
}

long spliceVectors(int fd, ADDRINT vectors, uint32_t count, uint32_t flags);

}  // namespace kit::syscalls

#endif
