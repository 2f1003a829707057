// How the arguments of an i386 call become those of a 64-bit one. The type of a parameter says how:
//
//   uint32_t, ADDRINT   zero-extended; an address means the same to the kernel as to the program
//   int32_t             sign-extended
//   int64_t             joined from two registers, the low half first
//   In<L>, Out<L>, ...  points to a structure whose i386 layout L differs from the host's
//
// A layout names the host's structure as Host and has, as far as they are used, `Host toHost() const` and
// `static L from(const Host&)`. Where a value may not fit, `from` gives an optional, and none means EOVERFLOW.
#ifndef KIT_SYSCALLS_ARGUMENTS_H
#define KIT_SYSCALLS_ARGUMENTS_H

#include "kit/process/host_call.h"
#include "kit/services/safe_copy.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/syscall.h>
#include <tuple>
#include <type_traits>

namespace kit::syscalls {

constexpr size_t max_arguments = 6;

// Stands in for memory of the program that could not be read. The kernel answers it with EFAULT, and does so at the
// point among its other checks where it would have refused the program's own pointer.
constexpr uintptr_t faulting_address = UINTPTR_MAX - page_size;

constexpr size_t alignUp(size_t size, size_t unit) { return (size + unit - 1) / unit * unit; }
constexpr int64_t joinHalves(uint32_t high, uint32_t low) { return int64_t(uint64_t(high) << 32 | low); }

// The result of a call that ends by storing value.
template <typename T> long store(ADDRINT to, const T& value) { return writeGuest(to, value) ? 0 : -EFAULT; }

// The shape of the calls that take a new value and give back the old one; either address may be null.
template <typename Value, typename Change> long exchange(ADDRINT wanted_address, ADDRINT old_address, Change change)
{
    Value wanted{}, old{};
    if (wanted_address && !readGuest(wanted_address, &wanted))
        return -EFAULT;
    long result = change(wanted_address ? &wanted : nullptr, &old);
    return result == 0 && old_address ? store(old_address, old) : result;
}

// The layout of a structure that consists of longs only.
template <typename HostType> struct Narrow {
    using Host = HostType;
    static constexpr size_t count = sizeof(Host) / sizeof(long);
    std::array<int32_t, count> fields;

    Host toHost() const
    {
        std::array<long, count> wide;
        std::copy(fields.begin(), fields.end(), wide.begin());
        Host host;
        std::memcpy(&host, wide.data(), sizeof host);
        return host;
    }
    static Narrow from(const Host& host)
    {
        std::array<long, count> wide;
        std::memcpy(wide.data(), &host, sizeof host);
        Narrow guest;
        std::copy(wide.begin(), wide.end(), guest.fields.begin());
        return guest;
    }
};

// A structure of the program and its twin in the host's layout. A null pointer stays null.
template <typename Layout> class Twin {
public:
    explicit Twin(ADDRINT address) : address_(address) {}

    // What the kernel is given.
    uintptr_t host() { return unreadable_ ? faulting_address : address_ ? reinterpret_cast<uintptr_t>(&value) : 0; }
    // Turns the kernel's result into the program's.
    long finish(long result) const { return result; }

    bool isNull() const { return address_ == 0; }
    bool isUnreadable() const { return unreadable_; }

    typename Layout::Host value{};

protected:
    void load()
    {
        Layout guest;
        if (isNull())
            return;
        if (readGuest(address_, &guest))
            value = guest.toHost();
        else
            unreadable_ = true;
    }

    // Gives result, or the error that kept the value from the program.
    long save(long result) const
    {
        if (isNull() || unreadable_)
            return result;
        std::optional<Layout> guest = Layout::from(value);
        if (!guest)
            return -EOVERFLOW;
        return writeGuest(address_, *guest) ? result : -EFAULT;
    }

private:
    ADDRINT address_;
    bool unreadable_ = false;
};

// Read by the call.
template <typename Layout> struct In : Twin<Layout> {
    explicit In(ADDRINT address) : Twin<Layout>(address) { this->load(); }
};

// Written by the call when it succeeds.
template <typename Layout> struct Out : Twin<Layout> {
    using Twin<Layout>::Twin;
    long finish(long result) const { return result < 0 ? result : this->save(result); }
};

// Both.
template <typename Layout> struct InOut : Out<Layout> {
    explicit InOut(ADDRINT address) : Out<Layout>(address) { this->load(); }
};

template <typename Argument> auto hostValue(Argument& argument)
{
    if constexpr (std::is_class_v<Argument>)
        return argument.host();
    else
        return argument;
}

template <typename Argument> long finished(Argument& argument, long result)
{
    if constexpr (std::is_class_v<Argument>)
        return argument.finish(result);
    else
        return result;
}

// Makes host call number, which may block, and hands its output back to the program.
template <typename... Arguments> long forward(long number, Arguments&&... arguments)
{
    long result = interruptibleCall(number, hostValue(arguments)...);
    ((result = finished(arguments, result)), ...);
    return result;
}

template <typename Parameter> Parameter takeArgument(const uint32_t*& registers)
{
    uint32_t low = *registers++;
    if constexpr (std::is_same_v<Parameter, int64_t>)
        return joinHalves(*registers++, low);
    else
        return Parameter(low);
}

// Calls handler with its parameters taken from the argument registers.
template <typename... Parameters>
long invoke(long (*handler)(Parameters...), [[maybe_unused]] const uint32_t* registers)
{
    static_assert(((std::is_same_v<Parameters, int64_t> ? 2 : 1) + ... + 0) <= max_arguments);
    return std::apply(handler, std::tuple<Parameters...>{takeArgument<Parameters>(registers)...});
}

}  // namespace kit::syscalls

#endif
