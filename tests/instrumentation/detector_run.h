// One run of the tandrel command in the current directory, and what it left in ./workspace/.
#ifndef TESTS_INSTRUMENTATION_DETECTOR_RUN_H
#define TESTS_INSTRUMENTATION_DETECTOR_RUN_H

#include "tests/support/command.h"

#include <cstdint>
#include <string>

struct DetectorRun : CommandResult {
    std::string races;    // races.log
    std::string summary;  // RESULT.log
};

// Runs "tandrel ARGUMENTS". A run that hangs is killed.
DetectorRun runDetector(const std::string& arguments);

// The number that follows the last occurrence of label in text; a test failure when there is none.
uint64_t numberAfter(const std::string& text, const std::string& label);

#endif
