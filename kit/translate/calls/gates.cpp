// A gate saves five general registers and runs a copy of the routine and of what it calls. The copy has the
// original's registers and stack frames, return addresses included, so at a Foreign instruction it can save the rest
// of the program's state and simply jump to that instruction in the original, never to come back.
#include "kit/translate/calls/gates.h"

#include "kit/translate/calls/host_code.h"
#include "kit/translate/calls/permanent_code.h"
#include "kit/translate/thread_context.h"

#include <cstring>
#include <deque>
#include <map>

namespace kit {

namespace {

constexpr size_t max_copied_instructions = 8192, max_call_depth = 4;
constexpr int32_t red_zone_size = 128, word_size = 8, xmm_size = 16;
constexpr unsigned program_xmm_count = 8;
constexpr Register caller_saved[] = {rax, rcx, rdx, rsi, rdi};

void moveStackPointer(Emitter& out, int32_t amount) { out.loadAddress(rsp, {rsp, amount}, Width::Qword); }

// Changes no general register and no arithmetic flag. r15 is the tool's by now, so the context comes from the TLS.
//     pushf; push rax; push rdx; push r15
//     mov r15, fs:[current_context]
//     mov [host_flags], the pushed flags; mov [vectors_saved], 1; inc [full_saves]
//     xsave [vectors]; fninit; ldmxcsr; vzeroupper
//     pop r15; pop rdx; pop rax; popf; cld; ret
const uint8_t* emitFullSave(Emitter& out)
{
    const uint8_t* start = out.position();
    const auto context_offset =
        reinterpret_cast<char*>(&current_context) - static_cast<char*>(__builtin_thread_pointer());
    out.pushFlags();
    for (Register saved : {rax, rdx, context_register})
        out.push(saved);
    out.load(context_register, {no_register, int32_t(context_offset), Memory::Space::ThreadLocal}, Width::Qword);
    out.load(rax, {rsp, 3 * word_size});
    out.store(CONTEXT_FIELD(host_flags), rax);
    out.storeConstant(CONTEXT_FIELD(vectors_saved), true);
    out.increment(CONTEXT_FIELD(full_saves));
    out.saveVectorState(CONTEXT_FIELD(registers.vectors));
    out.resetVectorState(CONTEXT_FIELD(initial_mxcsr));
    for (Register saved : {context_register, rdx, rax})
        out.pop(saved);
    out.popFlags();
    out.setDirectionFlag(false);
    out.ret();
    return start;
}

// Copies the code that a routine reaches, each callee once for every chain of calls that leads to it.
class Copier {
public:
    Copier(Emitter& out, const uint8_t* full_save) : out_(out), full_save_(full_save) {}

    // Gives the xmm registers that the copy uses.
    uint16_t copyRoutine(const uint8_t* entry);

private:
    struct Place {
        const uint8_t* address;
        std::vector<const uint8_t*> returns;  // the return addresses of the calls that were followed

        bool operator<(const Place& other) const
        {
            return std::tie(address, returns) < std::tie(other.address, other.returns);
        }
    };
    struct Copy {
        Label label;
        bool done = false;
    };

    void copyPath(Place place);
    // False where the path ends; else place is the next one.
    bool copyInstruction(Place& place);
    bool copyPlain(const HostInstruction& instruction);
    void leaveCopy(const uint8_t* address);

