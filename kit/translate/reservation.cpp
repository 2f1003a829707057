// Large, sparse mappings: the kit trades address space, of which it has plenty, for lookups without a comparison.
#include "kit/translate/reservation.h"

#include "kit/services/diagnostics.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>

namespace kit {

Reservation::Reservation(size_t size) : size_(size)
{
    // MAP_NORESERVE keeps the whole size from being charged against swap space in advance.
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        fatal("cannot reserve " + std::to_string(size >> 20) + " MiB of address space: " + std::strerror(errno) +
              "; the kit uses little of it, but needs \"ulimit -v\" and \"ulimit -d\" to be unlimited");
    // Keeps core dumps from including the range.
    madvise(memory, size, MADV_DONTDUMP);
    // With huge pages, a single written byte could take 2 MiB instead of one small page.
    madvise(memory, size, MADV_NOHUGEPAGE);
    begin_ = static_cast<uint8_t*>(memory);
}

// Pointers obtained from begin() end with the object; copying is deleted, so the range is unmapped
// once.
Reservation::~Reservation() { munmap(begin_, size_); }

void makeExecutable(uint8_t* begin, size_t size)
{
    // mprotect wants begin on a page boundary and rounds the end up to whole pages.
    if (mprotect(begin, size, PROT_READ | PROT_WRITE | PROT_EXEC) != 0)
        fatal(std::string("cannot make memory for translated code: ") + std::strerror(errno) +
              "; the system's security policy must allow writable code");
}

}  // namespace kit
