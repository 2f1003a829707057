// Threads run from the cache while it changes, so every change that they can see is one aligned store: a jump's
// offset or an entry of the lookup table.
#include "kit/translate/code_cache.h"

#include "kit/services/safe_copy.h"
#include "kit/translate/context_switch.h"
#include "kit/translate/running_threads.h"

#include <algorithm>
#include <sys/mman.h>

namespace kit {

namespace {

constexpr size_t lookup_table_size = sizeof(uint32_t) << 32;

size_t cache_size = size_t(512) << 20;
std::shared_ptr<CodeCache> current_cache;

}  // namespace

// Position 0, which an empty entry of the lookup table gives, is the way out for a failed lookup.
CodeCache::CodeCache(size_t size)
    : size_(size), memory_(size + lookup_table_size), hot_(memory_.begin(), memory_.begin() + size / 2),
      cold_(memory_.begin() + size / 2, memory_.begin() + size)
{
    makeExecutable(memory_.begin(), size);
    madvise(memory_.begin(), size, MADV_HUGEPAGE);  // spares page faults at start-up and TLB misses later
    hot_.loadConstant(exit_reason_register, uint32_t(Exit::Lookup));
    hot_.loadConstant(exit_inside_register, false);
    leave_ = hot_.position();
    emitLeaveRoutine(hot_);
    enter_ = reinterpret_cast<decltype(enter_)>(hot_.position());
    emitEnterRoutine(hot_);
}

// The hot path of every return and indirect branch: no comparison, so the flags stay as they are.
//     lea r9, [the cache]
//     mov r10d, [r9 + the table + r8 * 4]
//     lea r9, [r9 + r10]
//     jmp r9
void CodeCache::emitLookup(Emitter& out) const
{
    out.loadNearAddress(r9, memory_.begin());
    out.load(r10, {r9, int32_t(size_), Memory::Space::Host, exit_address_register, sizeof(uint32_t)});
    out.loadAddress(r9, {r9, 0, Memory::Space::Host, r10}, Width::Qword);
    out.jump(r9);
}

//     mov r8d, address; mov r9d, reason; mov r10d, inside_routine; jmp leave
void CodeCache::emitExit(Emitter& out, Exit reason, Location location) const
{
    out.loadConstant(exit_address_register, location.address);
    out.loadConstant(exit_reason_register, uint32_t(reason));
    out.loadConstant(exit_inside_register, location.inside_routine);
    out.jump(leave_);
}

std::atomic<uint32_t>& CodeCache::tableEntry(ADDRINT address) const
{
    return reinterpret_cast<std::atomic<uint32_t>*>(memory_.begin() + size_)[address];
}

void CodeCache::connect(const Link& link, const Target& target)
{
    const uint8_t* entry = link.polls ? target.polling_entry : target.entry;
    redirectJump(link.field, entry ? entry : link.stub);
}

void CodeCache::add(const Fragment& fragment, const std::set<ADDRINT>& pages)
{
    marks_.insert(marks_.end(), fragment.marks.begin(), fragment.marks.end());
    for (ADDRINT page : pages)
        fragments_of_page_[page].push_back(fragment.location);
    for (const Link& link : fragment.links) {
        Target& target = targets_[link.target.key()];
        target.incoming.push_back(link);
        connect(link, target);
    }
    Target& own = targets_[fragment.location.key()];
    own.polling_entry = fragment.polling_entry;
    own.entry = fragment.entry;
    for (const Link& link : own.incoming)
        connect(link, own);
}

const uint8_t* CodeCache::find(Location location) const
{
    auto target = targets_.find(location.key());
    return target == targets_.end() ? nullptr : target->second.polling_entry;
}

void CodeCache::publish(ADDRINT address, const uint8_t* polling_entry)
{
    tableEntry(address).store(positionOf(polling_entry), std::memory_order_release);
}

const uint8_t* CodeCache::findPublished(ADDRINT address) const
{
    uint32_t position = tableEntry(address).load(std::memory_order_acquire);
    return position ? memory_.begin() + position : nullptr;
}

void CodeCache::drop(Location location)
{
    Target& target = targets_[location.key()];
    if (!target.entry)
        return;
    target.polling_entry = target.entry = nullptr;
    for (const Link& link : target.incoming)
        connect(link, target);
    // Code that is replaced often would otherwise pile up the links of its dead forms.
    auto is_dead = [this](const Link& link) { return find(link.owner) != link.owner_entry; };
    target.incoming.erase(std::remove_if(target.incoming.begin(), target.incoming.end(), is_dead),
                          target.incoming.end());
    if (findPublished(location.address))
        tableEntry(location.address).store(0, std::memory_order_release);
}

void CodeCache::dropPages(ADDRINT first, ADDRINT last)
{
    auto begin = fragments_of_page_.lower_bound(first), end = fragments_of_page_.upper_bound(last);
    for (auto page = begin; page != end; ++page)
        for (Location location : page->second)
            drop(location);
    fragments_of_page_.erase(begin, end);
}

const FaultMark* CodeCache::markOf(const uint8_t* code) const
{
    auto after = std::upper_bound(marks_.begin(), marks_.end(), positionOf(code),
                                  [](uint32_t position, const FaultMark& mark) { return position < mark.position; });
    return after == marks_.begin() || code >= hot_.position() ? nullptr : &*std::prev(after);
}

const std::shared_ptr<CodeCache>& currentCache()
{
    if (!current_cache)
        current_cache = std::make_shared<CodeCache>(cache_size);
    return current_cache;
}

void retireCache()
{
    if (!current_cache)
        return;
    current_cache->retire();
    current_cache.reset();
    interruptAllThreads();
}

void dropTranslations(ADDRINT start, uint32_t size)
{
    if (current_cache && size)
        current_cache->dropPages(start / page_size, (start + (size - 1)) / page_size);
}

void setCacheSize(size_t bytes) { cache_size = bytes / page_size * page_size; }

}  // namespace kit
