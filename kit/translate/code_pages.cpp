// One byte for each of the program's pages.
#include "kit/translate/code_pages.h"

#include "kit/services/safe_copy.h"
#include "kit/translate/code_cache.h"

namespace kit {

namespace {
CodeKind kinds[(uint64_t(1) << 32) / page_size];
}

void setCodeKind(ADDRINT start, uint32_t size, CodeKind kind)
{
    // Most pages never hold code; storing only changes leaves their part of the table without memory.
    for (uint64_t address = start; address < uint64_t(start) + size; address += page_size)
        if (kinds[address / page_size] != kind)
            kinds[address / page_size] = kind;
    dropTranslations(start, size);
}

CodeKind codeKind(ADDRINT address) { return kinds[address / page_size]; }

}  // namespace kit
