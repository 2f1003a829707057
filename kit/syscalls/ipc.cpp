// System V semaphores, message queues and shared memory. The structures are the IPC_64 ones, which every C library
// of this century asks for.
#include "kit/syscalls/ipc.h"
#include "kit/process/address_space.h"
#include "kit/syscalls/time.h"

#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <vector>

namespace kit::syscalls {
namespace {

// Carries a 32-bit program's System V IPC calls to a 64-bit host. dispatchIpcCall unpacks the
// single multiplexed call and hands it to forward or to one of the control, send, receive, attach
// and detach functions. The control functions drop the ipc_64 flag and then pick, by command, how
// the structure behind the argument is converted: Out for queries, In for IPC_SET. Messages travel
// through a host buffer, because their leading type takes four bytes in the program and eight on
// the host. Nothing is remembered between calls.
constexpr int ipc_64 = 0x100;  // a flag in the commands

// The calls of ipc. Its header, <linux/ipc.h>, clashes with the C library's.
enum class IpcCall : uint16_t {
    Semop = 1,
    Semget,
    Semctl,
    Semtimedop,
    Msgsnd = 11,
    Msgrcv,
    Msgget,
    Msgctl,
    Shmat = 21,
    Shmdt,
    Shmget,
    Shmctl,
};

#pragma pack(push, 4)
// The host's differs only in its unused end.
struct Permissions {
    // Everything before __pad2 has the same layout on both sides and is copied as raw bytes. With
    // the tail the size is 36, which the assertion below relies on: 64 - 2 * 8 - 3 * 4 = 36.
    char used[offsetof(ipc_perm, __pad2)];
    char unused[10];

    ipc_perm toHost() const
    {
        ipc_perm host{};
        std::memcpy(&host, used, sizeof used);
        return host;
    }
    static Permissions from(const ipc_perm& host)
    {
        Permissions guest{};
        std::memcpy(guest.used, &host, sizeof guest.used);
        return guest;
    }
};

// In these three, toHost gives only what IPC_SET looks at.
struct SemaphoreStatus {
    using Host = semid_ds;
    Permissions permissions;
    // The program sees each time as a low and a high 32-bit word, which one little-endian int64_t
    // covers.
    int64_t operated, changed;
    uint32_t count, unused[2];

    Host toHost() const
    {
        Host host{};
        host.sem_perm = permissions.toHost();
        return host;
    }
    static SemaphoreStatus from(const Host& host)
    {
        return {Permissions::from(host.sem_perm), host.sem_otime, host.sem_ctime, uint32_t(host.sem_nsems), {}};
    }
};

struct QueueStatus {
    using Host = msqid_ds;
    Permissions permissions;
    int64_t sent, received, changed;
    uint32_t bytes, messages, max_bytes;
    int32_t sender, receiver, unused[2];

    Host toHost() const
    {
        Host host{};
        host.msg_perm = permissions.toHost();
        // IPC_SET can also change a queue's capacity in bytes, so this field goes along with the
        // permissions.
        host.msg_qbytes = max_bytes;
        return host;
    }
    static QueueStatus from(const Host& host)
    {
        return {Permissions::from(host.msg_perm),
                host.msg_stime,
                host.msg_rtime,
                host.msg_ctime,
                uint32_t(host.msg_cbytes),
                uint32_t(host.msg_qnum),
                uint32_t(host.msg_qbytes),
                host.msg_lspid,
                host.msg_lrpid,
                {}};
    }
};

struct SegmentStatus {
    using Host = shmid_ds;
    Permissions permissions;
    uint32_t size;
    int64_t attached, detached, changed;
    int32_t creator, last_user;
    uint32_t attachments, unused[2];

