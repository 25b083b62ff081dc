/*
 * Opens a pseudo-terminal pair for a test: the test reads and writes the master end, while the
 * slave's device path is handed to the program under test. Read polls the master until enough
 * bytes arrive or a deadline passes. Write sends everything in one call. If openpty fails, the
 * device path stays empty.
 */
#include "tests/bridge/PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>

namespace testing_support {

PseudoTerminal::PseudoTerminal() {
  if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
    return;
  // Only Wine is to hold the device; no program a test starts inherits it.
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  device_ = ::ttyname(slave_);
}

PseudoTerminal::~PseudoTerminal() {
  ::close(master_);
  ::close(slave_);
}

// The remaining time is recomputed on each pass, so all polls together wait no longer than
// `timeout`. A poll that times out or is interrupted loops back to the deadline check.
std::string PseudoTerminal::Read(std::size_t count, std::chrono::milliseconds timeout) const {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (bytes.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char chunk[64];
    // Each read is capped at what is still missing: with `count` 6 and 4 bytes held, at most 2 are
    // read.
    const ssize_t n = ::read(master_, chunk, std::min(sizeof chunk, count - bytes.size()));
    if (n > 0)
      bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

bool PseudoTerminal::Write(const std::string& bytes) const {
  // Counts as success only when a single write took every byte; a partial write returns false.
  return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

}  // namespace testing_support
