// Frame layouts, the choice of a stack, and the alternate stack's rules.
#include "kit/process/signal_frames.h"

#include "kit/process/address_space.h"
#include "kit/process/saved_vectors.h"
#include "kit/services/callbacks.h"
#include "kit/translate/calls/activations.h"

#include <algorithm>
#include <sys/mman.h>

namespace kit {

namespace {

// Builds the stack frame from which a signal handler starts, and takes it apart when the handler
// returns. pushSignalFrame picks a stack, stores the vector registers at its top and the frame
// below them, and only then points the registers at the handler. popSignalFrame finds the frame
// again from esp and loads the registers through restoreMachine. The alternate stack's state is
// not stored but worked out from esp by describeStack, so it depends on when it is asked for.
constexpr uint32_t disarm_flag = 1u << 31;  // SS_AUTODISARM
constexpr uint32_t smallest_stack = 2048;
constexpr Segment saved_segments[] = {segment_gs, segment_fs, segment_es, segment_ds};

// The order is fixed by the i386 ABI, since handlers read and change these fields. Of the second
// group, restoreMachine takes back only eip and eflags; changes to the others have no effect.
struct MachineContext {
    uint32_t segments[4];  // saved_segments
    uint32_t general[8];   // from edi down to eax
    uint32_t trap, error, eip, cs, eflags, esp_at_signal, ss;
    ADDRINT vectors;
    uint32_t mask_low;
    ADDRINT fault_address;
};

// The mask is split: its low half is in machine, its high half behind the unused bytes.
struct PlainFrame {
    ADDRINT return_address;
    int32_t number;
    MachineContext machine;
    uint8_t unused[624];
    uint32_t mask_high;
    uint8_t unused_code[8];
};

// The two addresses are the handler's second and third arguments and point into this same frame.
// popSignalFrame takes the mask from the two words behind machine, not from the copy inside it.
struct InfoFrame {
    ADDRINT return_address;
    int32_t number;
    ADDRINT info_address, context_address;
    GuestSignalInfo info;
    uint32_t context_flags, context_link;  // the ucontext_t begins here
    SignalStack stack;
    MachineContext machine;
    uint32_t mask_low, mask_high;
    uint8_t unused_code[8];
};
static_assert(sizeof(PlainFrame) == 732 && sizeof(InfoFrame) == 268);

// What the vDSO offers a handler that has no restorer. Unwinders know a signal frame by these very bytes.
ADDRINT defaultRestorer(bool with_info)
{
    static constexpr uint8_t code[2][8] = {
        {0x58, 0xB8, 119, 0, 0, 0, 0xCD, 0x80},  // pop eax; mov eax, sigreturn; int 0x80
        {0xB8, 173, 0, 0, 0, 0xCD, 0x80},        // mov eax, rt_sigreturn; int 0x80
    };
    static ADDRINT page;
    // The page is made once and shared by all threads; the lock keeps two first users from each
    // mapping one.
    ClientLockScope lock;
    if (!page) {
        page = mapMemory(0, page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        writeGuest(page, code);
        protectMemory(page, page_size, PROT_READ | PROT_EXEC);
    }
    return page + with_info * sizeof code[0];
}

// The stack grows down, so its upper end counts as inside and its base does not: with base 0x1000
// and size 0x800, 0x1800 is held and 0x1000 is not.
bool holds(const SignalStack& stack, ADDRINT sp) { return sp > stack.base && sp - stack.base <= stack.size; }
bool isInUse(const SignalStack& stack, ADDRINT sp) { return !(stack.flags & disarm_flag) && holds(stack, sp); }

// The stored flags hold at most the disarm flag; the rest is added here from the size and the
// current esp.
SignalStack describeStack(const Thread& thread)
{
    SignalStack stack = thread.signals.stack;
    stack.flags |= !stack.size                                                  ? SS_DISABLE
                   : isInUse(stack, thread.context.registers.cpu.regs[REG_ESP]) ? SS_ONSTACK
                                                                                : 0;
    return stack;
}

// The mask saved is the thread's own, so this must run before enterHandler changes it. The caller
// stores the high half.
MachineContext saveMachine(const Thread& thread, const Fault& fault, ADDRINT vectors)
{
    const Registers& registers = thread.context.registers;
    const ADDRINT* regs = registers.cpu.regs;
    MachineContext machine = {{},
                              {},
                              fault.trap,
                              fault.error,
                              regs[REG_EIP],
                              Segments::code,
                              regs[REG_EFLAGS],
                              regs[REG_ESP],
                              Segments::data,
                              vectors,
                              uint32_t(thread.signals.mask),
                              fault.address};
    for (size_t i = 0; i < std::size(saved_segments); ++i)
        machine.segments[i] = registers.segments.selector[saved_segments[i]];
    std::reverse_copy(regs + REG_EAX, regs + REG_EDI + 1, machine.general);
    return machine;
}

bool restoreMachine(Registers& registers, const MachineContext& machine)
{
    ADDRINT* regs = registers.cpu.regs;
    // A selector that cannot be loaded is replaced by the null selector, so it does not make the
    // whole return fail.
    for (size_t i = 0; i < std::size(saved_segments); ++i)
        if (!loadSegment(registers.segments, saved_segments[i], machine.segments[i]))
            loadSegment(registers.segments, saved_segments[i], 0);
    std::reverse_copy(std::begin(machine.general), std::end(machine.general), regs);
    regs[REG_EIP] = machine.eip;
    regs[REG_EFLAGS] = loadedFlags(machine.eflags);
    // Comes after eip is set, which restoreVectors compares with the saved one. If it fails, the
    // general registers already hold the frame's values.
    return restoreVectors(registers, machine.vectors);
}

}  // namespace

// wanted and old may be the same object, as in popSignalFrame: old is written last, and not at all
// on an error.
long changeSignalStack(const SignalStack* wanted, SignalStack* old)
{
    const SignalStack before = describeStack(*current_thread);
    if (wanted) {
        const uint32_t mode = wanted->flags & ~disarm_flag;
        if (before.flags & SS_ONSTACK)
            return -EPERM;
        if (mode != 0 && mode != SS_ONSTACK && mode != SS_DISABLE)
            return -EINVAL;
        if (mode != SS_DISABLE && wanted->size < smallest_stack)
            return -ENOMEM;
        // SS_ONSTACK is accepted as a mode but not kept, since describeStack works it out. A size
        // of 0 stands for a disabled stack.
        current_thread->signals.stack =
            mode == SS_DISABLE ? SignalStack{} : SignalStack{wanted->base, wanted->flags & disarm_flag, wanted->size};
    }
    *old = before;
    return 0;
}

// Until the frame is written the thread's registers stay untouched, so a caller that gets false
// can still raise a fault from the same state.
bool pushSignalFrame(Thread& thread, const GuestSignalInfo& info, const SignalAction& action, const Fault& fault)
{
    Registers& registers = thread.context.registers;
    ADDRINT* regs = registers.cpu.regs;
    const SignalStack stack = describeStack(thread);
    // A handler that interrupts another one on the alternate stack continues below it; starting at
    // the top again would overwrite the first one's frame.
    const bool switches = (action.flags & SA_ONSTACK) && !(stack.flags & (SS_DISABLE | SS_ONSTACK));
    const std::optional<ADDRINT> vectors = saveVectors(registers, switches ? stack.base + stack.size : regs[REG_ESP]);
    if (!vectors)
        return false;

    // As after a call: the arguments begin at a multiple of 16.
    const bool with_info = action.flags & SA_SIGINFO;
    // With vectors at 0x8000 and an InfoFrame of 0x10C bytes, 0x7EF8 is rounded down to 0x7EF0 and
    // the frame starts at 0x7EEC.
    const ADDRINT frame = ((*vectors - (with_info ? sizeof(InfoFrame) : sizeof(PlainFrame)) + 4) & ~15u) - 4;
    if ((switches || (stack.flags & SS_ONSTACK)) && !holds(stack, frame))
        return false;
    const ADDRINT restorer = action.flags & restorer_flag ? action.restorer : defaultRestorer(with_info);
    const ADDRINT info_address = with_info ? frame + offsetof(InfoFrame, info) : 0;
    const ADDRINT context_address = with_info ? frame + offsetof(InfoFrame, context_flags) : 0;
    const MachineContext machine = saveMachine(thread, fault, *vectors);
    const uint32_t mask_high = thread.signals.mask >> 32;
    if (!(with_info ? writeGuest(frame, InfoFrame{restorer,
                                                  info.number,
                                                  info_address,
                                                  context_address,
                                                  info,
                                                  savedComponents() != 0,
                                                  0,
                                                  stack,
                                                  machine,
                                                  machine.mask_low,
                                                  mask_high,
                                                  {}})
                    : writeGuest(frame, PlainFrame{restorer, info.number, machine, {}, mask_high, {}})))
        return false;

    // The frame already holds the old setting, and a return with_info sets it again.
    if (stack.flags & disarm_flag)
        thread.signals.stack = {};
    noteNewFrame(frame);
    regs[REG_ESP] = frame;
    regs[REG_EIP] = action.handler;
    // The frame has the arguments too; the registers serve handlers compiled to take them there.
    regs[REG_EAX] = info.number;
    regs[REG_EDX] = info_address;
    regs[REG_ECX] = context_address;
    // The ABI promises a function that the direction flag is clear on entry.
    regs[REG_EFLAGS] &= ~ZYDIS_CPUFLAG_DF;
    // The handler begins a routine of its own. The interrupted code's value is kept in the saved
    // image.
    registers.inside_routine = false;
    registers.vectors = {};
    return true;
}

// The handler's return has popped the return address, and the plain restorer the signal's number too.
std::optional<uint64_t> popSignalFrame(Thread& thread, bool with_info)
{
    Registers& registers = thread.context.registers;
    const ADDRINT sp = registers.cpu.regs[REG_ESP];
    if (!with_info) {
        // Return address and number are gone from the stack, so sp is 8 bytes into the frame,
        // where machine begins.
        PlainFrame frame;
        if (!readGuest(sp - offsetof(PlainFrame, machine), &frame) || !restoreMachine(registers, frame.machine))
            return {};
        return uint64_t(frame.mask_high) << 32 | frame.machine.mask_low;
    }
    InfoFrame frame;
    if (!readGuest(sp - offsetof(InfoFrame, number), &frame) || !restoreMachine(registers, frame.machine))
        return {};
    // Must follow restoreMachine: with the handler's esp still in place, an alternate stack would
    // count as in use and the change would be refused. The result is ignored, so a bad setting in
    // the frame leaves the current one.
    changeSignalStack(&frame.stack, &frame.stack);
    return uint64_t(frame.mask_high) << 32 | frame.mask_low;
}

}  // namespace kit
