// A tool for the launcher tests: prints every image it is shown and the exit code at the end.
#include "kit/kit.h"

#include <cstdio>

namespace {

KNOB<std::string> label(KNOB_MODE_WRITEONCE, "pintool", "label", "probe", "Prefix of each line");

void onImage(IMG img, void*)
{
    RTN main_routine = RTN_FindByName(img, "main");
    std::printf("%s image %s%s\n", label.Value().c_str(), IMG_Name(img).c_str(),
                RTN_Valid(main_routine) ? " has main" : "");
}

void onFini(INT32 code, void*)
{
    std::printf("%s fini %d\n", label.Value().c_str(), code);
}

}

int main(int argc, char* argv[])
{
    if (PIN_Init(argc, argv)) {
        std::fprintf(stderr, "%s\n", KNOB_BASE::StringKnobSummary().c_str());
        return -1;
    }
    PIN_InitSymbols();
    IMG_AddInstrumentFunction(onImage, nullptr);
    PIN_AddFiniFunction(onFini, nullptr);
    PIN_StartProgram();
}
