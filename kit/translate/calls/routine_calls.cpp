// RTN_Open, RTN_InsertCall and RTN_Close. Insertion only records; code is made when a routine first runs, as most
// never do.
#include "kit/translate/calls/routine_calls.h"

#include "kit/services/callbacks.h"
#include "kit/services/diagnostics.h"
#include "kit/translate/calls/activations.h"
#include "kit/translate/code_cache.h"

namespace kit {

namespace {

// Keeps the calls inserted around each routine until translation asks for them. RTN_Open names the
// one routine that RTN_InsertCall may add to, and RTN_Close drops the translations of its pages,
// so that new ones can take the calls in through routineCallsAt. Both variables are shared by all
// threads under the client lock.
std::unordered_map<uint32_t, RoutineCalls> calls_of_routine;  // by RTN index
RTN open_routine;

}  // namespace

// The result points into the map, so it is valid until dropInsertedCalls. The activation is made
// at the first lookup that finds after-calls and is then kept.
const RoutineCalls* routineCallsAt(RTN routine, ADDRINT address)
{
    auto entry = calls_of_routine.find(routine.index);
    if (entry == calls_of_routine.end() || address != RTN_Address(routine))
        return nullptr;
    RoutineCalls& calls = entry->second;
    if (!calls.after.empty() && !calls.activation)
        calls.activation = activationCall(address, calls.after);
    return &calls;
}

void dropInsertedCalls()
{
    calls_of_routine.clear();
    trackActivations(false);
    // Translations made earlier still contain the calls, so threads must move to a new cache.
    retireCache();
}

}  // namespace kit

void RTN_Open(RTN rtn)
{
    kit::ClientLockScope lock;
    KIT_REQUIRE(RTN_Valid(rtn), __func__, "a valid routine");
    KIT_REQUIRE(!RTN_Valid(kit::open_routine), __func__, "the routine that is open to be closed first");
    kit::open_routine = rtn;
}

void RTN_InsertCall(RTN rtn, IPOINT point, AFUNPTR routine, ...)
{
    kit::ClientLockScope lock;
    KIT_REQUIRE(RTN_Valid(rtn) && rtn == kit::open_routine, __func__, "the routine that RTN_Open opened");
    KIT_REQUIRE(point == IPOINT_BEFORE || point == IPOINT_AFTER, __func__, "IPOINT_BEFORE or IPOINT_AFTER");
    kit::RoutineCalls& calls = kit::calls_of_routine[rtn.index];
    va_list list;
    va_start(list, routine);
    (point == IPOINT_BEFORE ? calls.before : calls.after)
        .push_back(kit::parseCall(__func__, INS{}, point, routine, list));
    va_end(list);
    if (point == IPOINT_AFTER) {
        // It was made from the shorter list, so the next lookup has to make it again.
        calls.activation.reset();
        kit::trackActivations(true);
    }
}

void RTN_Close(RTN rtn)
{
    kit::ClientLockScope lock;
    KIT_REQUIRE(RTN_Valid(rtn) && rtn == kit::open_routine, __func__, "the routine that RTN_Open opened");
    kit::open_routine = RTN{};
    // Whole pages are dropped: with pages of 0x1000, a routine at 0x1ff0 of size 0x20 drops pages
    // 1 and 2.
    kit::dropTranslations(RTN_Address(rtn), RTN_Size(rtn));
}
