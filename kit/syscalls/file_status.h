// The stat and statfs families.
#ifndef KIT_SYSCALLS_FILE_STATUS_H
#define KIT_SYSCALLS_FILE_STATUS_H

#include "kit/syscalls/arguments.h"
#include "kit/syscalls/files.h"

#include <sys/stat.h>
#include <sys/statfs.h>

namespace kit::syscalls {

#pragma pack(push, 4)
// The ids have 16 bits and the inode and size 32, so from may give none.
struct FileStatus32 {
    using Host = struct stat;
    uint32_t device, inode;
    uint16_t mode, links, user, group;
    uint32_t special_device, size, block_size, blocks;
    Narrow<timespec> accessed, modified, changed;
    uint32_t unused[2];

    static std::optional<FileStatus32> from(const Host& status);
};

// i386 aligns 64-bit members to 4 bytes, hence the packing: size lies at offset 44, where the
// host's own rules would move it to 48.
struct FileStatus64 {
    using Host = struct stat;
    uint64_t device;
    // Holds the low 32 bits of the inode; the whole number stands at the end of the structure.
    uint32_t padding, truncated_inode, mode, links, user, group;
    uint64_t special_device;
    uint32_t more_padding;
    int64_t size;
    uint32_t block_size;
    uint64_t blocks;
    Narrow<timespec> accessed, modified, changed;
    uint64_t inode;

    static FileStatus64 from(const Host& status);
};

// Count is uint32_t for statfs and uint64_t for statfs64.
template <typename Count> struct FileSystemStatus {
    using Host = struct statfs;
    uint32_t type, block_size;
    // Only these five change width between the two calls, which makes the structure 64 or 84 bytes
    // long.
    Count blocks, free_blocks, available_blocks, files, free_files;
    fsid_t id;
    uint32_t name_length, fragment_size, flags, spare[4];

    static std::optional<FileSystemStatus> from(const Host& status);
};
#pragma pack(pop)
// Twin::save writes sizeof(Layout) bytes, so a layout that grew would overwrite what follows the
// program's structure. Unpacked, the 84 bytes would become 88.
static_assert(sizeof(FileStatus32) == 64 && sizeof(FileStatus64) == 96);
static_assert(sizeof(FileSystemStatus<uint32_t>) == 64 && sizeof(FileSystemStatus<uint64_t>) == 84);

long statAt(int directory, ADDRINT path, Out<FileStatus64> status, int flags);
long statExtended(int directory, ADDRINT path, int flags, uint32_t mask, ADDRINT status);
long statFileSystem(Path path, uint32_t size, Out<FileSystemStatus<uint64_t>> status);
long statFileSystemOf(int fd, uint32_t size, Out<FileSystemStatus<uint64_t>> status);

}  // namespace kit::syscalls

#endif
