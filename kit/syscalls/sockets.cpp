// Socket options and socketcall.
#include "kit/syscalls/sockets.h"
#include "kit/syscalls/numbers.h"
#include "kit/syscalls/table.h"

#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kit::syscalls {
namespace {

// Converts the socket options whose layout differs between program and host, and unpacks
// socketcall. setSocketOption picks a layout by level and name and lets setConvertedOption check
// the size and convert; other options are forwarded untouched. In the other direction only the old
// timeouts need conversion. dispatchSocketCall turns a call number into a direct system call
// through a table and sends it down the same path as any other call.
struct FilterProgram {
    using Host = sock_fprog;
    uint16_t length;
    ADDRINT instructions;

    Host toHost() const { return {length, guestPointer<sock_filter>(instructions)}; }
};

// group_req (a group's address) and group_source_req (also a source's), in which the host has a gap.
template <size_t address_count> struct GroupRequest {
    // The addresses are aligned to 8 here, which leaves 4 bytes after the interface. With one
    // address the host's form takes 136 bytes and the program's 132, so a single copy of the whole
    // would misplace the address.
    struct Host {
        uint32_t interface;
        sockaddr_storage addresses[address_count];
    };
    uint32_t interface;
    char addresses[sizeof(Host::addresses)];

    Host toHost() const
    {
        Host request{interface, {}};
        std::memcpy(request.addresses, addresses, sizeof addresses);
        return request;
    }
};

bool isTimeout(int level, int name)
{
    // Only the old options use the machine's own timeval, 8 bytes for the program and 16 on the
    // host. The new ones have 64-bit fields on both.
    return level == SOL_SOCKET && (name == SO_RCVTIMEO_OLD || name == SO_SNDTIMEO_OLD);
}

template <typename Layout> long setConvertedOption(int fd, int level, int name, ADDRINT value, int size)
{
    // The cast keeps the comparison signed, so a negative size is refused and does not pass as a
    // huge unsigned one.
    if (size < int(sizeof(Layout)))
        return -EINVAL;
    // The host gets the size of its own structure, since the program's size describes the smaller
    // layout.
    return forward(SYS_setsockopt, fd, level, name, In<Layout>(value), sizeof(typename Layout::Host));
}

// Calls without a direct counterpart use a wider one: accept is accept4 with zero flags, and send
// is sendto with no address.
struct SocketCall {
    CallNumber direct_call;  // takes the same arguments, and zero for any further ones
    size_t argument_count;
};

// In the order of their numbers, from 1.
constexpr SocketCall socket_calls[] = {
    {i386_socket, 3},      {i386_bind, 3},        {i386_connect, 3},    {i386_listen, 2},     {i386_accept4, 3},
    {i386_getsockname, 3}, {i386_getpeername, 3}, {i386_socketpair, 4}, {i386_sendto, 4},     {i386_recvfrom, 4},
    {i386_sendto, 6},      {i386_recvfrom, 6},    {i386_shutdown, 2},   {i386_setsockopt, 5}, {i386_getsockopt, 5},
    {i386_sendmsg, 3},     {i386_recvmsg, 3},     {i386_accept4, 4},    {i386_recvmmsg, 5},   {i386_sendmmsg, 4},
};

}  // namespace

long setSocketOption(int fd, int level, int name, ADDRINT value, int size)
{
    if (isTimeout(level, name))
        return setConvertedOption<Narrow<timeval>>(fd, level, name, value, size);
    if (level == SOL_SOCKET && (name == SO_ATTACH_FILTER || name == SO_ATTACH_REUSEPORT_CBPF))
        return setConvertedOption<FilterProgram>(fd, level, name, value, size);
    // The names are plain numbers that mean other things at other levels, so the level is checked
    // first.
    if (level == IPPROTO_IP || level == IPPROTO_IPV6) {
        switch (name) {
        case MCAST_JOIN_GROUP:
        case MCAST_LEAVE_GROUP: return setConvertedOption<GroupRequest<1>>(fd, level, name, value, size);
        case MCAST_JOIN_SOURCE_GROUP:
        case MCAST_LEAVE_SOURCE_GROUP:
        case MCAST_BLOCK_SOURCE:
        case MCAST_UNBLOCK_SOURCE: return setConvertedOption<GroupRequest<2>>(fd, level, name, value, size);
        }
    }
    return forward(SYS_setsockopt, fd, level, name, value, size);
}

long readSocketOption(int fd, int level, int name, ADDRINT value, ADDRINT size)
{
    if (!isTimeout(level, name))
        return forward(SYS_getsockopt, fd, level, name, value, size);
    timeval timeout;
    socklen_t host_size = sizeof timeout;
    // The host writes its 16-byte timeval to a local, as the program may have room for only 8
    // bytes.
    if (long result = hostCall(SYS_getsockopt, fd, level, name, &timeout, &host_size); result < 0)
        return result;
    int32_t room;
    if (!readGuest(size, &room))
        return -EFAULT;
    if (room < 0)
        return -EINVAL;
    auto guest = Narrow<timeval>::from(timeout);
    // The value is cut to the room given, and the size stored is what was written: room for 100
    // bytes yields 8, room for 4 yields 4.
    uint32_t length = std::min<size_t>(room, sizeof guest);
    return writeGuest(value, &guest, length) ? store(size, length) : -EFAULT;
}

long dispatchSocketCall(uint32_t call, ADDRINT arguments)
{
    // Numbers start at 1, so zero is refused before the subtraction below; call 3 uses entry 2,
    // connect.
    if (call < 1 || call > std::size(socket_calls))
        return -EINVAL;
    const SocketCall& entry = socket_calls[call - 1];
    uint32_t words[max_arguments] = {};
    // Reads no more words than the call has, since the memory after them may not be readable. The
    // others stay zero, as the wider calls need.
    if (!readGuest(arguments, words, entry.argument_count * sizeof(uint32_t)))
        return -EFAULT;
    return systemCall(entry.direct_call, words);
}

}  // namespace kit::syscalls
