// The control messages of sendmsg and recvmsg, whose headers and alignment differ between the two sides.
#ifndef KIT_SYSCALLS_CONTROL_MESSAGES_H
#define KIT_SYSCALLS_CONTROL_MESSAGES_H

#include "kit/syscalls/arguments.h"

#include <string>
#include <sys/socket.h>

namespace kit::syscalls {

// Converts the size bytes at address, which the program sends. Gives 0 or minus an error number.
long readControlMessages(ADDRINT address, uint32_t size, std::string* host);

// How much room the kernel needs for whatever fits into guest_size bytes of the program.
size_t hostControlSize(uint32_t guest_size);

// Converts those that came with message, as far as they fit into room bytes. If any is cut short, it adds MSG_CTRUNC
// to the message's flags and closes the descriptors that the program will not see.
std::string convertReceivedControlMessages(msghdr* message, size_t room);

}  // namespace kit::syscalls

#endif
