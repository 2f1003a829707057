// siginfo_t as a 32-bit program sees it.
#ifndef KIT_PROCESS_SIGNAL_INFO_H
#define KIT_PROCESS_SIGNAL_INFO_H

#include <csignal>
#include <cstdint>

namespace kit {

struct GuestSignalInfo {
    int32_t number, error, code;
    uint32_t fields[29];  // a union, chosen by number and code
};
static_assert(sizeof(GuestSignalInfo) == 128);

GuestSignalInfo toGuest(const siginfo_t& info);
siginfo_t toHost(const GuestSignalInfo& info);

}  // namespace kit

#endif
