// A tool that puts a call of each tier before every MOV and around every routine. The calls overwrite all that
// they can, and stop the run when they are not entered as an ordinary function expects. A program must not notice.
#include "tests/support/tool_helpers.h"

#include <cstdlib>

namespace {

constexpr uint64_t direction_flag = 0x400;
constexpr uint32_t default_mxcsr = 0x1f80, mxcsr_status_bits = 0x3f;
constexpr uint16_t default_x87_control = 0x37f, empty_x87_tags = 0xffff;

// Few enough registers to be inlined.
ADDRINT overwriteSomeRegisters()
{
    asm volatile("mov $-1, %%rcx; mov %%rcx, %%rdx; mov %%rcx, %%rsi; mov %%rcx, %%r11; add %%rcx, %%rdx"
                 :
                 :
                 : "rcx", "rdx", "rsi", "r11", "cc");
    return 1;
}

// The stack and the integer SSE instructions need the gate, but no more.
void overwriteAllRegisters()
{
    asm volatile(".irp r,rax,rcx,rdx,rsi,rdi,r8,r9,r10,r11; mov $0x5a5a5a5a5a5a5a5a, %%\\r; .endr;"
                 ".irp n,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15; pcmpeqd %%xmm\\n, %%xmm\\n; .endr;"
                 "push %%rax; pop %%rax; add %%rax, %%rax"
                 :
                 :
                 : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "cc");
}

bool enteredAsOrdinaryFunction(const void* frame)
{
    struct {
        uint16_t control, unused_1, status, unused_2, tags, rest[9];
    } x87;
    asm volatile("fnstenv %0" : "=m"(x87));
    return reinterpret_cast<uintptr_t>(frame) % 16 == 0 && !(__builtin_ia32_readeflags_u64() & direction_flag) &&
           (__builtin_ia32_stmxcsr() & ~mxcsr_status_bits) == default_mxcsr && x87.control == default_x87_control &&
           x87.tags == empty_x87_tags;
}

void overwriteEverything()
{
    ASSERT(enteredAsOrdinaryFunction(__builtin_frame_address(0)), "an analysis routine got the program's state");
    asm volatile(".rept 8; fldpi; .endr; fsqrt; .rept 8; fstp %st; .endr");
    __builtin_ia32_ldmxcsr(default_mxcsr | mxcsr_status_bits);
    if (__builtin_cpu_supports("avx"))
        asm volatile("vzeroall");
    overwriteAllRegisters();
}

void onTrace(TRACE trace, void*)
{
    for (INS ins : instructionsOf(trace)) {
        if (!INS_IsMov(ins))
            continue;
        for (AFUNPTR routine : {overwriteAllRegisters, overwriteEverything}) {
            INS_InsertIfCall(ins, IPOINT_BEFORE, AFUNPTR(overwriteSomeRegisters), IARG_END);
            INS_InsertThenCall(ins, IPOINT_BEFORE, routine, IARG_THREAD_ID, IARG_REG_VALUE, REG_ESP, IARG_END);
        }
    }
}

void onImage(IMG img, void*)
{
    for (RTN rtn : routinesOf(img)) {
        RTN_Open(rtn);
        for (IPOINT point : {IPOINT_BEFORE, IPOINT_AFTER}) {
            for (AFUNPTR routine : {AFUNPTR(overwriteSomeRegisters), overwriteAllRegisters, overwriteEverything})
                RTN_InsertCall(rtn, point, routine, IARG_THREAD_ID, IARG_INST_PTR, IARG_END);
        }
        RTN_Close(rtn);
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    if (PIN_Init(argc, argv))
        return EXIT_FAILURE;
    IMG_AddInstrumentFunction(onImage, nullptr);
    TRACE_AddInstrumentFunction(onTrace, nullptr);
    PIN_StartProgram();
}
