/*
 * Runs the encoder-sim program against this encoder's own directory. Tool puts --dir and that
 * directory ahead of the caller's arguments and runs the binary from BinDir. Do turns any non-zero
 * exit into a runtime_error that carries the arguments and both output streams. Status parses the
 * status verb's output into a map.
 */
#include "tests/encoders/SimulatedEncoder.h"

#include "tests/support/EncoderSimStatus.h"

#include <stdexcept>

namespace testing_support {
namespace {

std::string Joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments)
    text += (text.empty() ? "" : " ") + a;
  return text;
}

}  // namespace

// dir_ is declared before simDir_, so the directory exists before ENCODER_SIM_DIR is pointed at
// it.
SimulatedEncoder::SimulatedEncoder() : simDir_("ENCODER_SIM_DIR", dir_.Path()) {}

SimulatedEncoder::~SimulatedEncoder() = default;

ProcessResult SimulatedEncoder::Tool(const std::vector<std::string>& arguments) const {
  std::vector<std::string> all = {"--dir", dir_.Path()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return RunProcess(BinDir() + "encoder-sim", all);
}

void SimulatedEncoder::Do(const std::vector<std::string>& arguments) const {
  const ProcessResult result = Tool(arguments);
  if (result.ExitCode != 0) {
    throw std::runtime_error("encoder-sim " + Joined(arguments) + " failed: " + result.Out +
                             result.Err);
  }
}

std::map<std::string, std::string> SimulatedEncoder::Status() const {
  return EncoderSimStatus(Tool({"status"}));
}

}  // namespace testing_support
