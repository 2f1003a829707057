// Image and trace instrumentation. All of it runs once per image or trace; at run time only the inserted calls do,
// and they carry what they need (a routine's identifier, an operand's address) as arguments.
#include "instrumentation/Instrumentor.h"

#include "instrumentation/thread_hooks.h"
#include "runtime/fatal.h"
#include "runtime/shadow_memory.h"
#include "sampling/sampler.h"

#include <Zydis/Zydis.h>
#include <algorithm>
#include <cstdio>

std::map<RTN, uint32_t> RTN_ID_direct;
uint32_t IMG_ID_COUNTER;
bool pthreadInstrumented;

namespace {

constexpr uint32_t MAX_IMAGES = 3;
constexpr uint32_t RTN_ID_LIMIT = 0x3FFF;  // the run ends when the numbering's counter reaches it
constexpr uint32_t NO_RTN_ID = 0;          // what a routine outside the text sections passes to the sampler
constexpr UINT32 UNUSED_WORD = 0;          // the access checks' fifth argument

// Counts only at the start of a file's name: "cmake-build-debug" and "hello-world-2" hold it too.
constexpr std::string_view LOADER_PREFIX = "ld-";

// Fragments that count anywhere in an image's path or a routine's name.
constexpr std::string_view ignoredIMG[] = {
    "/lib/i386", "/lib32/", "libpthread", "libc.so", "libstdc++.so", "libm.so", "libcrypto.so",
};
constexpr std::string_view ignoreRTNs[] = {
    "malloc_trim",        "malloc",           "cfree",         "__libc_free",
    "malloc_usable_size", "malloc_set_state", "__libc_malloc", "pthread_exit",
};

bool contains(std::string_view text, std::string_view fragment)
{
    return text.find(fragment) != std::string_view::npos;
}

template <size_t N> bool containsAny(std::string_view text, const std::string_view (&fragments)[N])
{
    return std::any_of(fragments, fragments + N, [text](std::string_view entry) { return contains(text, entry); });
}

bool isTextSection(SEC sec) { return contains(SEC_Name(sec), ".text"); }

// Since version 2.34 the thread routines are in the C library itself, and libpthread is an empty stub.
bool isThreadLibrary(IMG img)
{
    const std::string& path = IMG_Name(img);
    return (contains(path, "libpthread") || contains(path, "libc.so")) &&
           RTN_Valid(RTN_FindByName(img, "pthread_create"));
}

uint32_t routineID(IMG img, RTN rtn)
{
    if (RTN_ID_direct.count(rtn) == 0)
        assignRTNIDs(img);
    auto entry = RTN_ID_direct.find(rtn);
    return entry == RTN_ID_direct.end() ? NO_RTN_ID : entry->second;
}

void instrumentRoutineEntries(IMG img)
{
    for (SEC sec = IMG_SecHead(img); SEC_Valid(sec); sec = SEC_Next(sec)) {
        for (RTN rtn = SEC_RtnHead(sec); RTN_Valid(rtn); rtn = RTN_Next(rtn)) {
            uint32_t id = routineID(img, rtn);
            RTN_Open(rtn);
            RTN_InsertCall(rtn, IPOINT_BEFORE, AFUNPTR(tandrel), IARG_THREAD_ID, IARG_UINT32, id, IARG_HERE, IARG_END);
            RTN_Close(rtn);
        }
    }
}

bool isWatchedRoutine(RTN rtn)
{
    if (!RTN_Valid(rtn))
        return false;
    SEC sec = RTN_Sec(rtn);
    if (!SEC_Valid(sec))
        return false;
    IMG img = SEC_Img(sec);
    return IMG_Valid(img) && !isIgnoredImage(IMG_Name(img)) && !isIgnoredRoutine(RTN_Name(rtn)) && isTextSection(sec);
}

// The kit numbers an instruction's memory operands apart from its operands.
UINT32 memoryOperandNumber(INS ins, UINT32 i)
{
    UINT32 m = 0;
    for (UINT32 k = 0; k < INS_MemoryOperandCount(ins); ++k)
        if (INS_MemoryOperandIndexToOperandIndex(ins, k) == i)
            m = k;
    return m;
}

void instrumentAccess(INS ins, UINT32 m, AFUNPTR check)
{
    INS_InsertIfCall(ins, IPOINT_BEFORE, AFUNPTR(shouldSample), IARG_FAST_ANALYSIS_CALL, IARG_THREAD_ID, IARG_HERE,
                     IARG_END);
    INS_InsertThenCall(ins, IPOINT_BEFORE, check, IARG_THREAD_ID, IARG_INST_PTR, IARG_REG_VALUE, REG_STACK_PTR,
                       IARG_MEMORYOP_EA, m, IARG_UINT32, UNUSED_WORD, IARG_HERE, IARG_END);
}

}  // namespace

