/*
 * Turns the output of a successful `encoder-sim status` run into a map from key to value,
 * splitting each line at its first '='.
 */
#include "tests/support/EncoderSimStatus.h"

#include <stdexcept>

#include "tests/support/Text.h"

namespace testing_support {

std::map<std::string, std::string> EncoderSimStatus(const ProcessResult& run) {
  if (run.ExitCode != 0)
    throw std::runtime_error("encoder-sim status failed: " + run.Out + run.Err);
  std::map<std::string, std::string> status;
  for (const std::string& line : SplitLines(run.Out)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos)
      throw std::runtime_error("not a status line: " + line);
    // A repeated key keeps its last value, and a value may itself contain '='.
    status[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return status;
}

}  // namespace testing_support
