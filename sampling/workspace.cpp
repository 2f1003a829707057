// The routine parallel map file "./workspace/mapOut.log": loaded at start-up, rewritten at the end of the run.
// Read once and written once, both while no application thread runs, so nothing here takes a lock.
#include "sampling/workspace.h"

#include "sampling/sampler.h"

#include <cstdio>

RTN_PAIR_MAP RTN_Rel;
RTN_PAIR_MAP RTN_Res;
bool first_run;
std::ofstream rtn_parallel_map_out_stream;

namespace {

const char MAP_FILE_PATH[] = "./workspace/mapOut.log";

}  // namespace

void initWorkspace()
{
    std::ifstream map_file(MAP_FILE_PATH);
    first_run = !map_file.is_open();
    // Formatted extraction: any white space between fields, and reading stops at the end of the file,
    // at a field that is not a number and at a number outside its type.
    uint32_t first, second;
    int32_t value;
    while (map_file >> first >> second >> value)
        insertPairIfAbsent(RTN_Rel, RTN_PAIR(first, second), value);
}

void mergeRTNPairs()
{
    for (uint32_t i = 0; i < startedThreads(); ++i) {
        TH_STATE* thread = threadRecord(i);
        // Thread number 1's pairs are left out of the file.
        if (i == 1 || !thread)
            continue;
        forEachPair(thread->rtn_res, [](RTN_PAIR pair, int32_t value) { addPair(RTN_Res, pair, value); });
    }
}

void writeRTNParallelMap()
{
    rtn_parallel_map_out_stream.open(MAP_FILE_PATH, std::ios::out | std::ios::trunc);
    if (!rtn_parallel_map_out_stream.is_open())
        printf("Error...open file: %s\n", "mapOut.log");
    forEachPair(RTN_Res, [](RTN_PAIR pair, int32_t value) {
        rtn_parallel_map_out_stream << pair.first << '\t' << pair.second << '\t' << value << std::endl;
    });
    rtn_parallel_map_out_stream.close();
}
