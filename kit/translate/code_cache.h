// The code cache: translated fragments, the links between them, and the table that indirect branches search. All
// threads share it. Space is never reused: a full cache is retired for a new one, and unmapped when the last thread
// has left it. Everything here needs the client lock unless it says otherwise.
#ifndef KIT_TRANSLATE_CODE_CACHE_H
#define KIT_TRANSLATE_CODE_CACHE_H

#include "kit/translate/reservation.h"
#include "kit/translate/thread_context.h"

#include <deque>
#include <map>
#include <set>
#include <unordered_map>

namespace kit {

// What a fragment is the translation of.
struct Location {
    ADDRINT address;
    bool inside_routine;  // set only at the first instruction of a routine with calls: reached without entering it

    uint64_t key() const { return uint64_t(address) << 1 | inside_routine; }
};

// A direct branch out of a fragment.
struct Link {
    Location target;
    bool polls;           // it may close a loop, so it goes to the target's polling entry
    uint8_t* field;       // the patchable jump's offset
    const uint8_t* stub;  // where it goes while the target has no fragment
    Location owner;
    const uint8_t* owner_entry;  // the polling entry of the fragment that holds it
};

// How to find the program's state when the code from position up to the next mark faults.
struct FaultMark {
    uint32_t position;     // in the cache
    ADDRINT address;       // of the program's instruction
    int32_t stack_offset;  // esp less the stack register
    bool flags_saved;      // the arithmetic flags are in the context
    bool borrowing;        // see FragmentWriter::borrow
    bool in_call;          // the code is an inserted call's, not the program's
};

struct Fragment {
    Location location;
    const uint8_t* polling_entry;  // looks at keep_running, then falls into entry
    const uint8_t* entry;
    std::vector<Link> links;
    std::vector<FaultMark> marks;
};

class CodeCache {
public:
    explicit CodeCache(size_t size);

    // The likely paths of fragments lie together in hot, their exits and rare paths in cold.
    Emitter& hot() { return hot_; }
    Emitter& cold() { return cold_; }
    bool isEmpty() const { return marks_.empty(); }
    uint32_t positionOf(const uint8_t* code) const { return uint32_t(code - memory_.begin()); }

    // Jumps to the translation of the address in exit_address_register.
    void emitLookup(Emitter& out) const;
    // Leaves translated code.
    void emitExit(Emitter& out, Exit reason, Location location) const;

    // Makes the fragment reachable and links it both ways. pages: the numbers of those that it was made from.
    void add(const Fragment& fragment, const std::set<ADDRINT>& pages);
    // The fragment's polling entry, or null.
    const uint8_t* find(Location location) const;
    // Lets indirect branches to address find its fragment.
    void publish(ADDRINT address, const uint8_t* polling_entry);
    // Dropping makes a fragment unreachable; a thread that is in it runs on to its end.
    void drop(Location location);
    void dropPages(ADDRINT first, ADDRINT last);
    // Null for code that is not part of a fragment's hot path.
    const FaultMark* markOf(const uint8_t* code) const;

    // These need no lock.
    const uint8_t* findPublished(ADDRINT address) const;
    bool contains(const uint8_t* code) const { return size_t(code - memory_.begin()) < size_; }
    void run(ThreadContext& context, const uint8_t* code) const { enter_(&context, code); }
    const uint8_t* leaveRoutine() const { return leave_; }
    bool isRetired() const { return retired_; }
    void retire() { retired_ = true; }

private:
    struct Target {
        const uint8_t* polling_entry = nullptr;  // null while it has no fragment
        const uint8_t* entry = nullptr;
        std::vector<Link> incoming;
    };

    std::atomic<uint32_t>& tableEntry(ADDRINT address) const;
    static void connect(const Link& link, const Target& target);

    size_t size_;
    Reservation memory_;  // the code, then the lookup table: a position in the code for each of the 2^32 addresses
    Emitter hot_, cold_;
    void (*enter_)(ThreadContext*, const uint8_t*);
    const uint8_t* leave_;
    std::unordered_map<uint64_t, Target> targets_;
    std::map<ADDRINT, std::vector<Location>> fragments_of_page_;
    std::deque<FaultMark> marks_;  // by position
    std::atomic<bool> retired_{false};
};

// The cache that new translations go to.
const std::shared_ptr<CodeCache>& currentCache();
// Drops every translation: each thread moves to a new cache at its next poll.
void retireCache();
// Drops the translations made from the pages of [start, start + size).
void dropTranslations(ADDRINT start, uint32_t size);
// Before the program starts.
void setCacheSize(size_t bytes);

}  // namespace kit

#endif
