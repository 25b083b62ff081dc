#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// Raised by Deactivate when connection threads outlive its wait.
class ETerminateThreadTimeout : public std::runtime_error {
 public:
  ETerminateThreadTimeout() : std::runtime_error("Terminate Thread Timeout") {}
};

// The listening server: every IPv4 address at the default port, backlog 15, one
// thread per accepted connection, each serving one request through TCPServerExecute.
// A connection from a host the allow-list leaves out is closed at once, before it is
// read or takes a thread. Connections are not limited by number, only by what the
// process may hold: activation raises the soft limit of open files to its hard limit
// and keeps a reserve of descriptors for the program's own files, and a task limit
// (RLIMIT_NPROC, the cgroup's pids.max) lowers the ceiling further. When the
// connections use up the rest, or no further thread or descriptor can be had, and
// another client connects, the connection that has waited longest without delivering
// a whole request is closed to make room for it; nobody's connection is closed before
// another client actually connects.
//
// Under a service manager (NOTIFY_SOCKET) activation says READY=1 once the port
// listens, and the accepting thread feeds the watchdog (WATCHDOG_USEC) for as long
// as it goes round.
class TDoorlockServer {
 public:
  TDoorlockServer();
  // Deactivates, swallowing a timeout: a destructor must not throw.
  ~TDoorlockServer();
  TDoorlockServer(const TDoorlockServer&) = delete;
  TDoorlockServer& operator=(const TDoorlockServer&) = delete;

  void SetDefaultPort(int port);  // 0 picks a free port (tests)
  int DefaultPort() const;
  // The port actually listened on while active.
  int BoundPort() const;
  bool Active() const;

  // The connections held open at most, fixed at activation from the open file limit
  // and the task limits; 0 before. SetMaxConnections, before activation, sets it
  // instead (tests).
  int MaxConnections() const;
  void SetMaxConnections(int count);

  // Who may connect: an AllowedClients list (TAllowedClients), taken at activation,
  // which logs a list it cannot read. Empty: every host.
  void SetAllowedClients(std::string list);

  // Throws std::runtime_error naming the port when it cannot listen.
  void Activate();
  // Stops listening, shuts down every open connection and waits at most 5000 ms for
  // the connection threads; throws ETerminateThreadTimeout when some still run.
  void Deactivate();
  // Another wait for Deactivate (tests).
  void SetDeactivationWait(std::chrono::milliseconds wait);

  struct State;  // shared with the connection threads

 private:
  std::shared_ptr<State> state_;
};

// Connection threads of every server that have not finished yet. After a deactivation
// that timed out, they may still use the driver, the record store, the options and
// the log: shut-down must then destroy none of them.
int ConnectionThreadsRunning();

// Tasks this process may still start under the pids.max of its cgroup and of the
// cgroups above it; nullopt where none is set or none can be read. The paths are
// seams for tests.
std::optional<long long> CgroupTaskRoom(const std::string& cgroupList = "/proc/self/cgroup",
                                        const std::string& cgroupRoot = "/sys/fs/cgroup");
