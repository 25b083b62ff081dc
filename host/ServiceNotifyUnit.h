#pragma once

#include <chrono>
#include <string>
#include <string_view>

// Tells a service manager how the program is, as systemd documents its notification
// protocol: one datagram per message ("READY=1", "WATCHDOG=1", ...) to the socket
// that NOTIFY_SOCKET names, a path or, after "@", an abstract name. Without
// NOTIFY_SOCKET, as for the desktop program and the tests, it sends nothing.
class TServiceNotifier {
 public:
  TServiceNotifier() = default;
  ~TServiceNotifier();
  TServiceNotifier(const TServiceNotifier&) = delete;
  TServiceNotifier& operator=(const TServiceNotifier&) = delete;

  // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID, and opens a socket that is
  // kept, so that a full descriptor table cannot keep the watchdog from being fed.
  void Open();
  void Close();
  bool Enabled() const { return fd_ >= 0; }

  // Sends `state` as it is (lines "NAME=value"); a failure is not reported: the
  // program serves all the same.
  void Notify(std::string_view state);

  // The longest the program should go between two keep-alives: half of WATCHDOG_USEC,
  // as systemd recommends; zero when no watchdog watches this process. A caller that
  // calls KeepAlive at least twice a period keeps it fed.
  std::chrono::microseconds WatchdogPeriod() const { return watchdogPeriod_; }
  // Sends "WATCHDOG=1" when half a period has passed since the last one.
  void KeepAlive(std::chrono::steady_clock::time_point now);

 private:
  int fd_ = -1;
  std::string address_;  // the socket's name, "\0..." for an abstract one
  std::chrono::microseconds watchdogPeriod_{0};
  std::chrono::steady_clock::time_point lastKeepAlive_{};
};
