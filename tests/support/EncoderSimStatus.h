#pragma once

#include <map>
#include <string>

#include "tests/support/ProcessRunner.h"

namespace testing_support {

// What a run of `encoder-sim status` printed, by key; throws when the run failed or
// printed a line that is no "key=value".
std::map<std::string, std::string> EncoderSimStatus(const ProcessResult& run);

}  // namespace testing_support
