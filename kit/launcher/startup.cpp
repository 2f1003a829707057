// PIN_StartProgram: from the tool's main to the program's first instruction.
#include "kit/launcher/startup.h"

#include "kit/process/exit.h"
#include "kit/process/lifecycle.h"
#include "kit/services/callbacks.h"
#include "kit/services/diagnostics.h"
#include "kit/syscalls/table.h"

#include <optional>

namespace {
std::optional<kit::Invocation> program;
}

void kit::setProgram(Invocation invocation) { program = std::move(invocation); }

void PIN_StartProgram()
{
    // Not the launcher's check: a tool shows its usage without a program.
    if (!program)
        kit::fatal(std::string("no program given; usage: ") + kit::launcher_usage);
    kit::closeRegistrations();
    kit::guardToolExits();
    const kit::LoadedProgram loaded = kit::loadProgram(*program);
    kit::runProgram(loaded.entry, loaded.stack_pointer, kit::systemCall);
}
