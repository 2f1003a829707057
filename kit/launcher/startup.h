// What the launcher hands to the kit before it calls the tool's main.
#ifndef KIT_LAUNCHER_STARTUP_H
#define KIT_LAUNCHER_STARTUP_H

#include <string>
#include <vector>

namespace kit {
// The program to run at PIN_StartProgram: its file and its argument vector (argv[0] first).
void setProgram(const std::string& path, const std::vector<std::string>& arguments);
}  // namespace kit

#endif
