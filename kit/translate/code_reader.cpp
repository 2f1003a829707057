// Fetching and looking ahead. The looks are short and cautious: they only ever save work in the generated code.
#include "kit/translate/code_reader.h"

#include "kit/services/safe_copy.h"
#include "kit/translate/code_pages.h"
#include "kit/translate/guest_operands.h"

#include <algorithm>

namespace kit {

namespace {

// Decodes the program's instructions for one translation and keeps each by its address, together
// with the set of pages the valid ones lie in. fetch does this work, and flagsAreLive and
// isPlainLeaf walk forward through it, so the pages they look at join the set too. flagsAreLive
// asks isPlainLeaf whether a direct call is sure to come back. When a walk runs out of
// instructions or meets code it cannot follow, it gives the answer that merely costs speed: flags
// live, or no leaf.
constexpr unsigned look_ahead = 32;  // instructions

// How many of the bytes of a longest instruction at address lie in executable pages.
uint32_t executableBytes(ADDRINT address)
{
    if (codeKind(address) == CodeKind::None)
        return 0;
    const bool all = codeKind(address + ZYDIS_MAX_INSTRUCTION_LENGTH - 1) != CodeKind::None;
    // An instruction has at most 15 bytes, so it touches at most two pages. With 4096-byte pages,
    // at 0x1FFA the last byte would be at 0x2008; if that page is not executable, 4096 - 0xFFA = 6
    // bytes remain.
    return all ? ZYDIS_MAX_INSTRUCTION_LENGTH : page_size - address % page_size;
}

bool writesMemoryOrStackPointer(const Instruction& instruction)
{
    auto is_such = [](const ZydisDecodedOperand& operand) {
        return (operand.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) &&
               (operand.type == ZYDIS_OPERAND_TYPE_MEMORY || isStackPointer(operand));
    };
    return std::any_of(instruction.operands, instruction.operands + instruction.decoded.operand_count, is_such);
}

}  // namespace

Fetched& CodeReader::fetch(ADDRINT address)
{
    // The entry exists before decoding, so failures are remembered as well. References to it stay
    // valid while later fetches grow the map, which flagsAreLive needs when it uses an instruction
    // after isPlainLeaf has fetched more.
    auto [entry, is_new] = fetched_.try_emplace(address);
    Fetched& fetched = entry->second;
    if (!is_new)
        return fetched;

    uint8_t bytes[ZYDIS_MAX_INSTRUCTION_LENGTH];
    // The copy can be shorter than asked, and limit then marks the first byte that could not be
    // had.
    const size_t size = PIN_SafeCopy(bytes, guestPointer(address), executableBytes(address));
    fetched.limit = address + size;
    fetched.decoding = size ? decodeInstruction(bytes, size, address, &fetched.instruction) : Decoding::Truncated;
    if (fetched.decoding != Decoding::Valid)
        return fetched;

    fetched.handling = handlingOf(fetched.instruction);
    // An instruction may straddle two pages, and one changing page is enough to make it unstable.
    for (ADDRINT page = address / page_size; page <= (fetched.instruction.end() - 1) / page_size; ++page) {
        pages_.insert(page);
        fetched.may_change |= codeKind(page * page_size) == CodeKind::Changing;
    }
    return fetched;
}

bool CodeReader::flagsAreLive(ADDRINT address, std::optional<ADDRINT> returns_to)
{
    uint32_t remaining = arithmetic_flags;
    for (unsigned count = 0; count < look_ahead && remaining; ++count) {
        const Fetched& fetched = fetch(address);
        if (!fetched.isStable())
            return true;
        const Instruction& instruction = fetched.instruction;
        if (!endsBlock(fetched.handling)) {
            const FlagUse use = flagUseOf(instruction);
            // Reads are tested before overwrites, so an adc, which reads the carry and then sets
            // it, keeps the flags live.
            if (use.read & remaining)
                return true;
            remaining &= ~use.overwritten;
            address = instruction.end();
        } else if (fetched.handling == Handling::Return && returns_to) {
            // A known return address serves one return; the next return ends the walk with true.
            address = *std::exchange(returns_to, std::nullopt);
        } else if ((fetched.handling == Handling::Jump || fetched.handling == Handling::Call) &&
                   instruction.isDirect()) {
            address = instruction.target();
            const bool comes_back = fetched.handling == Handling::Call && isPlainLeaf(address);
            returns_to = comes_back ? std::optional(instruction.end()) : std::nullopt;
        } else {
            return true;
        }
    }
    return remaining != 0;
}

bool CodeReader::isPlainLeaf(ADDRINT address)
{
    int64_t depth = 0;  // bytes below the return address
    for (unsigned count = 0; count < look_ahead && depth >= 0; ++count) {
        const Fetched& fetched = fetch(address);
        if (!fetched.isStable())
            return false;
        const Instruction& instruction = fetched.instruction;
        const ZydisDecodedOperand& first = instruction.operands[0];
        if (endsTrace(fetched.handling))
            return fetched.handling == Handling::Return && depth == 0;
        // Push and pop come before the general test, which would reject their stack writes. Push
        // ebp and sub esp, 8 give depth 12; add esp, 8 and pop ebp bring it back to 0, as the
        // return requires.
        if (fetched.handling == Handling::Push)
            depth += instruction.decoded.operand_width / 8;
        else if (fetched.handling == Handling::Pop && first.type == ZYDIS_OPERAND_TYPE_REGISTER &&
                 !isStackPointer(first))
            depth -= instruction.decoded.operand_width / 8;
        else if (int32_t adjustment = stackAdjustment(instruction))
            depth -= adjustment;
        else if (writesMemoryOrStackPointer(instruction))
            return false;
        address = instruction.end();
    }
    return false;
}

}  // namespace kit
