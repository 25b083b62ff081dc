#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace testing_support {

// Stands in for systemd: a datagram socket bound at a path, as NOTIFY_SOCKET names it,
// that collects what the program tells its service manager.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  const std::string& Path() const { return path_; }
  // The next message, or nullopt when none comes within `wait`.
  std::optional<std::string> Next(std::chrono::milliseconds wait);
  // Waits up to ten seconds for a message that holds the line `line` ("READY=1").
  bool Receive(const std::string& line);
  // Waits up to ten seconds for a spell of `quiet` in which no message holds `line`.
  bool FallsSilent(const std::string& line, std::chrono::milliseconds quiet);

 private:
  std::string path_;
  int fd_ = -1;
};

// Whether `message` holds the line `line`.
bool HasLine(const std::string& message, const std::string& line);

}  // namespace testing_support
