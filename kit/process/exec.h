// Replacing the program with another, and the program's own file behind /proc/self/exe.
#ifndef KIT_PROCESS_EXEC_H
#define KIT_PROCESS_EXEC_H

#include "kit/kit.h"

#include <string>
#include <string_view>

namespace kit {

// A 32-bit file is executed as: kit -exec DESCRIPTOR NAME -- ARGUMENTS..., with the file open at DESCRIPTOR.
constexpr std::string_view exec_option = "-exec";
// The launcher then takes this prefix off the variables that have it. It keeps those that are meant for the
// program's dynamic loader, such as LD_PRELOAD, from acting on the launcher's own.
constexpr std::string_view hidden_variable_prefix = "KIT_HIDDEN_";

// execveat, with the program's own pointers (execve: AT_FDCWD and no flags). Returns only on failure.
long executeProgram(int directory, ADDRINT path, ADDRINT argv, ADDRINT envp, int flags);

// True when path is one of the names of this process's "exe" link, which must lead to the program, not to the kit.
bool isOwnExecutableLink(const std::string& path);
// What that link must read: the program's canonical path.
const std::string& programFile();
void setProgramFile(const std::string& path);

}  // namespace kit

#endif
