// The kit's public API: every operation a tool may call, grouped by handle kind.
// A tool includes this header only; it is 64-bit code that observes a 32-bit x86 Linux program, whose
// addresses and words are 32 bits wide and whose memory lies at those same addresses in the tool's process.
#ifndef KIT_KIT_H
#define KIT_KIT_H

#include "kit/services/sync.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

typedef uint32_t ADDRINT;  // an address or word of the application
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint32_t THREADID;  // the kit's thread number: 0 for the main thread, then 1, 2, ... in start order
typedef unsigned char BOOL;

// ---------------------------------------------------------------------------------------------
// Registers and contexts
// ---------------------------------------------------------------------------------------------

// In a namespace of their own: the C library's <sys/ucontext.h> defines REG_EAX and its kin too.
namespace kit_registers {
enum REG {
    REG_EAX,
    REG_ECX,
    REG_EDX,
    REG_EBX,
    REG_ESP,
    REG_EBP,
    REG_ESI,
    REG_EDI,
    REG_EIP,
    REG_EFLAGS,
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
// Start-up and callbacks. The launcher calls the tool's exported int main(int argc, char* argv[]),
// which registers its callbacks and ends with PIN_StartProgram. Callbacks run one at a time with
// the client lock held.
// ---------------------------------------------------------------------------------------------

struct IMG;
struct TRACE;

typedef void (*IMAGECALLBACK)(IMG img, void* value);
typedef void (*TRACE_INSTRUMENT_CALLBACK)(TRACE trace, void* value);
typedef void (*THREAD_START_CALLBACK)(THREADID tid, CONTEXT* ctx, INT32 flags, void* value);
typedef void (*FINI_CALLBACK)(INT32 exit_code, void* value);

// Parses the tool's command line (argv[0] and the tool's options) into the registered KNOBs.
// True on a help switch (-h, -help), an unknown option or a missing value: the tool then prints
// its usage and returns. Call once, first thing in main.
bool PIN_Init(int argc, char* argv[]);
// Makes the images' line tables readable for PIN_GetSourceLocation (routine names need nothing).
// Call in main, before PIN_StartProgram.
bool PIN_InitSymbols();
// Registrations: each callback is called with the value given here. Only before PIN_StartProgram.
void IMG_AddInstrumentFunction(IMAGECALLBACK callback, void* value);                // once per image loaded
void TRACE_AddInstrumentFunction(TRACE_INSTRUMENT_CALLBACK callback, void* value);  // per new trace
void PIN_AddThreadStartFunction(THREAD_START_CALLBACK callback, void* value);       // on each new thread
void PIN_AddFiniFunction(FINI_CALLBACK callback, void* value);                      // once, with the exit code
// Runs the program with the tool's callbacks. Never returns; the process ends as the program does. The fini
// callbacks run when no analysis routine can run any more; the exit code of a program that dies of a signal is
// 128 + its number. A tool may end the process from any thread with exit: its streams are flushed, and neither
// fini callbacks nor the destructors of its globals run.
[[noreturn]] void PIN_StartProgram();

// ---------------------------------------------------------------------------------------------
// Options. A KNOB is a global of the tool; constructing it registers it before main runs, and
// PIN_Init fills it from "-NAME VALUE" (a bool KNOB also from "-NAME" alone).
// ---------------------------------------------------------------------------------------------

enum KNOB_MODE {
    KNOB_MODE_WRITEONCE,  // may be given again only with the same value; a different one is fatal
    KNOB_MODE_OVERWRITE,  // the last value given wins
};

class KNOB_BASE {
public:
    KNOB_BASE(KNOB_MODE mode, const std::string& family, const std::string& name, const std::string& default_value,
              const std::string& purpose, const std::string& prefix, bool takes_value);
    virtual ~KNOB_BASE();
    KNOB_BASE(const KNOB_BASE&) = delete;
    KNOB_BASE& operator=(const KNOB_BASE&) = delete;

    // Every registered option, one per line, with its default value and purpose. Any time.
    static std::string StringKnobSummary();

