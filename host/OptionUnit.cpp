/*
 * Keeps the lock-encoder settings and the running card number in Option.ini. Load, Save, Values,
 * NextCardNo and Change each hold OptionFileMutex for the whole step, so a reader's copy never
 * sees half of a change and a counter step never interleaves with a save. SaveLocked is the one
 * writer and expects that lock to be held already.
 */
#include "host/OptionUnit.h"

#include "encoders/CardNumber.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

TOption* Option = nullptr;

namespace {
constexpr const char* kSection = "DoorlockOption";
// The same section: names match without regard to case.
constexpr const char* kCardNoSection = "DoorLockOption";
}  // namespace

// A function-local static, so the lock exists at first use whatever order the globals are built
// in.
std::mutex& OptionFileMutex() {
  static std::mutex mutex;
  return mutex;
}

void UpdateOptionFile(plat::TIniFile& ini) {
  try {
    ini.UpdateFile();
  } catch (const plat::EIniFileException&) {
    // The file system spells the path in UTF-8; a message box reads GBK.
    throw plat::EIniFileException("Unable to write to " + plat::Utf8ToGbk(ini.FileName()));
  }
}

int TOptionValues::PortIndex() const {
  static constexpr const char* kPorts[] = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};
  for (int i = 0; i < 6; ++i) {
    if (PortName == kPorts[i])
      return i;
  }
  // Matching is exact and case-sensitive: "COM3" gives 2, while "com3" or "COM7" gives -2.
  return PortName == "USB" ? -1 : -2;
}

TOption::TOption(std::string fileName) : FileName(std::move(fileName)) {}

void TOption::Load() {
  std::lock_guard lock(OptionFileMutex());
  const plat::TIniFile ini(FileName);
  const TOptionValues defaults;
  DoorlockType = ini.ReadString(kSection, "DoorlockType", defaults.DoorlockType);
  PortName = ini.ReadString(kSection, "PortName", defaults.PortName);
  HotelId = ini.ReadString(kSection, "HotelId", defaults.HotelId);
  // Read as 32 bits, as SaveLocked writes it, then widened.
  CurrentCardNo = ini.ReadInteger(kCardNoSection, "CurrentCardNo",
                                  static_cast<std::int32_t>(defaults.CurrentCardNo));
}

void TOption::Save() {
  std::lock_guard lock(OptionFileMutex());
  SaveLocked();
}

TOptionValues TOption::Values() const {
  std::lock_guard lock(OptionFileMutex());
  // Copies only the TOptionValues part of this object, while the lock is held.
  return *this;
}

std::int64_t TOption::NextCardNo() {
  std::lock_guard lock(OptionFileMutex());
  // The step stays in memory even when SaveLocked throws, so the next step moves past this number.
  CurrentCardNo = (CurrentCardNo + 1) % kCardNoModulus;
  SaveLocked();
  return CurrentCardNo;
}

void TOption::SaveLocked() {
  plat::TIniFile ini(FileName);
  ini.WriteString(kSection, "DoorlockType", DoorlockType);
  ini.WriteString(kSection, "PortName", PortName);
  ini.WriteString(kSection, "HotelId", HotelId);
  // The file holds 32 bits; the counter stays within the card number range.
  ini.WriteInteger(kCardNoSection, "CurrentCardNo", static_cast<std::int32_t>(CurrentCardNo));
  UpdateOptionFile(ini);
}
