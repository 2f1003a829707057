// Replacing the program with another, and the program's own file behind /proc/self/exe.
#ifndef KIT_PROCESS_EXEC_H
#define KIT_PROCESS_EXEC_H

#include "kit/kit.h"

#include <string>

namespace kit {

// execveat, with the program's own pointers (execve: AT_FDCWD and no flags). Returns only on failure.
long executeProgram(int directory, ADDRINT path, ADDRINT argv, ADDRINT envp, int flags);

// True when path is one of the names of this process's "exe" link, which must lead to the program, not to the kit.
bool isOwnExecutableLink(const std::string& path);
// What that link must read: the program's canonical path.
const std::string& programFile();

}  // namespace kit

#endif
