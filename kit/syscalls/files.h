// Opening files, the link /proc/self/exe, and fcntl.
#ifndef KIT_SYSCALLS_FILES_H
#define KIT_SYSCALLS_FILES_H

#include "kit/syscalls/arguments.h"

namespace kit::syscalls {

// A path argument. When the call follows a final link, /proc/self/exe leads to the program instead of the kit.
class Path {
public:
    explicit Path(ADDRINT address, bool follow = true);
    const char* host() const { return text_; }
    long finish(long result) const { return result; }

private:
    const char* text_;
};

long openFile(ADDRINT path, int flags, uint32_t mode);
long openFileAt(int directory, ADDRINT path, int flags, uint32_t mode);
long closeFile(int fd);
long readLink(ADDRINT path, ADDRINT buffer, int size);
long readLinkAt(int directory, ADDRINT path, ADDRINT buffer, int size);
long controlFile(int fd, int command, uint32_t argument);
long controlFile64(int fd, int command, uint32_t argument);

}  // namespace kit::syscalls

#endif
