// The interruptible call looks for a caught signal and enters the kernel in one short stretch of code. A signal that
// arrives within the stretch makes the host's handler move the thread to the stretch's way out.
#include "kit/process/host_call.h"

#include "kit/process/thread.h"

extern "C" {
long kit_host_call(long number, const long* arguments, const std::atomic<int>* caught);
extern const char kit_call_check[], kit_call_instruction[], kit_call_return[];
}

// The syscall instruction sets rcx, so the handler can tell a call that was blocked from one that had not begun.
asm(R"(
    .pushsection .text
    .hidden kit_host_call, kit_call_check, kit_call_instruction, kit_call_return
kit_host_call:
    mov %rdi, %rax
    mov %rdx, %r11
    mov 0(%rsi), %rdi
    mov 16(%rsi), %rdx
    mov 24(%rsi), %r10
    mov 32(%rsi), %r8
    mov 40(%rsi), %r9
    mov 8(%rsi), %rsi
    xor %ecx, %ecx
kit_call_check:
    cmpl $0, (%r11)
    jne 1f
kit_call_instruction:
    syscall
kit_call_return:
    ret
1:  mov $-513, %rax
    ret
    .popsection
)");

namespace kit {

static_assert(restart_always == -513);

long rawHostCall(long number, long a1, long a2, long a3, long a4, long a5, long a6)
{
    const long result = syscall(number, a1, a2, a3, a4, a5, a6);
    return result == -1 ? -errno : result;
}

long rawInterruptibleCall(long number, long a1, long a2, long a3, long a4, long a5, long a6)
{
    const long arguments[] = {a1, a2, a3, a4, a5, a6};
    return kit_host_call(number, arguments, &current_thread->signals.caught);
}

void breakOffInterruptibleCall(mcontext_t& machine)
{
    greg_t* regs = machine.gregs;
    if (regs[REG_RIP] < greg_t(kit_call_check) || regs[REG_RIP] > greg_t(kit_call_instruction))
        return;
    regs[REG_RAX] = regs[REG_RCX] ? restart_if_allowed : restart_always;
    regs[REG_RIP] = greg_t(kit_call_return);
}

}  // namespace kit
