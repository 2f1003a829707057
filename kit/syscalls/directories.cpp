// A position in an ext4 directory is a hash of a name. A 32-bit process gets 31 bits of it, but the kit gets 63, on
// which the program's readdir would fail with EOVERFLOW. The short hash is the upper half of the long one, so the
// kit converts positions in both directions and needs no state for it.
#include "kit/syscalls/directories.h"

#include <cstddef>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kit::syscalls {
namespace {

constexpr int64_t long_hash_end = INT64_MAX;
constexpr int64_t short_hash_end = INT32_MAX;

int64_t shortHash(int64_t position) { return position >> 32; }
int64_t longHash(int64_t position) { return position == short_hash_end ? long_hash_end : position << 32; }

// Such a directory is known by where it ends, also when it lies under an overlay.
bool hasHashPositions(int fd)
{
    struct stat status;
    if (hostCall(SYS_fstat, fd, &status) < 0 || !S_ISDIR(status.st_mode))
        return false;
    long position = hostCall(SYS_lseek, fd, 0, SEEK_CUR);
    long end = hostCall(SYS_lseek, fd, 0, SEEK_END);
    if (end >= 0)
        hostCall(SYS_lseek, fd, position, SEEK_SET);
    return end == long_hash_end;
}

long seek(int fd, int64_t offset, int whence)
{
    if (whence == SEEK_SET && offset > 0 && offset <= short_hash_end && hasHashPositions(fd))
        offset = longHash(offset);
    long position = hostCall(SYS_lseek, fd, offset, whence);
    return position > short_hash_end && hasHashPositions(fd) ? shortHash(position) : position;
}

// The entries of one getdents64, with the positions that the program is to see.
struct Entries {
    std::vector<char> records;
    std::vector<dirent64*> list;
};

// The kernel writes to the program's buffer first, so that a bad one fails before the position moves.
long readEntries(int fd, ADDRINT buffer, uint32_t size, Entries* entries)
{
    long length = forward(SYS_getdents64, fd, buffer, size);
    if (length <= 0)
        return length;
    entries->records.resize(length + sizeof(dirent64));  // whatever another thread wrote, the last name ends
    if (!readGuest(buffer, entries->records.data(), length))
        return -EFAULT;
    for (long at = 0; at < length; at += std::max<long>(entries->list.back()->d_reclen, alignof(dirent64)))
        entries->list.push_back(reinterpret_cast<dirent64*>(&entries->records[at]));
    if (entries->list.back()->d_off > short_hash_end && hasHashPositions(fd))
        for (dirent64* entry : entries->list)
            entry->d_off = shortHash(entry->d_off);
    return length;
}

// Appends entry in the layout of getdents: a header, the name, its zero byte, padding, and last the type.
void appendShortEntry(const dirent64& entry, std::string* records)
{
    struct __attribute__((packed)) {
        uint32_t inode, next_position;
        uint16_t length;
    } header{uint32_t(entry.d_ino), uint32_t(entry.d_off), 0};
    header.length = alignUp(sizeof header + std::strlen(entry.d_name) + 2, sizeof(uint32_t));
    size_t end = records->size() + header.length;
    records->append(reinterpret_cast<char*>(&header), sizeof header).append(entry.d_name).resize(end);
    records->back() = char(entry.d_type);
}

}  // namespace

// These records are shorter than those of getdents64, so they fit where those did.
long readDirectory32(int fd, ADDRINT buffer, uint32_t size)
{
    Entries entries;
    if (long length = readEntries(fd, buffer, size, &entries); length <= 0)
        return length;
    std::string records;
    for (const dirent64* entry : entries.list) {
        if (entry->d_ino > UINT32_MAX)
            return -EOVERFLOW;
        appendShortEntry(*entry, &records);
    }
    return writeGuest(buffer, records.data(), records.size()) ? long(records.size()) : -EFAULT;
}

long readDirectory64(int fd, ADDRINT buffer, uint32_t size)
{
    Entries entries;
    long length = readEntries(fd, buffer, size, &entries);
    return length <= 0 || writeGuest(buffer, entries.records.data(), length) ? length : -EFAULT;
}

long seek32(int fd, int32_t offset, int whence)
{
    long position = seek(fd, offset, whence);
    return position > INT32_MAX ? -EOVERFLOW : position;
}

long seek64(int fd, uint32_t high, uint32_t low, ADDRINT position, int whence)
{
    long result = seek(fd, joinHalves(high, low), whence);
    return result < 0 ? result : store(position, result);
}

}  // namespace kit::syscalls
