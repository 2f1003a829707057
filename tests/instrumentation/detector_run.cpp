// Runs of the tandrel command for the end-to-end tests.
#include "tests/instrumentation/detector_run.h"

#include <gtest/gtest.h>

// Waits for the command, killed after 120 seconds, before reading the two logs it leaves behind.
DetectorRun runDetector(const std::string& arguments)
{
    CommandResult result = runCommand("timeout --foreground -s KILL 120 " TANDREL_COMMAND " " + arguments);
    return {result, readFile("workspace/races.log"), readFile("workspace/RESULT.log")};
}

uint64_t numberAfter(const std::string& text, const std::string& label)
{
    // RESULT.log grows by one block per run, so the last match belongs to the latest run.
    size_t position = text.rfind(label);
    if (position == std::string::npos) {
        ADD_FAILURE() << "no \"" << label << "\" in:\n" << text;
        return 0;
    }
    return std::stoull(text.substr(position + label.size()));
}
