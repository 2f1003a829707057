// Which of the program's pages may run. The address space reports every change here; the translator reads it.
#ifndef KIT_TRANSLATE_CODE_PAGES_H
#define KIT_TRANSLATE_CODE_PAGES_H

#include "kit/kit.h"

namespace kit {

enum class CodeKind : uint8_t {
    None,      // not executable: running it is the program's SIGSEGV
    Stable,    // executable, and its bytes change only through a system call that is reported here
    Changing,  // executable and writable or shared: its translations check its bytes each time they run
};

// Sets the kind of the pages in [start, start + size) and drops the translations made from them. Call it, holding
// the client lock, whenever pages are mapped, unmapped, moved or protected anew.
void setCodeKind(ADDRINT start, uint32_t size, CodeKind kind);

// The kind of the page that holds address. Needs the client lock.
CodeKind codeKind(ADDRINT address);

}  // namespace kit

#endif
