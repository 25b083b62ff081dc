#pragma once

#include <string>

#include "encoders/bridge/BridgeProcess.h"

namespace bridge {

// EncoderBridge.log: one time-stamped line per event, each written whole.
class TBridgeLog {
 public:
  explicit TBridgeLog(std::string path) : path_(std::move(path)) {}

  // Each line of `text` gets its time stamp; all are written at once.
  void Write(const std::string& text) const;

  // A descriptor appending to the log, for Wine's own messages; -1 when it cannot be
  // opened. The caller closes it.
  int Open() const;

 private:
  std::string path_;
};

// "1.25 s"
std::string Seconds(TClock::duration duration);

}  // namespace bridge
