// PIN_StartProgram: from the tool's main to the program's first instruction.
#include "kit/launcher/startup.h"

#include "kit/services/callbacks.h"
#include "kit/services/diagnostics.h"

namespace {
std::string program_path;
std::vector<std::string> program_arguments;
}  // namespace

void kit::setProgram(const std::string& path, const std::vector<std::string>& arguments)
{
    program_path = path;
    program_arguments = arguments;
}

void PIN_StartProgram()
{
    KIT_REQUIRE(!program_path.empty(), "PIN_StartProgram", "a program: run the tool with the kit launcher");
    kit::closeRegistrations();
    kit::fatal("cannot run " + program_path + ": this build has no engine; use tandrel-replay");
}
