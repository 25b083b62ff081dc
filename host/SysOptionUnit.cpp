/*
 * Reads and writes the system settings (the password, the port numbers, the card delays and the
 * record flags) in Option.ini. It holds the same OptionFileMutex as TOption, so neither class
 * reads or saves the shared file while the other does. A key missing from the file takes its
 * TSysOptionValues default.
 */
#include "host/SysOptionUnit.h"

#include <mutex>

#include "host/OptionUnit.h"
#include "platform/IniFile.h"

TSysOption* SysOption = nullptr;

namespace {
constexpr const char* kSysSection = "SysOption";
// The same section that TOption writes its lock keys to, so both classes write keys into it.
constexpr const char* kLockSection = "DoorlockOption";
}  // namespace

TSysOption::TSysOption(std::string fileName) : FileName(std::move(fileName)) {}

void TSysOption::Load() {
  std::lock_guard lock(OptionFileMutex());
  const plat::TIniFile ini(FileName);
  const TSysOptionValues defaults;
  Password = ini.ReadString(kSysSection, "Password", defaults.Password);
  DoorlockPortNo = ini.ReadInteger(kSysSection, "DoorlockPortNo", defaults.DoorlockPortNo);
  PolicePortNo = ini.ReadInteger(kSysSection, "PolicePortNo", defaults.PolicePortNo);
  MemberPortNo = ini.ReadInteger(kSysSection, "MemberPortNo", defaults.MemberPortNo);
  ScanPortNo = ini.ReadInteger(kSysSection, "ScanPortNo", defaults.ScanPortNo);
  DelayMinutes = ini.ReadInteger(kLockSection, "DelayMinutes", defaults.DelayMinutes);
  DelayMinutes2 = ini.ReadInteger(kLockSection, "DelayMinutes2", defaults.DelayMinutes2);
  UseNativeDoorlockDb =
      ini.ReadBool(kLockSection, "UseNativeDoorlockDb", defaults.UseNativeDoorlockDb);
  SaveDoorlockRecord =
      ini.ReadBool(kLockSection, "SaveDoorlockRecord", defaults.SaveDoorlockRecord);
  // Save does not write AllowedClients; only Load touches it.
  AllowedClients = ini.ReadString(kSysSection, "AllowedClients", defaults.AllowedClients);
}

void TSysOption::Save() {
  // Same file as TOption: a save of one must not drop the other's fresh keys.
  std::lock_guard lock(OptionFileMutex());
  plat::TIniFile ini(FileName);
  ini.WriteString(kSysSection, "Password", Password);
  ini.WriteInteger(kSysSection, "DoorlockPortNo", DoorlockPortNo);
  ini.WriteInteger(kSysSection, "PolicePortNo", PolicePortNo);
  ini.WriteInteger(kSysSection, "MemberPortNo", MemberPortNo);
  ini.WriteInteger(kSysSection, "ScanPortNo", ScanPortNo);
  ini.WriteInteger(kLockSection, "DelayMinutes", DelayMinutes);
  ini.WriteInteger(kLockSection, "DelayMinutes2", DelayMinutes2);
  ini.WriteBool(kLockSection, "UseNativeDoorlockDb", UseNativeDoorlockDb);
  ini.WriteBool(kLockSection, "SaveDoorlockRecord", SaveDoorlockRecord);
  // Stores only after every key above is set; a failure raises EIniFileException naming the file
  // in GBK.
  UpdateOptionFile(ini);
}