    Host toHost() const
    {
        Host host{};
        host.shm_perm = permissions.toHost();
        return host;
    }
    static SegmentStatus from(const Host& host)
    {
        return {Permissions::from(host.shm_perm),
                uint32_t(host.shm_segsz),
                host.shm_atime,
                host.shm_dtime,
                host.shm_ctime,
                host.shm_cpid,
                host.shm_lpid,
                uint32_t(host.shm_nattch),
                {}};
    }
};
#pragma pack(pop)
// The sizes hold only under the 4-byte packing above. With natural alignment the 64-bit times
// would move to multiples of 8, away from where the program looks for them.
static_assert(sizeof(SemaphoreStatus) == 64 && sizeof(QueueStatus) == 88 && sizeof(SegmentStatus) == 84);

struct SegmentLimits : Narrow<shminfo> {
    static SegmentLimits from(shminfo host)
    {
        // The host's limit can exceed 32 bits, so it is capped at 2147483647 before Narrow packs
        // it. The parameter is a copy, which makes the change local.
        host.shmmax = std::min<unsigned long>(host.shmmax, INT32_MAX);
        return {Narrow::from(host)};
    }
};

// A message is a long, its type, followed by its text.
using HostMessage = std::vector<long>;

// One long for the type, then the text rounded up to whole longs. A text of 10 bytes gives 1 + 16
// / 8 = 3 longs, and an empty one gives just the type.
HostMessage messageWithRoomFor(size_t size) { return HostMessage(1 + alignUp(size, sizeof(long)) / sizeof(long)); }

// The longest text that the kernel accepts.
int32_t maxMessageSize()
{
    // Starts at zero, so a failed query gives a maximum of 0 and not garbage.
    msginfo limits{};
    hostCall(SYS_msgctl, 0, IPC_INFO, &limits);
    return limits.msgmax;
}

// Serves version 0 of msgrcv, in which the buffer's address and the wanted type lie together in
// memory. Both are fetched here and the rest is left to receiveFromQueue.
long receiveFromQueueIndirectly(int id, ADDRINT message_and_type, int32_t size, int flags)
{
    struct {
        ADDRINT message;
        int32_t type;
    } guest;
    if (!readGuest(message_and_type, &guest))
        return -EFAULT;
    return receiveFromQueue(id, guest.message, size, guest.type, flags);
}

}  // namespace

long controlSemaphores(int id, int index, int command, uint32_t argument)
{
    // The flag has to go before the switch: 0x102 becomes 2, which is IPC_STAT. With it, no case
    // would match.
    command &= ~ipc_64;
    switch (command) {
    case IPC_STAT:
    case SEM_STAT:
    case SEM_STAT_ANY: return forward(SYS_semctl, id, index, command, Out<SemaphoreStatus>(argument));
    case IPC_SET: return forward(SYS_semctl, id, index, command, In<SemaphoreStatus>(argument));
    // The argument is a plain number for SETVAL and the address of 16-bit values for GETALL and
    // SETALL. Both mean the same to the host, so it passes unconverted.
    default: return forward(SYS_semctl, id, index, command, argument);
    }
}

long controlQueue(int id, int command, ADDRINT buffer)
{
    command &= ~ipc_64;
    switch (command) {
    case IPC_STAT:
    case MSG_STAT:
    case MSG_STAT_ANY: return forward(SYS_msgctl, id, command, Out<QueueStatus>(buffer));
    case IPC_SET: return forward(SYS_msgctl, id, command, In<QueueStatus>(buffer));
    default: return forward(SYS_msgctl, id, command, buffer);
    }
}

long controlSharedMemory(int id, int command, ADDRINT buffer)
{
    command &= ~ipc_64;
    switch (command) {
    case IPC_STAT:
    case SHM_STAT:
    case SHM_STAT_ANY: return forward(SYS_shmctl, id, command, Out<SegmentStatus>(buffer));
    case IPC_SET: return forward(SYS_shmctl, id, command, In<SegmentStatus>(buffer));
    // Both information structures for shared memory contain longs, so they need narrowing, unlike
    // those for semaphores and queues, which take the default path.
    case IPC_INFO: return forward(SYS_shmctl, id, command, Out<SegmentLimits>(buffer));
    case SHM_INFO: return forward(SYS_shmctl, id, command, Out<Narrow<shm_info>>(buffer));
    default: return forward(SYS_shmctl, id, command, buffer);
    }
}

long sendToQueue(int id, ADDRINT message, int32_t size, int flags)
{
    // Checked before the buffer is allocated, so that the program's size cannot cause a huge
    // allocation.
    if (size < 0 || size > maxMessageSize())
        return -EINVAL;
    HostMessage host = messageWithRoomFor(size);
    int32_t type;
    // The text begins 4 bytes into the program's message but 8 bytes into the host's, hence the
    // separate copies.
    if (!readGuest(message, &type) || !readGuest(message + sizeof type, host.data() + 1, size))
        return -EFAULT;
    // Widening keeps the sign, so the kernel still sees and refuses a negative type. The size
    // passed below counts the text alone.
    host[0] = type;
    return forward(SYS_msgsnd, id, host.data(), size, flags);
}

long receiveFromQueue(int id, ADDRINT message, int32_t size, int32_t type, int flags)
{
    if (size < 0)
        return -EINVAL;
    // Unlike in sending, a large size is legal here, since it only states how much room there is.
    // It is cut down to bound the host buffer.
    size = std::min(size, maxMessageSize());
    HostMessage host = messageWithRoomFor(size);
    long length = forward(SYS_msgrcv, id, host.data(), size, type, flags);
    if (length < 0)
        return length;
    // Only the bytes received are written, so the rest of the program's buffer keeps its contents.
    // The type is narrowed back to 4 bytes.
    bool written = writeGuest(message, int32_t(host[0])) && writeGuest(message + sizeof type, host.data() + 1, length);
    return written ? length : -EFAULT;
}

long dispatchIpcCall(uint32_t call, int first, int second, uint32_t third, ADDRINT pointer, uint32_t fifth)
{
    uint32_t version = call >> 16;
    // The conversion to a 16-bit enum drops the version: 0x1000c has version 1 and call 12,
    // Msgrcv.
    switch (IpcCall(call)) {
    case IpcCall::Semop: return forward(SYS_semop, first, pointer, second);
    case IpcCall::Semtimedop: return forward(SYS_semtimedop, first, pointer, second, In<Time32>(fifth));
    case IpcCall::Semget: return forward(SYS_semget, first, second, third);
    case IpcCall::Semctl: {
        uint32_t argument;
        // Here the pointer leads to the semctl argument and is not the argument itself, so it
        // takes one more read than the direct call.
        return readGuest(pointer, &argument) ? controlSemaphores(first, second, third, argument) : -EFAULT;
    }
    case IpcCall::Msgsnd: return sendToQueue(first, pointer, second, third);
    case IpcCall::Msgrcv:
        // Later versions pass the message type as the fifth argument, and the pointer is the
        // buffer itself.
        return version == 0 ? receiveFromQueueIndirectly(first, pointer, second, third)
                            : receiveFromQueue(first, pointer, second, fifth, third);
    case IpcCall::Msgget: return forward(SYS_msgget, first, second);
    case IpcCall::Msgctl: return controlQueue(first, second, pointer);
    case IpcCall::Shmat: {
        long address = attachSharedMemory(first, pointer, second);
        // The address goes to memory at third and is not the result. As a 64-bit long, an address
        // above 2 GiB is still positive, so the sign is enough to tell an error.
        return address < 0 ? address : store(third, ADDRINT(address));
    }
    case IpcCall::Shmdt: return detachSharedMemory(pointer);
    // Without the cast, a size of 2 GiB or more would be sign-extended to an enormous 64-bit one.
    case IpcCall::Shmget: return forward(SYS_shmget, first, uint32_t(second), third);
    case IpcCall::Shmctl: return controlSharedMemory(first, second, pointer);
    }
    return -ENOSYS;
}

}  // namespace kit::syscalls
