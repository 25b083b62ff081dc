#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TempDir.h"

namespace testing_support {

// How long the program may take to start listening or to end, on a busy machine under
// the sanitizers.
constexpr std::chrono::minutes kProgramDeadline{1};

// A listening socket on a free loopback port, as another program holding the port.
class HeldPort {
 public:
  HeldPort();
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A fresh directory holding the program, the simulated encoder's libraries and
// tool, and (unless told otherwise) an empty Client.mdb, as an installation has.
class Installation {
 public:
  explicit Installation(bool withDatabase = true);
  ~Installation();

  std::string File(const std::string& name) const { return dir_.File(name); }
  // Option.ini with `doorlockOptions` ("Key=value\n" lines, if any) in [DoorlockOption]
  // and `port` in [SysOption].
  void WriteOptions(int port, const std::string& doorlockOptions = {}) const;
  const std::string& Dir() const { return dir_.Path(); }

  // Starts the program as on a server without a desktop (no DISPLAY,
  // WAYLAND_DISPLAY or QT_QPA_PLATFORM), with `environment` ("NAME=value") on top.
  void Launch(const std::vector<std::string>& environment = {});
  // Launches it; false when it does not listen on `port` within a minute.
  bool Start(int port, const std::vector<std::string>& environment = {});
  // Waits for the exit; returns the exit status, or -1 when a signal ended it or it
  // still ran after a minute (it is then killed).
  int WaitForExit();
  // Whether the program has ended (or never ran); its exit status is then kept.
  bool Ended();
  // Makes Launch run the program as this user and group when the tests run as root.
  void RunAs(uid_t uid, gid_t gid) {
    runAsUid_ = uid;
    runAsGid_ = gid;
  }
  // Makes Launch give the program this limit of open files, as a login or a service
  // manager would set it.
  void LimitFiles(const rlimit& files) { files_ = files; }
  // Sends `signal`, then waits for the exit as WaitForExit does.
  int Stop(int signal = SIGTERM);
  // Runs the program in the foreground until it exits (for start-up refusals and
  // the options that end it at once).
  ProcessResult RunToExit(const std::vector<std::string>& args = {});
  // Kills the program at once.
  void Kill();
  // The running program's process id; -1 when it does not run.
  pid_t Pid() const { return pid_; }

  // The day's log in UTF-8, one line each, time stamps cut off.
  std::vector<std::string> LogLines() const;

  ProcessResult Client(std::vector<std::string> args) const;
  ProcessResult EncoderSim(std::vector<std::string> args) const;
  // `encoder-sim status` of the installation's encoder, by key.
  std::map<std::string, std::string> EncoderSimStatus() const;
  std::string ProgramStderr() const;

 private:
  // Tests may run the program as another user there.
  TempDir dir_{TempDir::Reach::AnyUser};
  pid_t pid_ = -1;
  int exitStatus_ = -1;  // as WaitForExit returns it, once Ended() saw the end
  uid_t runAsUid_ = 0;   // 0: as the tests run
  gid_t runAsGid_ = 0;
  std::optional<rlimit> files_;
};

}  // namespace testing_support
