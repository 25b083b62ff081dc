/*
 * Reads EncoderBridge.ini in the bridge folder into a TSettings. Paths are made absolute against
 * that folder, and timeouts that are missing or not positive keep the struct's defaults. The six
 * COM entries are read from their own section, and an absent entry stays empty.
 */
#include "encoders/bridge/BridgeSettings.h"

#include "platform/IniFile.h"

namespace bridge {
namespace {

constexpr const char* kSection = "EncoderBridge";
constexpr const char* kPortsSection = "SerialPorts";

std::string Absolute(const std::string& dir, const std::string& path) {
  // A path that starts with "/" is kept as it is. Any other path, an empty one too, is appended to
  // dir, which already ends in "/": "maker" with "/opt/app/" gives "/opt/app/maker", and "" gives
  // dir itself.
  return !path.empty() && path[0] == '/' ? path : dir + path;
}

}  // namespace

TSettings TSettings::Load(const std::string& dir) {
  const plat::TIniFile ini(dir + kSettingsFile);
  TSettings settings;
  settings.Dir = dir;
  settings.DllFolder = Absolute(dir, ini.ReadString(kSection, "DllFolder", "maker"));
  settings.Wine = ini.ReadString(kSection, "Wine", "wine");
  settings.WinePrefix = Absolute(dir, ini.ReadString(kSection, "WinePrefix", "wine-prefix"));
  const auto seconds = [&](const char* key, std::chrono::seconds fallback) {
    const std::int32_t value =
        ini.ReadInteger(kSection, key, static_cast<std::int32_t>(fallback.count()));
    // Zero or a negative number keeps the default, so CallTimeout=0 cannot make every call time
    // out at once.
    return value > 0 ? std::chrono::seconds(value) : fallback;
  };
  settings.CallTimeout = seconds("CallTimeout", settings.CallTimeout);
  settings.StartTimeout = seconds("StartTimeout", settings.StartTimeout);
  settings.PrefixTimeout = seconds("PrefixTimeout", settings.PrefixTimeout);
  settings.RetryInterval = seconds("RetryInterval", settings.RetryInterval);
  for (int i = 0; i < kComPorts; ++i)
    settings.ComPorts[i] = ini.ReadString(kPortsSection, "COM" + std::to_string(i + 1), "");
  return settings;
}

}  // namespace bridge
