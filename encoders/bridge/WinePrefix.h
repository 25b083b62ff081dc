#pragma once

#include <optional>
#include <string>
#include <vector>

#include "encoders/bridge/BridgeLog.h"
#include "encoders/bridge/BridgeProcess.h"
#include "encoders/bridge/BridgeSettings.h"

namespace bridge {

// How a step of starting the host went. A step that hung would hang again if tried
// at once.
enum class TStep { Done, Failed, Hung };

// The bridge's own Wine prefix, and the programs of Wine's that run in it.
class TWinePrefix {
 public:
  // `wine`: the Wine command, found. The log outlives the prefix object.
  TWinePrefix(TSettings settings, const TBridgeLog& log, std::string wine);

  const TSettings& Settings() const { return settings_; }
  const std::string& Wine() const { return wine_; }
  const std::string& Path() const { return settings_.WinePrefix; }

  // The environment Wine runs in; `creating` for the run that makes the prefix.
  std::vector<std::string> Environment(bool creating = false) const;

  // Makes the prefix at the first start; the reason is in the log when it cannot.
  TStep Make() const;

  // Wine reaches a serial port through the prefix's device links, comN.
  void LinkSerialPorts() const;

  // Ends everything Wine runs in the prefix.
  void EndAll() const;

  // Wine's server, beside the Wine command or else on PATH.
  static std::optional<std::string> Wineserver(const std::string& wine);

 private:
  // Runs a program of Wine's (`args`) to its end, its messages into the log.
  std::optional<int> Run(const std::vector<std::string>& args, bool creating,
                         TClock::time_point deadline) const;

  TSettings settings_;
  const TBridgeLog* log_;
  std::string wine_;
};

// When Wine failed to start because the kernel runs no 32-bit programs, the line that
// says so.
std::optional<std::string> No32BitPrograms();

}  // namespace bridge
