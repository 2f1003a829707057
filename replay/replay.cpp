// tandrel-replay: replays a recorded run, one event per line, by calling the detector's analysis
// routines directly, in the script's order, on one OS thread. See the README for the format.
//
// Events that would block a single OS thread for ever (a second creation while one is under way, the
// end of a creation whose new thread never started, a join during a creation) are rejected as bad input.
#include "kit/kit.h"
#include "runtime/barriers.h"
#include "runtime/locks.h"
#include "runtime/shadow_memory.h"
#include "runtime/thread_state.h"
#include "sampling/run_summary.h"
#include "sampling/sampler.h"
#include "sampling/workspace.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads a script line by line and turns each event into a call of a detector routine. main() sets
// the detector up and hands each line to replayLine(), which finds the event in EVENTS, parses its
// fields by their kind letters and runs its function. REPLAY is the state shared between lines:
// which threads have started, which creation is under way and whether the run has ended. Events
// that do not fit that state, like malformed ones, go to badInput(), which ends the process.
const int BAD_INPUT_STATUS = 2;

struct REPLAY {
    const char* path;
    unsigned line_number;
    bool started[MAX_THREADS];
    // Also the number that the next thread to start must have.
    uint32_t threads_started;
    int32_t creator;        // thread inside pthread_create, or -1
    bool creation_started;  // a thread started since that creation began
    bool ended;
};

[[noreturn]] void badInput(const REPLAY& replay, const std::string& what)
{
    fprintf(stderr, "tandrel-replay: %s:%u: %s\n", replay.path, replay.line_number, what.c_str());
    exit(BAD_INPUT_STATUS);
}

// Field kinds of an event, one letter each:
//   T  a thread number of a started thread      N  the number of the thread that starts now
//   W  an unsigned 32-bit word (decimal or 0x hex)
//   R  a signed 32-bit routine result, optional (0 when left out); only as the last field
struct EVENT {
    const char* name;
    const char* fields;
    const char* usage;
    // values holds one entry for each letter of fields, in that order, so the functions index it
    // without checking its size.
    void (*run)(REPLAY& replay, const std::vector<uint32_t>& values);
};

// The context is empty but for the stack pointer. A start during a creation counts as that
// creation's new thread, so the usual order is 'create 0', 'start 1 SP', 'created 0 HANDLE'.
void runStart(REPLAY& replay, const std::vector<uint32_t>& v)
{
    CONTEXT context = {};
    PIN_SetContextReg(&context, REG_STACK_PTR, v[1]);
    replay.started[v[0]] = true;
    ++replay.threads_started;
    if (replay.creator != -1)
        replay.creation_started = true;
    onPthreadStart(v[0], &context, 0, nullptr);
}

void runCreate(REPLAY& replay, const std::vector<uint32_t>& v)
{
    if (replay.creator != -1)
        badInput(replay, "expected 'created " + std::to_string(replay.creator) +
                             " HANDLE' before another creation: one creation runs at a time");
    replay.creator = static_cast<int32_t>(v[0]);
    // Cleared so that a start seen before this creation cannot satisfy its 'created'.
    replay.creation_started = false;
    onPrePthreadCreate(v[0]);
}

void runCreated(REPLAY& replay, const std::vector<uint32_t>& v)
{
    if (replay.creator != static_cast<int32_t>(v[0]))
        badInput(replay, "expected 'create " + std::to_string(v[0]) + "' before 'created'");
    // A nonzero result means that the creation failed, so no start is required; the creation is
    // closed either way.
    INT32 result = static_cast<INT32>(v[2]);
    if (result == 0 && !replay.creation_started)
        badInput(replay, "expected the new thread's 'start' before a successful 'created'");
    replay.creator = -1;
    // The routine takes a pointer to the handle, as pthread_create does, so the value needs a
    // local variable to live in during the call.
    ADDRINT handle = v[1];
    onPostPthreadCreate(v[0], &handle, result);
}

// The second field is a handle, as given to 'created', not a thread number, so it is not checked
// against the started threads.
void runJoin(REPLAY& replay, const std::vector<uint32_t>& v)
{
    if (replay.creator != -1)
        badInput(replay, "expected 'created " + std::to_string(replay.creator) +
                             " HANDLE' before a join: a join waits for the creation under way");
    onPthreadJoin(v[0], v[1], static_cast<INT32>(v[2]));
}

void runEnter(REPLAY&, const std::vector<uint32_t>& v) { tandrel(v[0], v[1]); }

// As under the kit, the check runs only when the sampling predicate lets it.
void runRead(REPLAY&, const std::vector<uint32_t>& v)
{
    if (shouldSample(v[0]))
        onMemoryRead(v[0], v[1], v[2], v[3], 0);
}

