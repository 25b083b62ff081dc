#pragma once

#include <array>
#include <chrono>
#include <string>

// What the bridge folder holds and what EncoderBridge.ini in it says.
namespace bridge {

inline constexpr const char* kSettingsFile = "EncoderBridge.ini";
inline constexpr const char* kLogFile = "EncoderBridge.log";
inline constexpr const char* kHostFile = "encoder-host.exe";
inline constexpr int kComPorts = 6;

struct TSettings {
  std::string Dir;  // the bridge folder, with its "/"
  std::string DllFolder;
  std::string Wine;
  std::string WinePrefix;
  std::chrono::seconds CallTimeout{30};
  std::chrono::seconds StartTimeout{60};
  std::chrono::seconds PrefixTimeout{300};
  // After a start that hung, calls fail at once for so long before the next try.
  std::chrono::seconds RetryInterval{30};
  // The device behind COM1 to COM6; empty where Wine's own choice holds.
  std::array<std::string, kComPorts> ComPorts;

  std::string HostPath() const { return Dir + kHostFile; }

  // EncoderBridge.ini of `dir`; relative paths are taken from `dir`.
  static TSettings Load(const std::string& dir);
};

}  // namespace bridge
