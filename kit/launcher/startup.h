// What the launcher hands to the kit before it calls the tool's main.
#ifndef KIT_LAUNCHER_STARTUP_H
#define KIT_LAUNCHER_STARTUP_H

#include "kit/process/program_loader.h"

namespace kit {

constexpr char launcher_usage[] = "kit [-stats] [-cache-size KIB] [-t TOOL.so [tool options]] -- PROGRAM [ARGS...]";

// The program that PIN_StartProgram runs.
void setProgram(Invocation invocation);

}  // namespace kit

#endif
