#pragma once

#include <cstdint>
#include <string>

// The values TSysOption keeps; as constructed, the defaults of keys Option.ini lacks.
struct TSysOptionValues {
  std::int32_t DoorlockPortNo = 8886;
  bool UseNativeDoorlockDb = false;
  bool SaveDoorlockRecord = false;
  std::int32_t PolicePortNo = 8885;
  std::int32_t MemberPortNo = 8883;
  std::int32_t ScanPortNo = 8881;
  std::string Password = "qelvim";
  std::int32_t DelayMinutes = 0;
  std::int32_t DelayMinutes2 = 0;
  // Who may connect (TAllowedClients); empty: every host. Read, never written: the
  // hotel edits it by hand, and a save of the other keys keeps its line.
  std::string AllowedClients;
};

// System settings: the administrator password, the request server's port, the
// card time offsets and the two switches of the card database. Option.ini is
// TOption's file too: Load and Save take its lock (OptionFileMutex), so that a save
// of one never drops the other's fresh keys.
class TSysOption : public TSysOptionValues {
 public:
  explicit TSysOption(std::string fileName);

  void Load();
  // Writes the nine keys; throws plat::EIniFileException when the file cannot be written.
  void Save();

  std::string FileName;
};

extern TSysOption* SysOption;