    Emitter& out_;
    const uint8_t* full_save_;
    std::map<Place, Copy> copies_;
    std::deque<Place> pending_;
    uint16_t xmm_used_ = 0;
};

//     lea rsp, [rsp - red zone]; call the full save; lea rsp, [rsp + red zone]; jmp the original
void Copier::leaveCopy(const uint8_t* address)
{
    moveStackPointer(out_, -red_zone_size);
    out_.call(full_save_);
    moveStackPointer(out_, red_zone_size);
    out_.jumpFar(address);
}

// False if its data is out of the copy's reach.
bool Copier::copyPlain(const HostInstruction& instruction)
{
    const size_t length = instruction.decoded.length;
    uint8_t bytes[ZYDIS_MAX_INSTRUCTION_LENGTH];
    std::memcpy(bytes, instruction.address, length);
    if (const uint8_t* data = instruction.nearData()) {
        const int64_t offset = data - (out_.position() + length);
        if (offset != int32_t(offset))
            return false;
        std::memcpy(bytes + instruction.decoded.raw.disp.offset, &offset, sizeof(int32_t));
    }
    out_.copy(bytes, length);
    xmm_used_ |= instruction.xmm_used;
    return true;
}

bool Copier::copyInstruction(Place& place)
{
    const HostInstruction instruction = decodeHost(place.address);
    const Flow flow = copies_.size() < max_copied_instructions ? instruction.flow : Flow::Foreign;
    if (flow == Flow::Next && copyPlain(instruction)) {
        place.address = instruction.end();
    } else if (flow == Flow::Jump) {
        place.address = instruction.target();
    } else if (flow == Flow::Branch) {
        pending_.push_back({instruction.target(), place.returns});
        out_.jump(copies_[pending_.back()].label, conditionOf(instruction.decoded));
        place.address = instruction.end();
    } else if (flow == Flow::Call && place.returns.size() < max_call_depth) {
        const auto return_address = reinterpret_cast<uintptr_t>(instruction.end());
        moveStackPointer(out_, -word_size);
        out_.storeConstant({rsp, 0}, uint32_t(return_address));
        out_.storeConstant({rsp, 4}, uint32_t(return_address >> 32));
        place.returns.push_back(instruction.end());
        place.address = instruction.target();
    } else if (flow == Flow::Return && !place.returns.empty()) {
        moveStackPointer(out_, word_size);
        place.address = place.returns.back();
        place.returns.pop_back();
    } else if (flow == Flow::Return) {
        out_.ret();
        return false;
    } else {
        leaveCopy(place.address);
        return false;
    }
    return true;
}

void Copier::copyPath(Place place)
{
    do {
        Copy& copy = copies_[place];
        if (copy.done)
            return out_.jump(copy.label);
        out_.bind(copy.label);
        copy.done = true;
    } while (copyInstruction(place));
}

uint16_t Copier::copyRoutine(const uint8_t* entry)
{
    for (pending_.push_back({entry, {}}); !pending_.empty(); pending_.pop_front())
        if (!copies_[pending_.front()].done)
            copyPath(pending_.front());
    return xmm_used_;
}

// The frame below rbp: the xmm registers that the copy uses, then the arguments that go on the stack.
template <typename Move> void forEachSavedXmm(uint16_t xmm_used, Move move)
{
    for (unsigned xmm = 0; xmm < program_xmm_count; ++xmm)
        if (xmm_used >> xmm & 1)
            move(xmm, Memory{rbp, -xmm_size * int32_t(xmm + 1)});
}

void emitArguments(Emitter& out, size_t count)
{
    const size_t in_registers = std::size(argument_registers);
    for (size_t n = in_registers; n < count; ++n) {
        out.load(rax, CONTEXT_ELEMENT(call_arguments, n));
        out.store({rsp, word_size * int32_t(n - in_registers)}, rax, Width::Qword);
    }
    for (size_t n = 0; n < std::min(count, in_registers); ++n)
        out.load(argument_registers[n], CONTEXT_ELEMENT(call_arguments, n));
}

//     push the caller-saved registers and rbp; make an aligned frame; save the xmm registers
//     the arguments; call the copy; mov r8d, eax
//     cmp [vectors_saved], 0; jne undo
//     back: restore the xmm registers, the stack and the general registers; ret
//     undo: xrstor [vectors]; mov [vectors_saved], 0; std if the program had the direction flag set; jmp back
void emitGate(Emitter& out, const uint8_t* copy, uint16_t xmm_used, size_t argument_count)
{
    Label back, undo;
    for (Register saved : caller_saved)
        out.push(saved);
    out.push(rbp);
    out.move(rbp, rsp, Width::Qword);
    moveStackPointer(out, -int32_t(program_xmm_count * xmm_size + max_call_arguments * word_size));
    out.alignStack();
    forEachSavedXmm(xmm_used, [&](unsigned xmm, const Memory& slot) { out.storeVector(slot, xmm); });
    out.increment(CONTEXT_FIELD(gate_calls));
    emitArguments(out, argument_count);
    out.call(copy);
    out.move(gate_result_register, rax);
    out.compareWithZero(CONTEXT_FIELD(vectors_saved));
    out.jump(undo, Condition::NotZero);

    out.bind(back);
    forEachSavedXmm(xmm_used, [&](unsigned xmm, const Memory& slot) { out.loadVector(xmm, slot); });
    out.move(rsp, rbp, Width::Qword);
    out.pop(rbp);
    for (auto saved = std::rbegin(caller_saved); saved != std::rend(caller_saved); ++saved)
        out.pop(*saved);
    out.ret();

    out.bind(undo);
    out.restoreVectorState(CONTEXT_FIELD(registers.vectors));
    out.storeConstant(CONTEXT_FIELD(vectors_saved), false);
    out.testBits(CONTEXT_FIELD(host_flags), ZYDIS_CPUFLAG_DF);
    out.jump(back, Condition::Zero);
    out.setDirectionFlag(true);
    out.jump(back);
}

}  // namespace

const uint8_t* gateOf(AFUNPTR routine, size_t argument_count)
{
    static std::map<std::pair<AFUNPTR, size_t>, const uint8_t*> gates;
    const uint8_t*& gate = gates[{routine, argument_count}];
    if (gate)
        return gate;
    emitPermanent(PermanentPart::Gates, [&](Emitter& out) {
        static const uint8_t* const full_save = emitFullSave(out);
        out.align(64);
        const uint8_t* copy = out.position();
        const uint16_t xmm_used = Copier(out, full_save).copyRoutine(reinterpret_cast<const uint8_t*>(routine));
        out.align(64);
        gate = out.position();
        emitGate(out, copy, xmm_used, argument_count);
    });
    return gate;
}

}  // namespace kit
