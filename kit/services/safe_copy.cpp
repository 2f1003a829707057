// PIN_SafeCopy: reads memory through the kernel (process_vm_readv on the own process), which
// reports an unmapped page as a short count instead of a fault.
#include "kit/kit.h"
#include "kit/services/diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

namespace {
const uintptr_t page_size = 0x1000;
}

// The kernel never splits one remote iovec, so each page gets its own: the copy then stops
// exactly at the first unreadable page.
size_t PIN_SafeCopy(void* dst, const void* src, size_t size)
{
    const size_t pages_per_call = 64;
    size_t copied = 0;
    while (copied < size) {
        iovec remote[pages_per_call];
        size_t count = 0, requested = 0;
        uintptr_t from = reinterpret_cast<uintptr_t>(src) + copied;
        while (count < pages_per_call && copied + requested < size) {
            size_t chunk = std::min(size - copied - requested, page_size - (from + requested) % page_size);
            remote[count++] = iovec{reinterpret_cast<void*>(from + requested), chunk};
            requested += chunk;
        }
        iovec local{static_cast<char*>(dst) + copied, requested};
        ssize_t done = process_vm_readv(getpid(), &local, 1, remote, count, 0);
        if (done < 0 && errno != EFAULT)
            kit::fatal(std::string("PIN_SafeCopy cannot read memory: process_vm_readv failed: ") +
                       std::strerror(errno) + "; the kit needs it (check seccomp and ptrace limits)");
        if (done <= 0)
            break;
        copied += size_t(done);
        if (size_t(done) < requested)
            break;
    }
    return copied;
}