void runWrite(REPLAY&, const std::vector<uint32_t>& v)
{
    if (shouldSample(v[0]))
        onMemoryWrite(v[0], v[1], v[2], v[3], 0);
}

// Lock and barrier objects are known only by their address; the detector never dereferences it.
pthread_mutex_t* lockAt(uint32_t address)
{
    // Going through uintptr_t gives an integer of pointer size, so a 64-bit build gets the address
    // extended with zeros.
    return reinterpret_cast<pthread_mutex_t*>(static_cast<uintptr_t>(address));
}
pthread_barrier_t* barrierAt(uint32_t address)
{
    return reinterpret_cast<pthread_barrier_t*>(static_cast<uintptr_t>(address));
}

// Where the script leaves RESULT out, v[2] is 0, which is success for pthread functions.
void runLock(REPLAY&, const std::vector<uint32_t>& v) { onLock(v[0], lockAt(v[1]), static_cast<INT32>(v[2])); }
void runUnlock(REPLAY&, const std::vector<uint32_t>& v) { onUnlock(v[0], lockAt(v[1])); }
void runWait(REPLAY&, const std::vector<uint32_t>& v) { onPreWait(v[0], lockAt(v[1])); }
void runWaited(REPLAY&, const std::vector<uint32_t>& v) { onPostWait(v[0], lockAt(v[1]), static_cast<INT32>(v[2])); }
void runDestroy(REPLAY&, const std::vector<uint32_t>& v) { onLockDestroy(v[0], lockAt(v[1])); }
void runBarrierInit(REPLAY&, const std::vector<uint32_t>& v) { onBarrierInit(v[0], barrierAt(v[1])); }
void runBarrierArrive(REPLAY&, const std::vector<uint32_t>& v) { onPreBarrier(v[0], barrierAt(v[1])); }
void runBarrierLeave(REPLAY&, const std::vector<uint32_t>& v) { onPostBarrier(v[0], barrierAt(v[1])); }

void runEnd(REPLAY& replay, const std::vector<uint32_t>&)
{
    if (replay.creator != -1)
        badInput(replay, "expected 'created " + std::to_string(replay.creator) + " HANDLE' before 'end'");
    // From here on replayLine() rejects every further event, so onFini() is not called a second
    // time from a script.
    replay.ended = true;
    onFini(0, nullptr);
}

// The letters must match what the function reads: runRead uses v[3] and so needs the four of
// "TWWW".
const EVENT EVENTS[] = {
    {"start", "NW", "start THREAD SP", runStart},
    {"create", "T", "create THREAD", runCreate},
    {"created", "TWR", "created THREAD HANDLE [RESULT]", runCreated},
    {"join", "TWR", "join THREAD HANDLE [RESULT]", runJoin},
    {"enter", "TW", "enter THREAD RTNID", runEnter},
    {"read", "TWWW", "read THREAD PC SP EA", runRead},
    {"write", "TWWW", "write THREAD PC SP EA", runWrite},
    {"lock", "TWR", "lock THREAD LOCK [RESULT]", runLock},
    {"unlock", "TW", "unlock THREAD LOCK", runUnlock},
    {"wait", "TW", "wait THREAD MUTEX", runWait},
    {"waited", "TWR", "waited THREAD MUTEX [RESULT]", runWaited},
    {"destroy", "TW", "destroy THREAD LOCK", runDestroy},
    {"barrier-init", "TW", "barrier-init THREAD BARRIER", runBarrierInit},
    {"barrier-arrive", "TW", "barrier-arrive THREAD BARRIER", runBarrierArrive},
    {"barrier-leave", "TW", "barrier-leave THREAD BARRIER", runBarrierLeave},
    {"end", "", "end", runEnd},
};

std::string eventNames()
{
    std::string names;
    for (const EVENT& event : EVENTS)
        names += (names.empty() ? "" : ", ") + std::string(event.name);
    return names;
}