bool isIgnoredImage(std::string_view path)
{
    std::string_view file_name = path.substr(path.rfind('/') + 1);
    return file_name.substr(0, LOADER_PREFIX.size()) == LOADER_PREFIX || containsAny(path, ignoredIMG);
}

bool isIgnoredRoutine(std::string_view name) { return containsAny(name, ignoreRTNs); }

void onImageLoad(IMG img, void*)
{
    if (!IMG_Valid(img)) {
        printf("Invalid IMG\n");
        return;
    }
    if (!isIgnoredImage(IMG_Name(img))) {
        ++IMG_ID_COUNTER;
        instrumentRoutineEntries(img);
        if (IMG_ID_COUNTER > MAX_IMAGES)
            fatal("Error: IMG_ID Bits overflow!!! %X, max: %X\n", IMG_ID_COUNTER, MAX_IMAGES);
    }
    if (!pthreadInstrumented && isThreadLibrary(img)) {
        instrumentPthreadLib(img);
        pthreadInstrumented = true;
    }
}

void assignRTNIDs(IMG img)
{
    uint32_t counter = 1;
    for (SEC sec = IMG_SecHead(img); SEC_Valid(sec); sec = SEC_Next(sec)) {
        if (!isTextSection(sec))
            continue;
        for (RTN rtn = SEC_RtnHead(sec); RTN_Valid(rtn); rtn = RTN_Next(rtn)) {
            RTN_ID_direct.try_emplace(rtn, counter);
            if (++counter >= RTN_ID_LIMIT)
                fatal("Error:Bbl RTN_ID Bits overflow!!! %X, Max: %X\n", counter, RTN_ID_LIMIT);
        }
    }
}

void onTrace(TRACE trace, void*)
{
    if (!isWatchedRoutine(TRACE_Rtn(trace)))
        return;
    for (BBL bbl = TRACE_BblHead(trace); BBL_Valid(bbl); bbl = BBL_Next(bbl))
        for (INS ins = BBL_InsHead(bbl); INS_Valid(ins); ins = INS_Next(ins))
            instrumentINS(ins);
}

void instrumentINS(INS ins)
{
    if (!INS_IsOriginal(ins) || !(INS_IsMemoryRead(ins) || INS_IsMemoryWrite(ins)) || !INS_IsMov(ins))
        return;
    for (UINT32 i = 0; i < INS_OperandCount(ins); ++i) {
        if (!INS_OperandIsMemory(ins, i) || isSuppressed(ins, i))
            continue;
        UINT32 m = memoryOperandNumber(ins, i);
        if (INS_MemoryOperandIsRead(ins, m))
            instrumentAccess(ins, m, AFUNPTR(onMemoryRead));
        else if (INS_MemoryOperandIsWritten(ins, m))
            instrumentAccess(ins, m, AFUNPTR(onMemoryWrite));
    }
}

bool isSuppressed(INS ins, UINT32 i)
{
    uint8_t bytes[ZYDIS_MAX_INSTRUCTION_LENGTH] = {};
    const void* address = reinterpret_cast<const void*>(uintptr_t{INS_Address(ins)});
    UINT32 size = INS_Size(ins);
    ASSERT(size <= sizeof bytes, "INS too big!");
    size_t copied = PIN_SafeCopy(bytes, address, size);
    ASSERT(copied == size, "Could not copy instructions from target!");

    ZydisDecoder decoder;
    ZydisDecodedInstruction decoded;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    ZyanStatus status = ZydisDecoderDecodeFull(&decoder, bytes, size, &decoded, operands);
    ASSERT(ZYAN_SUCCESS(status), "Error decoding instruction");

    // The bytes may have changed since the kit decoded them, to an instruction with fewer operands.
    return i < decoded.operand_count && operands[i].visibility == ZYDIS_OPERAND_VISIBILITY_HIDDEN;
}
