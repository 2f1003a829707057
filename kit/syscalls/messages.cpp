// sendmsg, recvmsg and their forms for several messages. The kernel reaches the data and the peer's address in the
// program's own memory; only the header, the vectors and the control messages are copies.
#include "kit/syscalls/messages.h"
#include "kit/syscalls/control_messages.h"
#include "kit/syscalls/vectors.h"

#include <cstddef>
#include <deque>

namespace kit::syscalls {
namespace {

// Translates message headers for socket calls in both directions. Each Message reads one guest
// header in prepare, builds the host header from it, and after the call writes the results back in
// complete. transferMessage does this for one header, transferBatch for an array with a single
// host call in between. The host header points into its Message, which therefore has to stay alive
// and in place until complete has run.
enum class Direction { Send, Receive };

struct GuestHeader {
    ADDRINT name;
    uint32_t name_size;
    ADDRINT vectors;
    uint32_t vector_count;
    ADDRINT control;
    uint32_t control_size;
    int32_t flags;
};

// mmsghdr.
struct GuestBatchEntry {
    GuestHeader header;
    uint32_t transferred;
};

// One msghdr of the program, and the memory that its host form points to.
class Message {
public:
    // Only remembers its arguments. The program's memory is first read in prepare, which can
    // report a failure.
    Message(ADDRINT address, Direction direction) : address_(address), direction_(direction) {}

    // Both give 0 or minus an error number.
    long prepare(msghdr* host);
    // Takes the same header that prepare filled, once the host call has succeeded.
    long complete(msghdr* host);

private:
    ADDRINT address_;
    Direction direction_;
    GuestHeader guest_{};
    // This and control_ own what the host header points to.
    std::optional<IoVectors> vectors_;
    std::string control_;
};

long Message::prepare(msghdr* host)
{
    if (!readGuest(address_, &guest_))
        return -EFAULT;
    // The room is recalculated for the host's larger control headers. Without a control buffer it
    // is zero, whatever size the program gave.
    if (direction_ == Direction::Receive)
        control_.resize(guest_.control ? hostControlSize(guest_.control_size) : 0);
    else if (long error = readControlMessages(guest_.control, guest_.control_size, &control_))
        return error;
    vectors_.emplace(guest_.vectors, guest_.vector_count);
    *host = {guestPointer(guest_.name), guest_.name_size, vectors_->host(), guest_.vector_count,
             control_.data(),           control_.size(),  guest_.flags};
    return 0;
}

long Message::complete(msghdr* host)
{
    // A sent header has no results to write back.
    if (direction_ == Direction::Send)
        return 0;
    std::string control = convertReceivedControlMessages(host, guest_.control_size);
    // Single fields are written, so the rest of the program's header stays untouched. The name's
    // size is written only if the program asked for a name.
    bool written = writeGuest(guest_.control, control.data(), control.size()) &&
                   (!guest_.name || writeGuest(address_ + offsetof(GuestHeader, name_size), host->msg_namelen)) &&
                   writeGuest(address_ + offsetof(GuestHeader, control_size), uint32_t(control.size())) &&
                   writeGuest(address_ + offsetof(GuestHeader, flags), host->msg_flags);
    return written ? 0 : -EFAULT;
}

long transferMessage(long number, Direction direction, int fd, ADDRINT header, int flags)
{
    Message message(header, direction);
    msghdr host;
    if (long error = message.prepare(&host))
        return error;
    long transferred = forward(number, fd, &host, flags);
    // After a failed transfer the header holds no results, so the kernel's error is returned as it
    // is.
    long error = transferred < 0 ? 0 : message.complete(&host);
    return error ? error : transferred;
}

// As in the kernel, a bad message ends the batch and is an error only when it is the first.
template <typename Call> long transferBatch(Direction direction, ADDRINT entries, uint32_t count, Call call)
{
    // Entries are 32 bytes long, 28 of header and 4 of count, so entry 2 starts at entries + 64.
    auto entry = [entries](size_t index) { return ADDRINT(entries + index * sizeof(GuestBatchEntry)); };
    // A deque leaves its elements in place as it grows. In a vector they would move, and a short
    // control_, whose bytes may lie inside the string object, would leave the host header pointing
    // at freed memory.
    std::deque<Message> messages;
    std::vector<mmsghdr> host;
    // Longer batches are cut to UIO_MAXIOV entries, and the program learns from the result how
    // many were done.
    while (host.size() < std::min<size_t>(count, UIO_MAXIOV)) {
        msghdr header;
        // The size of host is the index of the next entry. A failed message stays in the deque but
        // gets no host header, so both keep the same indexes.
        long error = messages.emplace_back(entry(host.size()), direction).prepare(&header);
        if (error && host.empty())
            return error;
        if (error)
            break;
        host.push_back({header, 0});
    }
    long done = call(host.data(), host.size());
    // A negative result skips the loop and is returned below. If writing back entry 3 fails, the
    // result is 3, the entries completed before it; if entry 0 fails, it is -EFAULT.
    for (long i = 0; i < done; i++)
        if (messages[i].complete(&host[i].msg_hdr) < 0 ||
            !writeGuest(entry(i) + offsetof(GuestBatchEntry, transferred), host[i].msg_len))
            return i > 0 ? i : -EFAULT;
    return done;
}

}  // namespace

long sendMessage(int fd, ADDRINT header, int flags)
{
    return transferMessage(SYS_sendmsg, Direction::Send, fd, header, flags);
}

long receiveMessage(int fd, ADDRINT header, int flags)
{
    return transferMessage(SYS_recvmsg, Direction::Receive, fd, header, flags);
}

long sendMessages(int fd, ADDRINT headers, uint32_t count, int flags)
{
    return transferBatch(Direction::Send, headers, count,
                         [&](mmsghdr* host, size_t size) { return forward(SYS_sendmmsg, fd, host, size, flags); });
}

template <typename Time>
long receiveMessages(int fd, ADDRINT headers, uint32_t count, int flags, Countdown<Time> timeout)
{
    return transferBatch(Direction::Receive, headers, count, [&](mmsghdr* host, size_t size) {
        return forward(SYS_recvmmsg, fd, host, size, flags, timeout);
    });
}
// The template's body is visible only here, so both forms promised in the header must be
// instantiated here.
template long receiveMessages(int, ADDRINT, uint32_t, int, Countdown<Time32>);
template long receiveMessages(int, ADDRINT, uint32_t, int, Countdown<Time64>);

}  // namespace kit::syscalls
