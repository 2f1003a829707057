// The dispatcher is off the hot path: it sees a branch once, before it is linked or entered in the lookup table.
#include "kit/translate/dispatcher.h"

#include "kit/services/callbacks.h"
#include "kit/services/diagnostics.h"
#include "kit/translate/calls/routine_calls.h"
#include "kit/translate/context_switch.h"
#include "kit/translate/emulation.h"
#include "kit/translate/faults.h"
#include "kit/translate/fragment_writer.h"
#include "kit/translate/translator.h"

namespace kit {

namespace {

Location locationOf(const ThreadContext& context)
{
    const ADDRINT address = context.registers.cpu.regs[REG_EIP];
    return {address, context.registers.inside_routine && routineCallsAt(RTN_FindByAddress(address), address)};
}

// Sets the context's fault if the instruction at eip cannot be fetched or is invalid.
const Fetched* fetchOrFault(ThreadContext& context, CodeReader& reader)
{
    const ADDRINT address = context.registers.cpu.regs[REG_EIP];
    const Fetched& fetched = reader.fetch(address);
    if (fetched.decoding == Decoding::Valid)
        return &fetched;
    context.fault =
        fetched.decoding == Decoding::Invalid ? invalidOpcode(address) : pageFault(fetched.limit, Access::Fetch);
    return nullptr;
}

// The thread's next fragment, translated if need be; null after a fault.
const uint8_t* findOrTranslate(ThreadContext& context)
{
    ClientLockScope lock;
    const Location location = locationOf(context);
    for (;;) {
        context.cache = currentCache();
        if (const uint8_t* code = context.cache->find(location)) {
            if (context.exit != Exit::Branch && !location.inside_routine)
                context.cache->publish(location.address, code);
            return code;
        }
        CodeReader reader;
        if (!fetchOrFault(context, reader))
            return nullptr;
        try {
            translate(*context.cache, reader, location);
        } catch (const CodeSpaceFull&) {
            if (context.cache->isEmpty())
                fatal("one trace with its inserted calls is larger than the code cache; give a larger -cache-size");
            retireCache();
        }
    }
}

// The way back after a system call takes no lock.
const uint8_t* nextFragment(ThreadContext& context)
{
    if (context.cache && !context.cache->isRetired() && !context.registers.inside_routine &&
        context.exit != Exit::Branch)
        if (const uint8_t* code = context.cache->findPublished(context.registers.cpu.regs[REG_EIP]))
            return code;
    return findOrTranslate(context);
}

void runFragment(ThreadContext& context, const uint8_t* code)
{
    ADDRINT& eflags = context.registers.cpu.regs[REG_EFLAGS];
    context.host_flags = eflags & native_flags;
    context.cache->run(context, code);
    eflags = (eflags & ~native_flags) | (context.host_flags & native_flags);
}

// Turns the host's registers at a fault into the program's.
void recoverFromFault(ThreadContext& context)
{
    ClientLockScope lock;
    const FaultMark* mark = context.cache->markOf(context.fault_position);
    if (!mark || mark->in_call)
        fatalFault(context.fault.signal, "an analysis routine of the tool");
    ADDRINT* regs = context.registers.cpu.regs;
    regs[REG_EIP] = mark->address;
    regs[REG_ESP] += mark->stack_offset;
    if (mark->borrowing)
        regs[borrowed_register] = context.fault_borrowed;
    if (mark->flags_saved)
        regs[REG_EFLAGS] = (regs[REG_EFLAGS] & ~arithmetic_flags) | savedFlags(context);
    if (context.fault.signal == SIGILL || context.fault.signal == SIGFPE)
        context.fault.address = mark->address;
    context.registers.inside_routine = true;
}

void dropChangedCode(ThreadContext& context)
{
    ClientLockScope lock;
    context.cache->drop(locationOf(context));
}

// False after a fault.
bool carryOut(ThreadContext& context)
{
    ClientLockScope lock;
    CodeReader reader;
    const Fetched* fetched = fetchOrFault(context, reader);
    if (fetched && fetched->handling == Handling::Untranslatable)
        refuseInstruction(fetched->instruction);
    return fetched && (fetched->handling != Handling::Emulated || emulate(context, fetched->instruction));
}

}  // namespace

Stop runTranslated(ThreadContext& context)
{
    while (context.keep_running) {
        const uint8_t* code = nextFragment(context);
        if (!code)
            return Stop::Fault;
        runFragment(context, code);
        switch (context.exit) {
        case Exit::Lookup:
        case Exit::Branch: break;
        case Exit::CodeChanged: dropChangedCode(context); break;
        case Exit::SystemCall: return Stop::SystemCall;
        case Exit::HostFault: recoverFromFault(context); return Stop::Fault;
        case Exit::Emulate:
            if (!carryOut(context))
                return Stop::Fault;
        }
    }
    return Stop::Interrupted;
}

// A fragment never has anything on the host's stack when it touches the program's memory, so the leave routine
// finds the stack as the enter routine left it.
bool leaveCacheAtFault(ThreadContext& context, const siginfo_t& info, mcontext_t& machine)
{
    static_assert(exit_reason_register == r9 && keeper_register == r9);
    const auto* position = reinterpret_cast<const uint8_t*>(machine.gregs[REG_RIP]);
    if (!context.cache || !context.cache->contains(position))
        return false;
    context.fault_position = position;
    context.fault_borrowed = ADDRINT(machine.gregs[REG_R9]);
    context.fault = {info.si_signo,
                     info.si_code,
                     ADDRINT(reinterpret_cast<uintptr_t>(info.si_addr)),
                     uint32_t(machine.gregs[REG_TRAPNO]),
                     uint32_t(machine.gregs[REG_ERR]),
                     0};
    machine.gregs[REG_R9] = greg_t(Exit::HostFault);
    machine.gregs[REG_RIP] = reinterpret_cast<greg_t>(context.cache->leaveRoutine());
    return true;
}

}  // namespace kit