    const std::string& Name() const { return name_; }  // prefix and name, as given after the dash
    const std::string& Family() const { return family_; }
    const std::string& DefaultValue() const { return default_value_; }
    const std::string& Purpose() const { return purpose_; }
    KNOB_MODE Mode() const { return mode_; }
    bool TakesValue() const { return takes_value_; }
    // Sets the value from its text; false when the text is not a value of the option's kind.
    virtual bool Parse(const std::string& text) = 0;

private:
    KNOB_MODE mode_;
    std::string family_, name_, default_value_, purpose_;
    bool takes_value_;  // false for bool options, which may stand alone
};

// One option of type T: std::string, bool, UINT32 or INT32.
template <typename T> class KNOB : public KNOB_BASE {
public:
    KNOB(KNOB_MODE mode, const std::string& family, const std::string& name, const std::string& default_value,
         const std::string& purpose, const std::string& prefix = "");
    // The value given on the command line, else the default. After PIN_Init.
    const T& Value() const { return value_; }
    operator const T&() const { return value_; }
    bool Parse(const std::string& text) override;

private:
    T value_;
};
template <> bool KNOB<std::string>::Parse(const std::string& text);
template <> bool KNOB<bool>::Parse(const std::string& text);
template <> bool KNOB<UINT32>::Parse(const std::string& text);
template <> bool KNOB<INT32>::Parse(const std::string& text);
extern template class KNOB<std::string>;
extern template class KNOB<bool>;
extern template class KNOB<UINT32>;
extern template class KNOB<INT32>;

// ---------------------------------------------------------------------------------------------
// Program model: images, sections, routines. A handle is a small value; an invalid one (index 0)
// answers false to its _Valid test. Routines of a section are in address order and keep their
// identifiers from run to run. Lookups need the client lock (PIN_LockClient), which the kit holds
// around its callbacks.
// ---------------------------------------------------------------------------------------------

struct IMG {
    uint32_t index;
};
struct SEC {
    uint32_t index;
};
struct RTN {
    uint32_t index;
};

inline bool operator<(RTN a, RTN b) { return a.index < b.index; }
inline bool operator==(RTN a, RTN b) { return a.index == b.index; }
inline bool operator!=(RTN a, RTN b) { return a.index != b.index; }
inline bool operator==(SEC a, SEC b) { return a.index == b.index; }
inline bool operator==(IMG a, IMG b) { return a.index == b.index; }

// IMG: an executable or shared object of the program, placed at its load address.
bool IMG_Valid(IMG img);               // true for an image the kit reported
const std::string& IMG_Name(IMG img);  // the full path of the image file
ADDRINT IMG_LoadOffset(IMG img);       // load address minus the file's link address
SEC IMG_SecHead(IMG img);              // its first section in file order; invalid if none

// SEC: an allocated section of an image, at its load address.
bool SEC_Valid(SEC sec);               // true for a section of a reported image
SEC SEC_Next(SEC sec);                 // the next section of its image; invalid after the last
const std::string& SEC_Name(SEC sec);  // e.g. ".text"
ADDRINT SEC_Address(SEC sec);          // start address
UINT32 SEC_Size(SEC sec);              // size in bytes
IMG SEC_Img(SEC sec);                  // the image that holds it
RTN SEC_RtnHead(SEC sec);              // its lowest routine; invalid if none

// RTN: a routine, one per code address; aliases share it and are all found by name.
bool RTN_Valid(RTN rtn);               // true for a routine that a walk or lookup found
RTN RTN_Next(RTN rtn);                 // the next routine of its section; invalid after the last
const std::string& RTN_Name(RTN rtn);  // its symbol name
ADDRINT RTN_Address(RTN rtn);          // start address
UINT32 RTN_Size(RTN rtn);              // size in bytes
SEC RTN_Sec(RTN rtn);                  // the section that holds it
// The routine of that name in img; invalid if none. A name with several symbol versions finds the
// default version, the one programs link to; another version is found as "NAME@VERSION".
RTN RTN_FindByName(IMG img, const char* name);
// The routine whose address range holds address, in any image; invalid when none does.
RTN RTN_FindByAddress(ADDRINT address);

// Source position of address from the images' line tables: line 0 and an empty file where no line
// information covers it; the file is a full path. column, line and file may be null. Needs
// PIN_InitSymbols and the client lock.
void PIN_GetSourceLocation(ADDRINT address, INT32* column, INT32* line, std::string* file);

// ---------------------------------------------------------------------------------------------
// Instructions. An INS is a decoded instruction of the application; operands are numbered as in
// Zydis's operand array, hidden operands included, so a tool may look an operand up in Zydis by
// the same number. Memory operands (every memory access, not LEA's address) are numbered apart.
// ---------------------------------------------------------------------------------------------

namespace kit {
struct Instruction;
}
struct INS {
    const kit::Instruction* instruction;
};

bool INS_Valid(INS ins);                      // true for a decoded instruction
INS INS_Next(INS ins);                        // the next instruction of its block; invalid after the last
ADDRINT INS_Address(INS ins);                 // where it lies in the application
UINT32 INS_Size(INS ins);                     // its length in bytes
bool INS_IsOriginal(INS ins);                 // from the application, not inserted by the kit
bool INS_IsMemoryRead(INS ins);               // some memory operand is read
bool INS_IsMemoryWrite(INS ins);              // some memory operand is written
bool INS_IsMov(INS ins);                      // the MOV class alone (no MOVZX, CMOVcc, MOVS, SSE moves)
UINT32 INS_OperandCount(INS ins);             // all operands, hidden ones included
bool INS_OperandIsMemory(INS ins, UINT32 n);  // operand n accesses memory
UINT32 INS_MemoryOperandCount(INS ins);       // its memory accesses
UINT32 INS_MemoryOperandIndexToOperandIndex(INS ins, UINT32 m);  // memory operand m's operand number
bool INS_MemoryOperandIsRead(INS ins, UINT32 m);
bool INS_MemoryOperandIsWritten(INS ins, UINT32 m);

// ---------------------------------------------------------------------------------------------
// Traces. A trace is a run of blocks within one routine, entered only at its first instruction; a block ends at
// a branch. TRACE, BBL and INS handles live until the trace callback returns. The same code may be shown again
// in another trace, and only the calls inserted into a trace run with it.
// ---------------------------------------------------------------------------------------------

namespace kit {
struct Trace;
}
struct TRACE {
    const kit::Trace* trace;
};
struct BBL {
    const kit::Instruction* head;
};

RTN TRACE_Rtn(TRACE trace);      // the routine that holds it; invalid for code outside every image
BBL TRACE_BblHead(TRACE trace);  // its first block
bool BBL_Valid(BBL bbl);         // true for a block of a trace
BBL BBL_Next(BBL bbl);           // the next block of its trace; invalid after the last
INS BBL_InsHead(BBL bbl);        // its first instruction

// ---------------------------------------------------------------------------------------------
// Call insertion. An analysis routine is an ordinary function: it may allocate, print, block, call the kit's
// services and end the process, and the program sees no trace of it. Calls at one point run in the order of
// their insertion. docs/kit.md says what makes a call cheap.
// ---------------------------------------------------------------------------------------------

typedef void (*AFUNPTR)();  // an analysis routine, whatever its parameters

// Marks the declaration of a routine inserted with IARG_FAST_ANALYSIS_CALL. The 64-bit calling convention
// already passes arguments in registers, so both leave the call as it is.
#define PIN_FAST_ANALYSIS_CALL

enum IPOINT {
    IPOINT_BEFORE,  // before an instruction; at each entry of a routine, by a call or by a jump from outside it
    IPOINT_AFTER,   // when an activation of a routine returns, also from code that it jumped to; never for one
                    // that longjmp, an exception or cancellation abandoned
};

// The kinds in an argument list, some followed by operands of their own. Each kind down to the return value
// passes one 32-bit word, zero-extended, so a routine may take an address as a pointer; at most 16 in a call.
enum IARG_TYPE {
    IARG_END = 0x1A260000,          // ends the list; far from the small numbers that a misplaced operand has
    IARG_THREAD_ID,                 // the thread's number
    IARG_UINT32,                    // followed by a constant
    IARG_INST_PTR,                  // the instruction's address; for a routine's call, the routine's
    IARG_REG_VALUE,                 // followed by a REG: the program's value of that register
    IARG_MEMORYOP_EA,               // followed by a memory operand number: its address, segment base included
    IARG_FUNCARG_ENTRYPOINT_VALUE,  // followed by n below 16: routine argument n as the routine was called with it
    IARG_FUNCRET_EXITPOINT_VALUE,   // the routine's return value; IPOINT_AFTER only
    IARG_FAST_ANALYSIS_CALL,        // see PIN_FAST_ANALYSIS_CALL
    IARG_SOURCE_POSITION,           // followed by a file name and a line, which the kit's messages then give
};
#define IARG_HERE IARG_SOURCE_POSITION, __FILE__, __LINE__

// Inside the trace callback, at IPOINT_BEFORE: an If call, whose routine returns an ADDRINT, followed at once by
// its Then call on the same instruction, which runs only when the If call returned nonzero.
void INS_InsertIfCall(INS ins, IPOINT point, AFUNPTR routine, ...);
void INS_InsertThenCall(INS ins, IPOINT point, AFUNPTR routine, ...);

// Inside the image-load callback: calls are inserted into the one routine that is open. Its IPOINT_BEFORE calls
// run before the calls of its first instruction.
void RTN_Open(RTN rtn);
void RTN_InsertCall(RTN rtn, IPOINT point, AFUNPTR routine, ...);
void RTN_Close(RTN rtn);

// ---------------------------------------------------------------------------------------------
// Services
// ---------------------------------------------------------------------------------------------

// Copies up to size bytes of application memory from src to dst without faulting; returns how many
// bytes were readable from src onwards. Any time.
size_t PIN_SafeCopy(void* dst, const void* src, size_t size);

// The fatal assertion facility: AssertString builds the text, MessageNoReturn of MessageTypeAssert
// writes it on the standard error and ends the process with a non-zero status.
enum MessageType { MessageTypeAssert };
std::string AssertString(const char* file, const char* function, unsigned line, const std::string& message);
[[noreturn]] void MessageNoReturn(const std::string& text, bool with_prefix, MessageType type);
#define ASSERT(condition, message)                                                                           \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            MessageNoReturn(AssertString(__FILE__, __func__, __LINE__, (message)), true, MessageTypeAssert); \
    } while (0)

// ---------------------------------------------------------------------------------------------
// Synchronisation. Lock order of the kit's own locks: the client lock before any other.
// ---------------------------------------------------------------------------------------------

// A blocking, non-recursive lock; all-zero (static storage) is its free state. It fills a cache line, so that taking
// it does not slow down the readers of its neighbours.
struct alignas(kit::CACHE_LINE_SIZE) PIN_LOCK {
    kit::SleepingLock lock;
    int32_t owner;  // the owner value of its latest holder, for diagnostics
};
inline void PIN_InitLock(PIN_LOCK* lock) { lock->lock.reset(); }
// Takes lock, blocking while another holder has it; owner is recorded as its holder.
inline void PIN_GetLock(PIN_LOCK* lock, int32_t owner)
{
    lock->lock.acquire();
    lock->owner = owner;
}
inline void PIN_ReleaseLock(PIN_LOCK* lock) { lock->lock.release(); }

// A blocking, non-recursive mutex of one byte, for brief holds; usable after PIN_MutexInit.
struct PIN_MUTEX {
    kit::PollingLock lock;
};
inline void PIN_MutexInit(PIN_MUTEX* mutex) { mutex->lock.reset(); }
inline void PIN_MutexLock(PIN_MUTEX* mutex) { mutex->lock.acquire(); }
inline void PIN_MutexUnlock(PIN_MUTEX* mutex) { mutex->lock.release(); }

// A binary event: Set wakes every waiter and stays set until Clear.
struct PIN_SEMAPHORE {
    std::atomic<int32_t> is_set;  // 0 clear, 1 set
};
bool PIN_SemaphoreInit(PIN_SEMAPHORE* semaphore);
void PIN_SemaphoreSet(PIN_SEMAPHORE* semaphore);
void PIN_SemaphoreClear(PIN_SEMAPHORE* semaphore);
// Returns at once while set, otherwise blocks until set.
void PIN_SemaphoreWait(PIN_SEMAPHORE* semaphore);

// The kit's client lock: recursive, held by the kit around its callbacks; a tool takes it around
// RTN_FindByAddress and PIN_GetSourceLocation.
void PIN_LockClient();
void PIN_UnlockClient();

#endif
