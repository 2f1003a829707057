// The control messages of sendmsg and recvmsg.
#include "kit/syscalls/control_messages.h"

#include <string_view>

namespace kit::syscalls {
namespace {

constexpr size_t max_sent_size = 128 << 10;     // the kernel's default for net.core.optmem_max
constexpr size_t max_received_size = 16 << 10;  // more than any socket delivers at once
constexpr size_t guest_alignment = sizeof(uint32_t);
constexpr int scm_pidfd = 4;  // newer than the oldest headers that the kit builds with

// The data follows these 12 bytes directly, while a host cmsghdr takes 16 because its length alone
// has 8.
struct GuestHeader {
    uint32_t length;  // with the header, without padding
    int32_t level, type;
};

// The padding aligns the total size, so the next header starts aligned too. The length in the
// header doesn't count it.
template <typename Header>
void append(const Header& header, std::string_view data, size_t alignment, std::string* messages)
{
    messages->append(reinterpret_cast<const char*>(&header), sizeof header).append(data);
    messages->resize(alignUp(messages->size(), alignment));
}

// The kernel has already installed such descriptors in this process when the message arrives, so
// dropping only their numbers would leak them.
bool holdsDescriptors(const cmsghdr& header)
{
    return header.cmsg_level == SOL_SOCKET && (header.cmsg_type == SCM_RIGHTS || header.cmsg_type == scm_pidfd);
}

bool holdsLongs(const cmsghdr& header)
{
    int type = header.cmsg_type;
    return header.cmsg_level == SOL_SOCKET &&
           (type == SO_TIMESTAMP_OLD || type == SO_TIMESTAMPNS_OLD || type == SO_TIMESTAMPING_OLD);
}

std::string guestData(const cmsghdr& header)
{
    std::string data(reinterpret_cast<const char*>(CMSG_DATA(&header)), header.cmsg_len - CMSG_LEN(0));
    if (!holdsLongs(header))
        return data;
    std::string low_halves;
    // The low half of a long comes first in memory, so a timeval of 16 bytes becomes 8.
    for (size_t at = 0; at < data.size(); at += sizeof(long))
        low_halves.append(data, at, sizeof(int32_t));
    return low_halves;
}

void closeDescriptors(std::string_view data)
{
    for (int fd; data.size() >= sizeof fd; data.remove_prefix(sizeof fd)) {
        std::memcpy(&fd, data.data(), sizeof fd);
        hostCall(SYS_close, fd);
    }
}

}  // namespace

// One descriptor comes in with length 16 (12 + 4) and goes out with length 20 (16 + 4), padded to
// 24.
long readControlMessages(ADDRINT address, uint32_t size, std::string* host)
{
    if (size > max_sent_size)
        return -ENOBUFS;
    std::string guest(size, '\0');
    if (!readGuest(address, guest.data(), size))
        return -EFAULT;
    GuestHeader header;
    // The step uses the header copied in the round before. It may pass size when the last message
    // lacks padding, which just ends the loop.
    for (size_t at = 0; at < size; at += alignUp(header.length, guest_alignment)) {
        if (size - at < sizeof header)
            return -EINVAL;
        std::memcpy(&header, &guest[at], sizeof header);
        // A length below 12 would wrap the data size computed next, and 0 would keep the loop in
        // place.
        if (header.length < sizeof header || header.length > size - at)
            return -EINVAL;
        auto data = std::string_view(guest).substr(at + sizeof header, header.length - sizeof header);
        append(cmsghdr{CMSG_LEN(data.size()), header.level, header.type}, data, alignof(cmsghdr), host);
    }
    return 0;
}

// No message more than doubles.
size_t hostControlSize(uint32_t guest_size) { return std::min(2 * size_t(guest_size), max_received_size); }

// With room 18 and two descriptors, the data starts at 12 and 6 bytes remain. They are rounded
// down to 4, so one descriptor is handed over and the other closed.
std::string convertReceivedControlMessages(msghdr* message, size_t room)
{
    std::string guest;
    for (cmsghdr* header = CMSG_FIRSTHDR(message); header; header = CMSG_NXTHDR(message, header)) {
        std::string data = guestData(*header);
        size_t data_start = guest.size() + sizeof(GuestHeader);
        // Padding may already have carried guest past room, and then room - data_start would wrap.
        bool header_fits = data_start <= room;
        size_t kept = header_fits ? std::min(data.size(), room - data_start) : 0;
        if (holdsDescriptors(*header)) {
            kept -= kept % sizeof(int);
            closeDescriptors(std::string_view(data).substr(kept));
            // Without one whole descriptor the header goes too; other kinds may keep a header with
            // shortened data.
            header_fits = kept > 0;
        }
        if (!header_fits || kept < data.size())
            message->msg_flags |= MSG_CTRUNC;
        if (header_fits)
            append(GuestHeader{uint32_t(sizeof(GuestHeader) + kept), header->cmsg_level, header->cmsg_type},
                   std::string_view(data).substr(0, kept), guest_alignment, &guest);
    }
    guest.resize(std::min(guest.size(), room));  // the last padding may not fit
    return guest;
}

}  // namespace kit::syscalls
