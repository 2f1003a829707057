// The tool's entry function and its option. main runs once, before any code of the application, so it locks nothing.
#include "instrumentation/Instrumentor.h"
#include "kit/kit.h"
#include "runtime/shadow_memory.h"
#include "runtime/thread_state.h"
#include "sampling/run_summary.h"
#include "sampling/workspace.h"

#include <iostream>

namespace {

// Accepted and listed, but never read: the workspace files have fixed paths.
KNOB<std::string> workspace(KNOB_MODE_WRITEONCE, "pintool", "Workspace-Directory", "./workspace/",
                            "Please specify a workspace dir/folder");

int Usage()
{
    std::cerr << KNOB_BASE::StringKnobSummary() << std::endl;
    return -1;
}

}  // namespace

__attribute__((visibility("default"))) int main(int argc, char* argv[])
{
    if (PIN_Init(argc, argv))
        return Usage();
    PIN_InitSymbols();

    clearShadowMemory();
    initWorkspace();
    rd_init();  // copies the pairs that initWorkspace has loaded

    IMG_AddInstrumentFunction(onImageLoad, nullptr);
    TRACE_AddInstrumentFunction(onTrace, nullptr);
    PIN_AddThreadStartFunction(onPthreadStart, nullptr);
    PIN_AddFiniFunction(onFini, nullptr);

    run_time_begin = processorTime();
    PIN_StartProgram();
}
