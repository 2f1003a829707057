// The kernel's layout, from the stack pointer up: argc, argv, 0, envp, 0, the auxiliary vector, random bytes, the
// platform's name, the argument and environment strings, the program's path. There is no vDSO, so the C library
// makes its system calls with int 0x80.
#include "kit/process/initial_stack.h"

#include "kit/process/address_space.h"

#include <cpuid.h>
#include <cstring>
#include <elf.h>
#include <sys/auxv.h>

namespace kit {

namespace {

constexpr uint32_t stack_alignment = 16;
constexpr size_t random_size = 16;

class StackWriter {
public:
    // Each gives the address of the copy.
    ADDRINT push(const void* bytes, size_t size, uint32_t alignment = 1)
    {
        top_ = (top_ - size) & ~(alignment - 1);
        std::memcpy(guestPointer(top_), bytes, size);
        return top_;
    }
    ADDRINT push(const std::string& text) { return push(text.c_str(), text.size() + 1); }

    // Lays the strings out in their order and gives their addresses, followed by 0.
    std::vector<uint32_t> push(const std::vector<std::string>& texts)
    {
        std::vector<uint32_t> addresses(texts.size() + 1);
        for (size_t i = texts.size(); i-- > 0;)
            addresses[i] = push(texts[i]);
        return addresses;
    }

private:
    ADDRINT top_ = address_space_end - sizeof(uint64_t);  // the kernel leaves one of its own words free
};

uint32_t processorFeatures()
{
    unsigned eax, ebx, ecx, edx;
    __cpuid(1, eax, ebx, ecx, edx);
    return edx;
}

std::vector<uint32_t> auxiliaryVector(const ProgramFacts& facts, ADDRINT path, ADDRINT platform, ADDRINT random)
{
    std::vector<uint32_t> words;
    auto add = [&](uint32_t type, uint32_t value) { words.insert(words.end(), {type, value}); };
    auto inherit = [&](uint32_t type) { add(type, getauxval(type)); };
    if (getauxval(AT_MINSIGSTKSZ))
        inherit(AT_MINSIGSTKSZ);
    add(AT_HWCAP, processorFeatures());
    add(AT_PAGESZ, page_size);
    inherit(AT_CLKTCK);
    add(AT_PHDR, facts.program_headers);
    add(AT_PHENT, sizeof(Elf32_Phdr));
    add(AT_PHNUM, facts.program_header_count);
    add(AT_BASE, facts.interpreter_bias);
    add(AT_FLAGS, 0);
    add(AT_ENTRY, facts.entry);
    for (uint32_t type : {AT_UID, AT_EUID, AT_GID, AT_EGID, AT_SECURE})
        inherit(type);
    add(AT_RANDOM, random);
    add(AT_HWCAP2, 0);
    add(AT_EXECFN, path);
    add(AT_PLATFORM, platform);
    add(AT_NULL, 0);
    return words;
}

}  // namespace

ADDRINT buildInitialStack(const Invocation& invocation, const ProgramFacts& facts)
{
    StackWriter stack;
    const ADDRINT path = stack.push(invocation.path);
    const std::vector<uint32_t> environment = stack.push(invocation.environment);
    const std::vector<uint32_t> arguments = stack.push(invocation.arguments);
    const ADDRINT platform = stack.push(std::string("i686"));
    const ADDRINT random = stack.push(reinterpret_cast<const void*>(getauxval(AT_RANDOM)), random_size);

    std::vector<uint32_t> words{uint32_t(invocation.arguments.size())};
    for (const auto& part : {arguments, environment, auxiliaryVector(facts, path, platform, random)})
        words.insert(words.end(), part.begin(), part.end());
    return stack.push(words.data(), words.size() * sizeof(uint32_t), stack_alignment);
}

}  // namespace kit
