// Reads the program's code for one translation, and remembers which pages the translation therefore depends on.
#ifndef KIT_TRANSLATE_CODE_READER_H
#define KIT_TRANSLATE_CODE_READER_H

#include "kit/translate/handling.h"

#include <memory_resource>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace kit {

struct Fetched {
    Fetched() {}  // the decoder fills the instruction, so it is not cleared first

    Decoding decoding;        // Truncated: it runs into memory that is not executable
    bool may_change = false;  // it lies in code of the kind CodeKind::Changing
    ADDRINT limit;            // where the bytes that could be read end
    Handling handling;        // the last two only when it is valid
    Instruction instruction;

    bool isStable() const { return decoding == Decoding::Valid && !may_change; }
};

// Needs the client lock.
class CodeReader {
public:
    Fetched& fetch(ADDRINT address);
    const std::set<ADDRINT>& pages() const { return pages_; }

    // False only if the code from address on is sure to overwrite every arithmetic flag before reading it.
    // returns_to is where the next return goes, if that is known.
    bool flagsAreLive(ADDRINT address, std::optional<ADDRINT> returns_to = {});

    // True for a short routine that, unless it branches, runs straight to a return and cannot have touched its
    // return address on the way. A call of it can be translated in place.
    bool isPlainLeaf(ADDRINT address);

private:
    std::byte storage_[256 << 10];  // a decoded instruction is a kilobyte, which malloc is slow to give
    std::pmr::monotonic_buffer_resource memory_{storage_, sizeof storage_};
    std::pmr::unordered_map<ADDRINT, Fetched> fetched_{&memory_};
    std::set<ADDRINT> pages_;
};

}  // namespace kit

#endif
