// What cpuid tells the program and the kit. Answers are kept: the instruction is slow in a virtual machine, and
// the C library asks hundreds of times at start-up.
#include "kit/translate/processor.h"

#include "kit/services/callbacks.h"
#include "kit/translate/vector_state.h"

#include <cpuid.h>
#include <map>

namespace kit {

namespace {

struct Answer {
    uint32_t eax, ebx, ecx, edx;
};

Answer askProcessor(uint32_t leaf, uint32_t subleaf)
{
    Answer answer;
    __cpuid_count(leaf, subleaf, answer.eax, answer.ebx, answer.ecx, answer.edx);
    return answer;
}

// The leaves that keep growing list what is offered, so that a future extension stays hidden.
Answer offeredAnswer(uint32_t leaf, uint32_t subleaf)
{
    constexpr uint32_t extended_features = 7, amd_features = 0x80000001, fast_strings = 1 << 9, short_strings = 1 << 4;
    Answer answer = askProcessor(leaf, subleaf);
    if (leaf == extended_features && subleaf == 0) {
        answer.ebx &=
            bit_BMI | bit_AVX2 | bit_BMI2 | fast_strings | bit_RDSEED | bit_ADX | bit_CLFLUSHOPT | bit_CLWB | bit_SHA;
        answer.ecx &= bit_GFNI | bit_VAES | bit_VPCLMULQDQ | bit_RDPID;
        answer.edx &= short_strings;
    } else if (leaf == extended_features) {
        answer = {};
    } else if (leaf == amd_features) {
        answer.ecx &= ~(bit_XOP | bit_LWP | bit_TBM);
    }
    return answer;
}

}  // namespace

uint32_t savedComponents()
{
    static const uint32_t components = [] {
        uint32_t enabled = 0;
        if (askProcessor(1, 0).ecx & bit_OSXSAVE)
            asm("xgetbv" : "=a"(enabled) : "c"(0) : "edx");
        return enabled & (x87_component | sse_component | avx_component);
    }();
    return components;
}

bool isOfferedExtension(const ZydisDecodedInstruction& decoded)
{
    switch (decoded.meta.isa_ext) {
    case ZYDIS_ISA_EXT_AVX512VEX:
    case ZYDIS_ISA_EXT_RTM: return false;
    default:
        return decoded.encoding == ZYDIS_INSTRUCTION_ENCODING_LEGACY ||
               decoded.encoding == ZYDIS_INSTRUCTION_ENCODING_3DNOW ||
               decoded.encoding == ZYDIS_INSTRUCTION_ENCODING_VEX;
    }
}

void identifyProcessor(CONTEXT& cpu)
{
    static std::map<std::pair<uint32_t, uint32_t>, Answer> answers;
    ClientLockScope lock;
    ADDRINT* regs = cpu.regs;
    auto [entry, is_new] = answers.try_emplace({regs[REG_EAX], regs[REG_ECX]});
    if (is_new)
        entry->second = offeredAnswer(regs[REG_EAX], regs[REG_ECX]);
    const Answer& answer = entry->second;
    regs[REG_EAX] = answer.eax;
    regs[REG_EBX] = answer.ebx;
    regs[REG_ECX] = answer.ecx;
    regs[REG_EDX] = answer.edx;
}

}  // namespace kit
