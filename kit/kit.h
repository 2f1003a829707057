// The kit's public API: every operation a tool may call, grouped by handle kind.
// A tool includes this header only; the kit is 32-bit x86 Linux, so addresses and words are 32 bits.
#ifndef KIT_KIT_H
#define KIT_KIT_H

#include <atomic>
#include <cstdint>
#include <string>

typedef uint32_t ADDRINT;   // an address or word of the application
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint32_t THREADID;  // the kit's thread number: 0 for the main thread, then 1, 2, ... in start order
typedef unsigned char BOOL;

// Analysis routines declared with this convention take their first arguments in registers
// (eax, edx, ecx); the kit's call insertion passes them the same way.
#define PIN_FAST_ANALYSIS_CALL __attribute__((regparm(3)))

// ---------------------------------------------------------------------------------------------
// Registers and contexts
// ---------------------------------------------------------------------------------------------

// In a namespace of their own: the C library's <sys/ucontext.h> defines REG_EAX and its kin too.
namespace kit_registers {
enum REG {
    REG_EAX, REG_ECX, REG_EDX, REG_EBX, REG_ESP, REG_EBP, REG_ESI, REG_EDI, REG_EIP, REG_EFLAGS,
    REG_LAST,
    REG_STACK_PTR = REG_ESP,
    REG_INST_PTR = REG_EIP,
};
}
using namespace kit_registers;

// The application's register state at a point the kit stops at (thread start, for one).
struct CONTEXT {
    ADDRINT regs[REG_LAST];
};

// The value of register reg in ctx. Any time.
ADDRINT PIN_GetContextReg(const CONTEXT* ctx, REG reg);
// Sets register reg in ctx to value. Any time.
void PIN_SetContextReg(CONTEXT* ctx, REG reg, ADDRINT value);

// ---------------------------------------------------------------------------------------------
// Program model: images, sections, routines. A handle is a small value; an invalid one answers
// false to its _Valid test. Lookups need the client lock (PIN_LockClient), which the kit holds
// around its callbacks.
// ---------------------------------------------------------------------------------------------

struct IMG { uint32_t index; };
struct SEC { uint32_t index; };
struct RTN { uint32_t index; };

inline bool operator<(RTN a, RTN b) { return a.index < b.index; }
inline bool operator==(RTN a, RTN b) { return a.index == b.index; }

// True for a routine that a lookup found.
bool RTN_Valid(RTN rtn);
// The routine whose address range holds address, in any image; invalid when none does.
RTN RTN_FindByAddress(ADDRINT address);
// The routine's name, start address and section. Only for a valid routine.
const std::string& RTN_Name(RTN rtn);
ADDRINT RTN_Address(RTN rtn);
SEC RTN_Sec(RTN rtn);
// The image that holds a section. Only for a valid section.
IMG SEC_Img(SEC sec);
// The full path of the image file. Only for a valid image.
const std::string& IMG_Name(IMG img);

// Source position of address from the images' line tables: line 0 and an empty file where no line
// information covers it. column and line may be null. Needs PIN_InitSymbols and the client lock.
void PIN_GetSourceLocation(ADDRINT address, INT32* column, INT32* line, std::string* file);

// ---------------------------------------------------------------------------------------------
// Synchronisation. Lock order of the kit's own locks: the client lock before any other.
// ---------------------------------------------------------------------------------------------

// A blocking, non-recursive lock; all-zero (static storage) is its free state.
struct PIN_LOCK {
    std::atomic<int32_t> state;   // 0 free, 1 held, 2 held with waiters
    int32_t owner;                // the owner value of its holder, for diagnostics
};
void PIN_InitLock(PIN_LOCK* lock);
// Takes lock, blocking while another holder has it; owner is recorded as its holder.
void PIN_GetLock(PIN_LOCK* lock, int32_t owner);
void PIN_ReleaseLock(PIN_LOCK* lock);

// A blocking, non-recursive mutex; usable after PIN_MutexInit.
struct PIN_MUTEX {
    std::atomic<int32_t> state;   // 0 free, 1 held, 2 held with waiters
};
bool PIN_MutexInit(PIN_MUTEX* mutex);
void PIN_MutexLock(PIN_MUTEX* mutex);
void PIN_MutexUnlock(PIN_MUTEX* mutex);
void PIN_MutexFini(PIN_MUTEX* mutex);

// A binary event: Set wakes every waiter and stays set until Clear.
struct PIN_SEMAPHORE {
    std::atomic<int32_t> is_set;  // 0 clear, 1 set
};
bool PIN_SemaphoreInit(PIN_SEMAPHORE* semaphore);
void PIN_SemaphoreSet(PIN_SEMAPHORE* semaphore);
void PIN_SemaphoreClear(PIN_SEMAPHORE* semaphore);
// Returns at once while set, otherwise blocks until set.
void PIN_SemaphoreWait(PIN_SEMAPHORE* semaphore);
bool PIN_SemaphoreIsSet(PIN_SEMAPHORE* semaphore);
void PIN_SemaphoreFini(PIN_SEMAPHORE* semaphore);

// The kit's client lock: recursive, held by the kit around its callbacks; a tool takes it around
// RTN_FindByAddress and PIN_GetSourceLocation.
void PIN_LockClient();
void PIN_UnlockClient();

#endif
