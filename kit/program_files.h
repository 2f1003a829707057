// The image files that the dynamic loader will map for a program, found the way it finds them.
#ifndef KIT_PROGRAM_FILES_H
#define KIT_PROGRAM_FILES_H

#include "kit/kit.h"

#include <string>
#include <vector>

namespace kit {

struct ImageFile {
    std::string path;   // as found: the executable's path, PT_INTERP, or a search directory + name
    ADDRINT bias;       // where the kit places it: load address minus link address
};

// The executable, its interpreter and the shared libraries it needs (breadth first, as the loader
// loads them), each placed at a load address of its own. False with a reason in problem when the
// executable is not a 32-bit x86 ELF program or a library cannot be found.
bool findProgramImages(const std::string& executable, std::vector<ImageFile>* files,
                       std::string* problem);

}

#endif
