// sendmsg, recvmsg and their forms for several messages.
#ifndef KIT_SYSCALLS_MESSAGES_H
#define KIT_SYSCALLS_MESSAGES_H

#include "kit/syscalls/arguments.h"
#include "kit/syscalls/time.h"

namespace kit::syscalls {

long sendMessage(int fd, ADDRINT header, int flags);
long receiveMessage(int fd, ADDRINT header, int flags);
long sendMessages(int fd, ADDRINT headers, uint32_t count, int flags);
// Exists for Time32 and Time64.
template <typename Time>
long receiveMessages(int fd, ADDRINT headers, uint32_t count, int flags, Countdown<Time> timeout);

}  // namespace kit::syscalls

#endif
