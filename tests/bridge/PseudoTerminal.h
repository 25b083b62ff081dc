#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

// A pseudo-terminal pair: the Linux end of a serial line, and the device a Windows
// program under Wine opens as COMn.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The device's path; empty when no pair could be made.
  const std::string& Device() const { return device_; }

  // The bytes the other end wrote, up to `count` or until `timeout`.
  std::string Read(std::size_t count, std::chrono::milliseconds timeout) const;
  bool Write(const std::string& bytes) const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string device_;
};

}  // namespace testing_support
