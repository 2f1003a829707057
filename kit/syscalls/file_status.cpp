// The stat and statfs families.
#include "kit/syscalls/file_status.h"

#include <fcntl.h>

namespace kit::syscalls {
namespace {

// An id that doesn't fit becomes 65534. Cutting 70000 to 16 bits would give 4464, which is some
// other user.
uint16_t shortId(uint32_t id)
{
    constexpr uint16_t overflow_id = 65534;
    return id > UINT16_MAX ? overflow_id : uint16_t(id);
}

// Fills what both layouts share and leaves the ids to the callers, which store them differently.
// It checks no ranges, so a layout with narrow fields has to do that first.
template <typename Layout> Layout commonStatus(const struct stat& status)
{
    // The structure is copied whole to the program, so the fields that nothing sets must be zero.
    Layout guest{};
    guest.device = status.st_dev;
    guest.inode = status.st_ino;
    guest.mode = status.st_mode;
    guest.links = status.st_nlink;
    guest.special_device = status.st_rdev;
    guest.size = status.st_size;
    guest.block_size = status.st_blksize;
    guest.blocks = status.st_blocks;
    guest.accessed = Narrow<timespec>::from(status.st_atim);
    guest.modified = Narrow<timespec>::from(status.st_mtim);
    guest.changed = Narrow<timespec>::from(status.st_ctim);
    return guest;
}

}  // namespace

// A file of 2147483647 bytes passes, and one byte more gives none, which Twin::save turns into
// EOVERFLOW. Large ids are no reason to fail, as shortId replaces them.
std::optional<FileStatus32> FileStatus32::from(const Host& status)
{
    if (status.st_ino > UINT32_MAX || status.st_nlink > UINT16_MAX || status.st_size > INT32_MAX)
        return std::nullopt;
    auto guest = commonStatus<FileStatus32>(status);
    guest.user = shortId(status.st_uid);
    guest.group = shortId(status.st_gid);
    return guest;
}

// Can't fail: inode, size and blocks have 64 bits here, and only truncated_inode loses the upper
// half.
FileStatus64 FileStatus64::from(const Host& status)
{
    auto guest = commonStatus<FileStatus64>(status);
    guest.truncated_inode = status.st_ino;
    guest.user = status.st_uid;
    guest.group = status.st_gid;
    return guest;
}

template <typename Count> std::optional<FileSystemStatus<Count>> FileSystemStatus<Count>::from(const Host& status)
{
    // With 32 bits, 4294967296 doesn't fit, but all ones stay all ones when cut. With 64 bits
    // everything fits.
    auto fits = [](uint64_t count) { return count == Count(count) || count == UINT64_MAX; };  // all ones: unknown
    if (!fits(status.f_blocks) || !fits(status.f_bfree) || !fits(status.f_files) || !fits(status.f_ffree))
        return std::nullopt;
    FileSystemStatus guest{};
    guest.type = status.f_type;
    guest.block_size = status.f_bsize;
    guest.blocks = status.f_blocks;
    guest.free_blocks = status.f_bfree;
    guest.available_blocks = status.f_bavail;
    guest.files = status.f_files;
    guest.free_files = status.f_ffree;
    guest.id = status.f_fsid;
    guest.name_length = status.f_namelen;
    guest.fragment_size = status.f_frsize;
    guest.flags = status.f_flags;
    return guest;
}
// The definition of from is visible only in this file, so each Count in use must be instantiated
// here.
template struct FileSystemStatus<uint32_t>;
template struct FileSystemStatus<uint64_t>;

// With AT_SYMLINK_NOFOLLOW, Path leaves /proc/self/exe alone and the call describes the link
// itself.
long statAt(int directory, ADDRINT path, Out<FileStatus64> status, int flags)
{
    return forward(SYS_newfstatat, directory, Path(path, !(flags & AT_SYMLINK_NOFOLLOW)), status, flags);
}

// The fields of struct statx have fixed widths, so the kernel writes straight to the program's
// address.
long statExtended(int directory, ADDRINT path, int flags, uint32_t mask, ADDRINT status)
{
    return forward(SYS_statx, directory, Path(path, !(flags & AT_SYMLINK_NOFOLLOW)), flags, mask, status);
}

long statFileSystem(Path path, uint32_t size, Out<FileSystemStatus<uint64_t>> status)
{
    // The program states the size of its structure; anything but 84 fails before the kernel is
    // asked.
    return size == sizeof(FileSystemStatus<uint64_t>) ? forward(SYS_statfs, path, status) : -EINVAL;
}

long statFileSystemOf(int fd, uint32_t size, Out<FileSystemStatus<uint64_t>> status)
{
    return size == sizeof(FileSystemStatus<uint64_t>) ? forward(SYS_fstatfs, fd, status) : -EINVAL;
}

}  // namespace kit::syscalls
