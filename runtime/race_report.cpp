// The race report. Not tuned for speed: a report looks up the kit's routine and line tables and opens
// and closes the file, so each block is in the file when reportRace returns. Its locks are taken one
// after the other, never two at once.
#include "runtime/race_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// Turns a detected race into a numbered text block in the log. reportRace lets each instruction
// address through once, looks up its source line, image and routine, takes a number and passes the
// formatted block to appendBlock. Numbers are taken before lock_lock, so blocks of threads that
// report together may stand in the file out of number order.
std::unordered_map<uint32_t, char> race_filter_pc;
PIN_LOCK race_filter_lock;
std::atomic<uint32_t> racing_counter;
PIN_LOCK lock_lock;
std::ofstream race_file;

namespace {

const char RACE_FILE_PATH[] = "./workspace/races.log";
bool append_failure_told;  // under lock_lock

bool passesFilter(ADDRINT pc)
{
    PIN_GetLock(&race_filter_lock, 1);
    // emplace inserts only an absent key and tells whether it did, so of two threads arriving with
    // the same pc just one gets true.
    bool first = race_filter_pc.emplace(pc, 'f').second;
    PIN_ReleaseLock(&race_filter_lock);
    return first;
}

void appendBlock(const std::string& block)
{
    PIN_GetLock(&lock_lock, 1);
    // Cleared so that the message below cannot show an error left by an earlier call; if it is
    // still 0 after a failure, the text is "write failed".
    errno = 0;
    race_file.open(RACE_FILE_PATH, std::ios::out | std::ios::app);
    race_file << block;
    bool written = race_file.good();
    race_file.close();
    if (!written && !append_failure_told) {
        append_failure_told = true;
        fprintf(stderr,
                "tandrel: cannot append race reports to %s (%s); the races found are counted in the run "
                "summary but not written: create a writable directory ./workspace in the program's working "
                "directory and run again.\n",
                RACE_FILE_PATH, errno ? strerror(errno) : "write failed");
    }
    PIN_ReleaseLock(&lock_lock);
}

}  // namespace

std::string formatRaceBlock(const char* kind, ADDRINT ea, uint32_t number, const std::string& file, INT32 line,
                            const std::string& image, const std::string& routine, uint32_t offset)
{
    char address[16];
    snprintf(address, sizeof address, "0x%X", ea);
    std::string block = "------------ ";
    block += kind;
    block += " @ ";
    block += address;
    block += "-----------------\n  No: " + std::to_string(static_cast<int>(number));
    block += "\n\t\tVar:\tNot available.\n\t\tFile:\t" + file + " : " + std::to_string(line) + "\n";
    block += image + "\t" + routine + "\t" + std::to_string(static_cast<int32_t>(offset));
    block += "\n+++++++++++++++++++++++++++++++++++++++++++++++++\n";
    return block;
}

void reportRace(ADDRINT pc, ADDRINT ea, const char* kind)
{
    if (!passesFilter(pc))
        return;

    std::string file, image, routine;
    INT32 line = 0;
    ADDRINT start = pc;  // no routine: offset 0
    // The names are copied into local strings under the client lock, so the slow file work runs
    // after it is released. Without a valid routine, image and routine stay empty.
    PIN_LockClient();
    RTN rtn = RTN_FindByAddress(pc);
    PIN_GetSourceLocation(pc, nullptr, &line, &file);
    if (RTN_Valid(rtn)) {
        image = IMG_Name(SEC_Img(RTN_Sec(rtn)));
        routine = RTN_Name(rtn);
        start = RTN_Address(rtn);
    }
    PIN_UnlockClient();

    uint32_t number = racing_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    // The offset is in bytes: pc 0x8048510 in a routine that starts at 0x8048500 gives 16.
    appendBlock(formatRaceBlock(kind, ea, number, file, line, image, routine, pc - start));
}
