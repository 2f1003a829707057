// The race report: one six-line block per race appended to "./workspace/races.log", at most one per
// instruction address.
#ifndef RUNTIME_RACE_REPORT_H
#define RUNTIME_RACE_REPORT_H

#include "kit/kit.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <unordered_map>

extern std::unordered_map<uint32_t, char> race_filter_pc;  // instruction addresses reported, marked 'f'
extern PIN_LOCK race_filter_lock;
extern std::atomic<uint32_t> racing_counter;  // reports that passed the filter
extern PIN_LOCK lock_lock;                    // held from opening to closing race_file
extern std::ofstream race_file;

// The six-line block of one report; offset is the instruction's distance from its routine's start.
std::string formatRaceBlock(const char* kind, ADDRINT ea, uint32_t number, const std::string& file, INT32 line,
                            const std::string& image, const std::string& routine, uint32_t offset);

// Reports a race of kind ("write - write", "read - write", "write - read") by the instruction at pc on
// the data address ea. Called with the shadow cell's mutex held.
void reportRace(ADDRINT pc, ADDRINT ea, const char* kind);

#endif
