#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "encoders/bridge/BridgeLog.h"
#include "encoders/bridge/BridgeProcess.h"
#include "encoders/bridge/WinePrefix.h"

// encoder-host.exe running under Wine, and the frames that go to it and come back.
namespace bridge {

enum class TReadStatus {
  Ok,
  Ended,     // the other side closed its end
  TimedOut,  // no whole frame before the deadline
  Broken,    // reading failed
  Oversized  // the frame announced a length no message can have
};

// A whole frame's body from `fd` before `deadline`.
TReadStatus ReadFrame(int fd, TClock::time_point deadline, std::string& body);

// Writes the whole frame; false when the host has gone.
bool WriteFrame(int fd, const std::string& frame);

// One running encoder-host.exe and the Wine prefix it runs in.
class THost {
 public:
  THost(TWinePrefix prefix, pid_t pid, int toHost, int fromHost);
  ~THost() { Kill(); }
  THost(const THost&) = delete;
  THost& operator=(const THost&) = delete;

  // The host closed its output: it is ending, give it a moment to tell how.
  static constexpr auto kEndingGrace = std::chrono::milliseconds(500);

  const TWinePrefix& Prefix() const { return prefix_; }
  const TSettings& Settings() const { return prefix_.Settings(); }
  pid_t Pid() const { return pid_; }
  int ToHost() const { return toHost_; }
  int FromHost() const { return fromHost_; }

  // Asks the host to end (end of its input), waits a little, then kills it.
  void End();

  // Reaps a host that has ended, or kills one that has not within `grace`; says how
  // it ended.
  std::string Kill(TClock::duration grace = TClock::duration::zero());

 private:
  void Forget();

  TWinePrefix prefix_;
  pid_t pid_;
  int toHost_;
  int fromHost_;
};

// How a start of the host went.
struct THostStart {
  std::unique_ptr<THost> Host;  // null when it failed
  std::string Failure;          // why, for the log
  bool Hung = false;            // it did not answer in time
};

// Starts `wine encoder-host.exe DLL-FOLDER` in the prefix and waits for the host's
// greeting, logging the start; the prefix is made already.
THostStart StartHost(const TWinePrefix& prefix, const TBridgeLog& log);

}  // namespace bridge