// Accepts the text only as a whole and leaves *value alone on failure. A signed number is stored
// as its 32-bit pattern, so -1 becomes 0xFFFFFFFF and the caller casts it back.
bool parseNumber(const std::string& text, bool is_signed, uint32_t* value)
{
    const char* begin = text.c_str();
    bool negative = is_signed && *begin == '-';
    const char* digits = negative ? begin + 1 : begin;
    // A leading zero alone does not mean octal: "010" is ten.
    int base = (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ? 16 : 10;
    if (base == 16)
        digits += 2;
    // strtoull would itself skip spaces and take a sign, so the first character must be a digit
    // here; this refuses "+5", "--5" and a bare "0x". A letter in a decimal number passes this
    // test but stops strtoull, and the check of *end refuses it.
    if (*digits == '\0' || !isxdigit(static_cast<unsigned char>(*digits)))
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    unsigned long long magnitude = strtoull(digits, &end, base);
    if (*end != '\0' || errno == ERANGE)
        return false;
    if (is_signed) {
        // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
        if (negative ? magnitude > 1ull + INT32_MAX : magnitude > INT32_MAX)
            return false;
        *value = static_cast<uint32_t>(negative ? -static_cast<long long>(magnitude) : magnitude);
        return true;
    }
    if (magnitude > UINT32_MAX)
        return false;
    *value = static_cast<uint32_t>(magnitude);
    return true;
}

uint32_t parseField(REPLAY& replay, const EVENT& event, char kind, const std::string& text)
{
    std::string where = std::string("in '") + event.usage + "': ";
    uint32_t value = 0;
    switch (kind) {
    case 'T':
    case 'N':
        // The range is checked first because the number then indexes started.
        if (!parseNumber(text, false, &value) || value >= MAX_THREADS)
            badInput(replay, where + "expected a thread number below " + std::to_string(MAX_THREADS) + ", found '" +
                                 text + "'");
        if (kind == 'T' && !replay.started[value])
            badInput(replay, where + "thread " + text + " has not started: expected 'start " + text + " SP' first");
        // With threads 0 and 1 started, only 2 is accepted; this also keeps a thread from starting
        // twice.
        if (kind == 'N' && value != replay.threads_started)
            badInput(replay, where + "expected thread number " + std::to_string(replay.threads_started) +
                                 ": threads are numbered 0, 1, 2, ... in the order they start");
        return value;
    case 'W':
        if (!parseNumber(text, false, &value))
            badInput(replay, where + "expected an unsigned 32-bit number (decimal or 0x hex), found '" + text + "'");
        return value;
    default:
        if (!parseNumber(text, true, &value))
            badInput(replay, where + "expected a signed 32-bit result, found '" + text + "'");
        return value;
    }
}

void replayLine(REPLAY& replay, const std::string& line)
{
    // Without a '#', find() gives npos and substr() keeps the whole line.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string name;
    // Blank and comment lines end here, before the check for 'end', so they may still follow it.
    if (!(words >> name))
        return;
    if (replay.ended)
        badInput(replay, "expected nothing after 'end', found '" + name + "'");

    const EVENT* event = nullptr;
    for (const EVENT& candidate : EVENTS)
        if (name == candidate.name)
            event = &candidate;
    if (!event)
        badInput(replay, "unknown event '" + name + "'; expected one of: " + eventNames());

    std::vector<uint32_t> values;
    std::string field;
    for (const char* kind = event->fields; *kind; ++kind) {
        // Once a read fails, the stream stays failed. An optional result then becomes 0, and the
        // check for surplus fields below finds nothing.
        if (!(words >> field)) {
            if (*kind != 'R')
                badInput(replay, std::string("missing field: expected '") + event->usage + "'");
            values.push_back(0);
            continue;
        }
        values.push_back(parseField(replay, *event, *kind, field));
    }
    if (words >> field)
        badInput(replay, "unexpected field '" + field + "': expected '" + event->usage + "'");
    // Runs only after every field has been parsed, so a malformed line never reaches the detector.
    event->run(replay, values);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: tandrel-replay SCRIPT\n"
                        "Replays the events of SCRIPT through the detector; reports go to ./workspace/.\n");
        return BAD_INPUT_STATUS;
    }
    REPLAY replay = {};
    replay.path = argv[1];
    // Zero would name thread 0 as the creator, so "no creation" needs a value of its own.
    replay.creator = -1;

    // Opened before the detector is set up, so a wrong path stops the run before initWorkspace().
    std::ifstream script(replay.path);
    if (!script) {
        fprintf(stderr, "tandrel-replay: cannot open %s (%s): give the path of a readable replay script\n", replay.path,
                strerror(errno));
        return 1;
    }

    clearShadowMemory();
    initWorkspace();
    rd_init();
    // Taken after the setup, so the time spent on that is left out.
    run_time_begin = processorTime();
    std::string line;
    while (std::getline(script, line)) {
        // Counted before the line is replayed, and for blank lines too, so messages number lines
        // from 1 as an editor does.
        ++replay.line_number;
        replayLine(replay, line);
    }
    if (!replay.ended) {
        ++replay.line_number;
        badInput(replay, "expected 'end' as the last event: the script ends before the run does");
    }
    return 0;
}
