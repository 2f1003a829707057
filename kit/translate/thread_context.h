// One thread of the program as the translator sees it, and where its registers live while translated code runs:
//   eax ecx edx ebx ebp esi edi   in their own registers, always zero-extended
//   esp                           in r12, so that rsp stays the host's stack
//   r15                           points to the ThreadContext
//   r8-r11, r13, r14              scratch: nothing survives from one instruction of the program to the next
#ifndef KIT_TRANSLATE_THREAD_CONTEXT_H
#define KIT_TRANSLATE_THREAD_CONTEXT_H

#include "kit/translate/emitter.h"
#include "kit/translate/segments.h"
#include "kit/translate/vector_state.h"

#include <atomic>
#include <memory>

namespace kit {

class CodeCache;

constexpr Register stack_register = r12, context_register = r15;
constexpr Register scratch_registers[] = {r8, r9, r10, r11, r13, r14};

// Where the program's general register lives; REG counts them as the processor does.
constexpr Register homeOf(REG reg) { return reg == REG_ESP ? stack_register : Register(reg); }

constexpr uint32_t arithmetic_flags =
    ZYDIS_CPUFLAG_CF | ZYDIS_CPUFLAG_PF | ZYDIS_CPUFLAG_AF | ZYDIS_CPUFLAG_ZF | ZYDIS_CPUFLAG_SF | ZYDIS_CPUFLAG_OF;
// The flags that live in the processor while translated code runs; the others stay in the context.
constexpr uint32_t native_flags = arithmetic_flags | ZYDIS_CPUFLAG_DF;
constexpr uint32_t initial_flags = ZYDIS_CPUFLAG_IF | 2;

// eflags after the program has loaded value into it. Single-stepping is not offered.
constexpr uint32_t loadedFlags(uint32_t value)
{
    return (value & (native_flags | ZYDIS_CPUFLAG_NT | ZYDIS_CPUFLAG_AC | ZYDIS_CPUFLAG_ID)) | initial_flags;
}

constexpr unsigned max_call_arguments = 16;
using Arguments = std::array<uint32_t, max_call_arguments>;

// Why translated code was left.
enum class Exit : uint32_t {
    Lookup,       // an indirect branch found no entry in the lookup table
    Branch,       // a direct branch is not linked, or the thread was asked to stop
    CodeChanged,  // the bytes differ from those that were translated
    SystemCall,   // eip is past the instruction
    Emulate,      // the instruction at eip has no translation: the kit carries it out, or refuses it
    HostFault,    // the processor raised a fault at ThreadContext::fault_position
};

// The registers of the program, complete whenever the thread is outside translated code.
struct Registers {
    CONTEXT cpu = {};
    Segments segments;
    uint32_t inside_routine = false;  // at eip the thread goes on within its routine rather than entering it
    VectorState vectors;
};

// A fault or trap of the program, as the kernel would describe it.
struct Fault {
    int signal;
    int code;         // si_code
    ADDRINT address;  // si_addr
    uint32_t trap;    // the processor's exception number
    uint32_t error;   // and its error code
    uint32_t skip;    // for a trap, its instruction's size: eip moves past it when the signal is delivered
};

// A running routine that has after-calls.
struct Activation {
    // Leaves the arguments unset, as most routines need only one.
    Activation(ADDRINT slot, ADDRINT return_address, uint32_t after_calls, bool was_called)
        : slot(slot), return_address(return_address), after_calls(after_calls), was_called(was_called)
    {
    }

    ADDRINT slot;            // where its return address lies
    ADDRINT return_address;  // as it was at the entry
    uint32_t after_calls;    // position of their code in the permanent area
    bool was_called;         // false when another such routine jumped to it, and so shares the slot
    Arguments arguments;     // those that the after-calls need, as they were at the entry
};

// Generated code reaches every field down to registers by its offset; the hot ones come first, for short encodings.
struct ThreadContext {
    std::atomic<uint32_t> keep_running{1};  // anyone may clear it: the thread then leaves translated code soon
    THREADID number = 0;
    uint32_t saved_flags = 0;                 // the arithmetic flags while inserted calls run, as in ax
    uint32_t vectors_saved = false;           // a gate has put the vector state into registers.vectors
    Arguments call_arguments;                 // from a call site to its gate
    uint64_t gate_calls = 0, full_saves = 0;  // statistics
    const uint8_t* after_calls = nullptr;     // the code to run for the returning activation
    Arguments returning_arguments;            // and its arguments
    uint32_t host_flags = 0;                  // rflags when translated code was left or a gate saved the state
    uint32_t initial_mxcsr = default_mxcsr;
    Exit exit = Exit::Branch;
    Registers registers;

    std::shared_ptr<CodeCache> cache;  // the one it ran last, which therefore stays mapped
    std::vector<Activation> activations;
    const uint8_t* fault_position = nullptr;  // the three are set by the host's fault handler
    ADDRINT fault_borrowed = 0;               // what fragment_writer.h's keeper register held
    Fault fault = {};
};

// The calling thread's, reached without a call so that gates can read it.
extern __thread ThreadContext* current_context __attribute__((tls_model("initial-exec")));

// Element index of an array of 32-bit words in the context.
constexpr Memory contextWord(size_t offset, unsigned index = 0)
{
    return {context_register, int32_t(offset + 4 * index)};
}
#define CONTEXT_FIELD(name) kit::contextWord(offsetof(kit::ThreadContext, name))
#define CONTEXT_ELEMENT(name, index) kit::contextWord(offsetof(kit::ThreadContext, name), index)

}  // namespace kit

#endif
