// Entering and leaving translated code. Both move the whole state, which is cheap beside the system call or the
// translation that they serve.
#include "kit/translate/context_switch.h"

namespace kit {

namespace {
constexpr Register callee_saved[] = {rbx, rbp, r12, r13, r14, r15};
}

//     push the callee-saved registers
//     mov r15, rdi; mov r8, rsi
//     xrstor [vectors]
//     push [host_flags]; popf
//     mov each register, [its field]
//     jmp r8
void emitEnterRoutine(Emitter& out)
{
    for (Register saved : callee_saved)
        out.push(saved);
    out.move(context_register, rdi, Width::Qword);
    out.move(r8, rsi, Width::Qword);
    out.restoreVectorState(CONTEXT_FIELD(registers.vectors));
    out.load(rax, CONTEXT_FIELD(host_flags));
    out.push(rax);
    out.popFlags();
    for (int reg = REG_EAX; reg <= REG_EDI; ++reg)
        out.load(homeOf(REG(reg)), CONTEXT_ELEMENT(registers.cpu, reg));
    out.jump(r8);
}

//     mov [its field], each register
//     mov [eip], r8d; mov [exit], r9d; mov [inside_routine], r10d
//     pushf; pop [host_flags]; cld
//     xsave [vectors]; fninit; ldmxcsr; vzeroupper
//     pop the callee-saved registers
//     ret
void emitLeaveRoutine(Emitter& out)
{
    for (int reg = REG_EAX; reg <= REG_EDI; ++reg)
        out.store(CONTEXT_ELEMENT(registers.cpu, reg), homeOf(REG(reg)));
    out.store(CONTEXT_ELEMENT(registers.cpu, REG_EIP), exit_address_register);
    out.store(CONTEXT_FIELD(exit), exit_reason_register);
    out.store(CONTEXT_FIELD(registers.inside_routine), exit_inside_register);
    out.pushFlags();
    out.pop(rax);
    out.store(CONTEXT_FIELD(host_flags), rax);
    out.setDirectionFlag(false);
    out.saveVectorState(CONTEXT_FIELD(registers.vectors));
    out.resetVectorState(CONTEXT_FIELD(initial_mxcsr));
    for (auto saved = std::rbegin(callee_saved); saved != std::rend(callee_saved); ++saved)
        out.pop(*saved);
    out.ret();
}

//     mov scratch, eax; lahf; seto al; mov [saved_flags], eax; mov eax, scratch
void emitSaveFlags(Emitter& out, Register scratch)
{
    out.move(scratch, rax);
    out.arithmeticFlagsToAx();
    out.store(CONTEXT_FIELD(saved_flags), rax);
    out.move(rax, scratch);
}

//     mov scratch, eax; mov eax, [saved_flags]; add al, 127; sahf; mov eax, scratch
void emitRestoreFlags(Emitter& out, Register scratch)
{
    out.move(scratch, rax);
    out.load(rax, CONTEXT_FIELD(saved_flags));
    out.arithmeticFlagsFromAx();
    out.move(rax, scratch);
}

uint32_t savedFlags(const ThreadContext& context)
{
    const uint8_t low_flags = context.saved_flags >> 8, overflow = context.saved_flags;
    return (low_flags & arithmetic_flags) | (overflow ? ZYDIS_CPUFLAG_OF : 0);
}

}  // namespace kit
