// Opening files, the link /proc/self/exe, and fcntl.
#include "kit/syscalls/files.h"
#include "kit/process/exec.h"

#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

namespace kit::syscalls {
namespace {

// The host's headers have other values for these.
constexpr int guest_o_largefile = 0100000;
constexpr int guest_f_getlk64 = 12, guest_f_setlk64 = 13, guest_f_setlkw64 = 14;

#pragma pack(push, 4)
template <typename Offset> struct FileLock {
    using Host = struct flock;
    int16_t type, whence;
    Offset start, length;
    int32_t pid;

    Host toHost() const { return {type, whence, start, length, pid}; }
    static std::optional<FileLock> from(const Host& lock)
    {
        constexpr off_t largest = std::numeric_limits<Offset>::max();
        if (lock.l_start > largest)
            return std::nullopt;
        return FileLock{lock.l_type, lock.l_whence, Offset(lock.l_start), Offset(std::min(lock.l_len, largest)),
                        lock.l_pid};
    }
};
#pragma pack(pop)
static_assert(sizeof(FileLock<int32_t>) == 16 && sizeof(FileLock<int64_t>) == 24);

bool namesOwnExecutable(ADDRINT path)
{
    std::string text;
    return readGuestString(path, &text) && isOwnExecutableLink(text);
}

// The kernel opens every file of a 64-bit process as a large one, so the check is the kit's. It comes before the
// opening, which may truncate the file.
bool isTooLargeToOpen(int directory, const Path& path, int flags)
{
    if (flags & (guest_o_largefile | O_PATH | O_DIRECTORY | O_EXCL))
        return false;
    struct stat status;
    return hostCall(SYS_newfstatat, directory, path.host(), &status, flags & O_NOFOLLOW ? AT_SYMLINK_NOFOLLOW : 0) ==
               0 &&
           S_ISREG(status.st_mode) && status.st_size > INT32_MAX;
}

template <typename Offset> long lockFile(int fd, int command, ADDRINT lock)
{
    if (command == F_GETLK || command == F_OFD_GETLK)
        return forward(SYS_fcntl, fd, command, InOut<FileLock<Offset>>(lock));
    return forward(SYS_fcntl, fd, command, In<FileLock<Offset>>(lock));
}

// The host's command for one that takes a lock with 64-bit offsets.
std::optional<int> wideLockCommand(int command)
{
    switch (command) {
    case guest_f_getlk64: return F_GETLK;
    case guest_f_setlk64: return F_SETLK;
    case guest_f_setlkw64: return F_SETLKW;
    case F_OFD_GETLK:
    case F_OFD_SETLK:
    case F_OFD_SETLKW: return command;
    default: return std::nullopt;
    }
}

}  // namespace

Path::Path(ADDRINT address, bool follow)
    : text_(follow && namesOwnExecutable(address) ? programFile().c_str() : guestPointer<char>(address))
{
}

long openFile(ADDRINT path, int flags, uint32_t mode) { return openFileAt(AT_FDCWD, path, flags, mode); }

long openFileAt(int directory, ADDRINT path, int flags, uint32_t mode)
{
    Path file(path, !(flags & O_NOFOLLOW));
    if (isTooLargeToOpen(directory, file, flags))
        return -EOVERFLOW;
    return forward(SYS_openat, directory, file, flags, mode);
}

// Never made again after a signal: the descriptor is gone, and its number may be another thread's by then.
long closeFile(int fd) { return hostCall(SYS_close, fd); }

long readLink(ADDRINT path, ADDRINT buffer, int size) { return readLinkAt(AT_FDCWD, path, buffer, size); }

long readLinkAt(int directory, ADDRINT path, ADDRINT buffer, int size)
{
    if (size <= 0 || !namesOwnExecutable(path))
        return forward(SYS_readlinkat, directory, path, buffer, size);
    size_t length = std::min(programFile().size(), size_t(size));
    return writeGuest(buffer, programFile().data(), length) ? long(length) : -EFAULT;
}

long controlFile(int fd, int command, uint32_t argument)
{
    if (wideLockCommand(command))
        return -EINVAL;
    if (command == F_GETLK || command == F_SETLK || command == F_SETLKW)
        return lockFile<int32_t>(fd, command, argument);
    return forward(SYS_fcntl, fd, command, argument);
}

long controlFile64(int fd, int command, uint32_t argument)
{
    if (std::optional<int> host_command = wideLockCommand(command))
        return lockFile<int64_t>(fd, *host_command, argument);
    return controlFile(fd, command, argument);
}

}  // namespace kit::syscalls
