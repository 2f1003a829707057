// Loads the program as execve would: its file, its dynamic loader, the main stack and the heap.
#ifndef KIT_PROCESS_PROGRAM_LOADER_H
#define KIT_PROCESS_PROGRAM_LOADER_H

#include "kit/kit.h"

#include <string>
#include <vector>

namespace kit {

// What execve is given.
struct Invocation {
    std::string path;                    // as given: it names the process and is its AT_EXECFN
    int descriptor = -1;                 // the file, when it is open already; loading closes it
    std::vector<std::string> arguments;  // argv[0] first
    std::vector<std::string> environment;
};

struct LoadedProgram {
    ADDRINT entry;  // the first instruction: the dynamic loader's, when there is one
    ADDRINT stack_pointer;
};

// Reports the program and its loader to the tool. A program that cannot be loaded ends the process with a message.
LoadedProgram loadProgram(const Invocation& invocation);

}  // namespace kit

#endif
