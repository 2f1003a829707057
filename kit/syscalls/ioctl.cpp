// ioctl. A request reaches the kernel only when its argument is known to look the same from both sides or has been
// converted: the kernel would write a longer structure over the program's memory.
#include "kit/syscalls/ioctl.h"
#include "kit/services/diagnostics.h"

#include <atomic>
#include <linux/fs.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <vector>

namespace kit::syscalls {
namespace {

constexpr uint32_t guest_blkgetsize64 = _IOR(0x12, 114, uint32_t);
constexpr uint32_t guest_blkbszget = _IOR(0x12, 112, uint32_t);

// ifreq, whose members are the same on both sides as long as they hold no pointer or long; only its size differs.
struct InterfaceRequest {
    using Host = ifreq;
    char bytes[IFNAMSIZ + sizeof(sockaddr)];

    Host toHost() const
    {
        Host request{};
        std::memcpy(&request, bytes, sizeof bytes);
        return request;
    }
    static InterfaceRequest from(const Host& request)
    {
        InterfaceRequest guest;
        std::memcpy(guest.bytes, &request, sizeof guest.bytes);
        return guest;
    }
};

// SIOCGIFCONF. Without a buffer it gives the size that one would need.
long listInterfaces(int fd, ADDRINT address)
{
    struct {
        int32_t size;
        ADDRINT buffer;
    } guest;
    if (!readGuest(address, &guest))
        return -EFAULT;
    ifconf list{};
    if (long result = hostCall(SYS_ioctl, fd, SIOCGIFCONF, &list); result < 0)
        return result;
    std::vector<ifreq> interfaces(list.ifc_len / sizeof(ifreq));
    list.ifc_req = interfaces.data();
    if (long result = hostCall(SYS_ioctl, fd, SIOCGIFCONF, &list); result < 0)
        return result;
    size_t count = std::min(interfaces.size(), list.ifc_len / sizeof(ifreq));
    if (guest.buffer) {
        count = std::min(count, std::max(guest.size, 0) / sizeof(InterfaceRequest));
        for (size_t i = 0; i < count; i++)
            if (!writeGuest(guest.buffer + i * sizeof(InterfaceRequest), InterfaceRequest::from(interfaces[i])))
                return -EFAULT;
    }
    return store(address, int32_t(count * sizeof(InterfaceRequest)));
}

bool hasSameLayout(uint32_t request)
{
    switch (request) {
    case TIOCGSERIAL:
    case TIOCSSERIAL: return false;
    case FIOSETOWN:
    case FIOGETOWN:
    case SIOCSPGRP:
    case SIOCGPGRP:
    case SIOCATMARK:
    case SIOCOUTQNSD:
    case FIBMAP:
    case FIGETBSZ:
    case BLKROGET:
    case BLKSSZGET:
    case BLKPBSZGET:
    case BLKFLSBUF: return true;
    }
    constexpr uint32_t terminal = 'T', keyboard = 'K', virtual_terminal = 'V';
    uint32_t type = _IOC_TYPE(request);
    // A request that holds its argument's size is unknown to the kernel when the two sizes differ.
    return type == terminal || type == keyboard || type == virtual_terminal || _IOC_SIZE(request) != 0;
}

long refuseRequest(uint32_t request)
{
    static std::atomic<bool> warned;
    if (!warned.exchange(true)) {
        std::ostringstream message;
        message << "ioctl request 0x" << std::hex << request
                << " is not supported and fails with ENOTTY; if the program needs it, add it to kit/syscalls/ioctl.cpp";
        warn(message.str());
    }
    return -ENOTTY;
}

}  // namespace

long controlDevice(int fd, uint32_t request, uint32_t argument)
{
    switch (request) {
    case FS_IOC32_GETFLAGS: return forward(SYS_ioctl, fd, FS_IOC_GETFLAGS, argument);
    case FS_IOC32_SETFLAGS: return forward(SYS_ioctl, fd, FS_IOC_SETFLAGS, argument);
    case guest_blkgetsize64: return forward(SYS_ioctl, fd, BLKGETSIZE64, argument);
    case guest_blkbszget: return forward(SYS_ioctl, fd, BLKBSZGET, argument);
    case BLKGETSIZE: return forward(SYS_ioctl, fd, request, Out<Narrow<long>>(argument));
    case SIOCGSTAMP_OLD: return forward(SYS_ioctl, fd, request, Out<Narrow<timeval>>(argument));
    case SIOCGSTAMPNS_OLD: return forward(SYS_ioctl, fd, request, Out<Narrow<timespec>>(argument));
    case SIOCGIFCONF: return listInterfaces(fd, argument);
    case SIOCGIFADDR:
    case SIOCGIFBRDADDR:
    case SIOCGIFDSTADDR:
    case SIOCGIFFLAGS:
    case SIOCGIFHWADDR:
    case SIOCGIFINDEX:
    case SIOCGIFMETRIC:
    case SIOCGIFMTU:
    case SIOCGIFNAME:
    case SIOCGIFNETMASK:
    case SIOCGIFTXQLEN: return forward(SYS_ioctl, fd, request, InOut<InterfaceRequest>(argument));
    case SIOCSIFFLAGS:
    case SIOCSIFMTU: return forward(SYS_ioctl, fd, request, In<InterfaceRequest>(argument));
    default: return hasSameLayout(request) ? forward(SYS_ioctl, fd, request, argument) : refuseRequest(request);
    }
}

}  // namespace kit::syscalls
