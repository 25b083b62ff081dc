#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "encoders/bridge/BridgeLog.h"
#include "encoders/bridge/BridgeProcess.h"
#include "encoders/bridge/BridgeSettings.h"
#include "platform/UniqueFd.h"

namespace bridge {

// How a step of starting the host went. A step that hung would hang again if tried
// at once.
enum class TStep { Done, Failed, Hung };

// The bridge's own Wine prefix, and the programs of Wine's that run in it.
class TWinePrefix {
 public:
  // `wine`: the Wine command, found; `arch`: the kind of prefix to make (the maker's
  // DLLs need "win32"). The log outlives the prefix object.
  TWinePrefix(TSettings settings, const TBridgeLog& log, std::string wine,
              std::string arch = "win32");

  const TSettings& Settings() const { return settings_; }
  const std::string& Wine() const { return wine_; }
  const std::string& Path() const { return settings_.WinePrefix; }
  // Whether the prefix has been made: Wine has left its registry in it.
  bool Exists() const;

  // The environment Wine runs in; `creating` for the run that makes the prefix.
  std::vector<std::string> Environment(bool creating = false) const;

  // Makes the prefix at the first start; the reason is in the log when it cannot.
  TStep Make() const;

  // Makes Wine map COM1 to COM6 to the devices the settings name, and the others to
  // its own choice. Wine makes the prefix's device links (dosdevices/comN) itself at
  // each start, from the devices it finds and from its registry
  // (HKLM\Software\Wine\Ports): only the registry is sure to hold, so that is set,
  // when it differs, and Wine's server is let end so that the next start reads it.
  TStep MapSerialPorts() const;

  // The values of HKLM\Software\Wine\Ports for COM1 to COM6, as the prefix's registry
  // file holds them while Wine's server does not run; empty where there is none.
  std::array<std::string, kComPorts> MappedPorts() const;

  // Logs a line, with the remedy, for each mapped device that is missing or that this
  // account may not read and write.
  void CheckSerialDevices() const;

  // Ends everything Wine runs in the prefix.
  void EndAll() const;

  // Wine's server, beside the Wine command or else on PATH.
  static std::optional<std::string> Wineserver(const std::string& wine);

 private:
  // Runs a program of Wine's (`args`) to its end, its messages into the log.
  std::optional<int> Run(const std::vector<std::string>& args, bool creating,
                         TClock::time_point deadline, const std::string& dir = {}) const;
  // Runs a Wine command as Run does, then, when it succeeded, waits for Wine's server
  // to end, so that the registry files hold what the command changed.
  std::optional<int> RunToRegistry(const std::vector<std::string>& args, bool creating,
                                   TClock::time_point deadline, const std::string& dir = {}) const;

  TSettings settings_;
  const TBridgeLog* log_;
  std::string wine_;
  std::string arch_;
};

// Why this account cannot use `device` as COM`port`, with the remedy; nothing when it
// can. Its permissions are checked, and with `open` the device is opened and closed
// again too (which may toggle a modem line: not before every start of the host).
std::optional<std::string> SerialDeviceProblem(int port, const std::string& device,
                                               bool open = false);

// The right to run an encoder host in a prefix, for one program or self-check at a
// time: two hosts would fight over the encoder's port, and Wine's server is ended
// under whoever else used it.
class TPrefixLock {
 public:
  TPrefixLock() = default;
  // Waits for the lock of a prefix already made until `deadline`; a lock not held when
  // it did not come.
  static TPrefixLock Take(const std::string& prefix, TClock::time_point deadline);
  bool Held() const { return fd_.Valid(); }

 private:
  plat::TUniqueFd fd_;
};

// Why the Wine setting `wine` found no program: `searched` and the PATH looked through
// for a bare name, "no such executable file" for a path.
std::string WineNotFound(const std::string& wine, const std::string& searched);
// What to do then, after "install" or "Install".
inline constexpr const char* kInstallWine =
    " Wine (apt-get install wine wine32:i386) or set Wine in EncoderBridge.ini to its full path";

// When Wine failed to start because the kernel runs no 32-bit programs, the line that
// says so.
std::optional<std::string> No32BitPrograms();

}  // namespace bridge
