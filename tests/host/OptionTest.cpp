/*
 * Tests two objects that share one INI file. TOption keeps DoorlockType, PortName, HotelId and
 * CurrentCardNo in the DoorlockOption section. TSysOption keeps the SysOption keys plus four keys
 * in DoorlockOption. Each test writes the file by hand or through one object, then reads it back
 * through a new object or a raw TIniFile to see what reached disk. Together the tests fix the
 * defaults, the lenient reading of numbers and flags, and that each Save rewrites only its own
 * keys. They also check that a failed Save changes nothing, and that saves and copies made from
 * several threads stay whole.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/OptionUnit.h"
#include "host/SysOptionUnit.h"
#include "platform/IniFile.h"
#include "tests/support/TempDir.h"

using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Each test gets its own temporary folder, and path names Option.ini inside it; the file does not
// exist until a test or a Save writes it.
class OptionFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  // dir is declared before path, so it is constructed first and File runs on a built TempDir;
  // swapping the two fields would break that.
  std::string path = dir.File("Option.ini");
};

TEST_F(OptionFileTest, WithoutAFileBothObjectsHoldTheDefaultsAndWriteNothing) {
  TOption option(path);
  option.Load();
  EXPECT_EQ(option.DoorlockType, "IC");
  EXPECT_EQ(option.PortName, "COM1");
  EXPECT_EQ(option.HotelId, "KPVZ4729");
  EXPECT_EQ(option.CurrentCardNo, 1);

  TSysOption sys(path);
  sys.Load();
  EXPECT_EQ(sys.Password, "qelvim");
  EXPECT_EQ(sys.DoorlockPortNo, 8886);
  EXPECT_EQ(sys.PolicePortNo, 8885);
  EXPECT_EQ(sys.MemberPortNo, 8883);
  EXPECT_EQ(sys.ScanPortNo, 8881);
  EXPECT_EQ(sys.DelayMinutes, 0);
  EXPECT_EQ(sys.DelayMinutes2, 0);
  EXPECT_FALSE(sys.UseNativeDoorlockDb);
  EXPECT_FALSE(sys.SaveDoorlockRecord);
  // A missing file makes Load fall back to the defaults, and neither Load creates the file.
  EXPECT_FALSE(FileExists(path));
}

TEST_F(OptionFileTest, ALowerCaseSectionHeaderSuppliesAllEightLockKeys) {
  // The section header is in lower case while the code reads DoorlockOption, so section names must
  // match without regard to case; Password is present but empty.
  WriteFile(path,
            "[doorlockoption]\nDoorlockType=RF-V9\nPortName=COM3\nHotelId=123\nCurrentCardNo=0x1F\n"
            "DelayMinutes=10\nDelayMinutes2=30\nUseNativeDoorlockDb=2\nSaveDoorlockRecord=True\n"
            "[SysOption]\nPassword=\n");
  TOption option(path);
  option.Load();
  EXPECT_EQ(option.DoorlockType, "RF-V9");
  EXPECT_EQ(option.PortName, "COM3");
  EXPECT_EQ(option.HotelId, "123");
  // The 0x prefix is read as hexadecimal: 0x1F gives 31.
  EXPECT_EQ(option.CurrentCardNo, 31);
  TSysOption sys(path);
  sys.Load();
  EXPECT_EQ(sys.DelayMinutes, 10);
  EXPECT_EQ(sys.DelayMinutes2, 30);
  EXPECT_TRUE(sys.UseNativeDoorlockDb);  // 2 is a non-zero number
  EXPECT_FALSE(sys.SaveDoorlockRecord);  // the word reads as the default
  EXPECT_EQ(sys.Password, "");           // present and empty: the empty password
}

TEST_F(OptionFileTest, CardNumberValues) {
  const struct {
    const char* value;
    std::int64_t expected;
  } cases[] = {{"0x1F", 31}, {"$1f", 31}, {"abc", 1}, {"", 1}, {"-3", -3}, {"16777213", 16777213}};
  for (const auto& c : cases) {
    // Each case rewrites the whole file, with the section name in yet another letter case.
    WriteFile(path, std::string("[DoorLockOption]\nCurrentCardNo=") + c.value + "\n");
    TOption option(path);
    option.Load();
    EXPECT_EQ(option.CurrentCardNo, c.expected) << c.value;
  }
}

TEST_F(OptionFileTest, SaveWritesTheFourKeysUnderOneSectionAndReadsBack) {
  TOption option(path);
  option.Load();
  option.CurrentCardNo = 16777213;
  option.HotelId = "\xBE\xC6\xB5\xEA";  // GBK text is stored as its bytes
  option.Save();
  // Save writes only TOption's four keys, in this order, under the header spelled DoorlockOption,
  // and writes the card number in decimal whatever form it was read in.
  EXPECT_EQ(ReadFile(path),
            "[DoorlockOption]\nDoorlockType=IC\nPortName=COM1\nHotelId=\xBE\xC6\xB5\xEA\n"
            "CurrentCardNo=16777213\n");
  TOption again(path);
  again.Load();
  EXPECT_EQ(again.CurrentCardNo, 16777213);
  EXPECT_EQ(again.HotelId, "\xBE\xC6\xB5\xEA");
}

TEST_F(OptionFileTest, APasswordChangeWritesAllNineKeysWithTheirValuesInMemory) {
  WriteFile(path, "[SysOption]\nPassword=old\nPolicePortNo=1234\n");
  TSysOption sys(path);
  sys.Load();
  sys.Password = "new";
  sys.Save();
  // PolicePortNo keeps the 1234 that Load read, and keys absent from the file are written with
  // their defaults, so Save writes every field from memory, not only the one that changed.
  EXPECT_EQ(ReadFile(path),
            "[SysOption]\nPassword=new\nPolicePortNo=1234\nDoorlockPortNo=8886\n"
            "MemberPortNo=8883\nScanPortNo=8881\n[DoorlockOption]\nDelayMinutes=0\n"
            "DelayMinutes2=0\nUseNativeDoorlockDb=0\nSaveDoorlockRecord=0\n");
}

TEST_F(OptionFileTest, TheAllowListIsReadAndKeptByEverySave) {
  TSysOption sys(path);
  sys.Load();
  EXPECT_EQ(sys.AllowedClients, "");  // absent: every host
  WriteFile(path, "[SysOption]\nAllowedClients= 192.168.1.20, 10.0.0.0/24 \nPassword=old\n");
  sys.Load();
  // Spaces around the value are trimmed when it is read.
  EXPECT_EQ(sys.AllowedClients, "192.168.1.20, 10.0.0.0/24");
  sys.Password = "new";
  sys.Save();
  TOption option(path);
  option.Load();
  // TOption saves after TSysOption has; neither save may drop the AllowedClients line or write it
  // a second time.
  option.Save();
  const std::string content = ReadFile(path);
  EXPECT_EQ(plat::TIniFile(path).ReadString("SysOption", "AllowedClients", "<absent>"),
            "192.168.1.20, 10.0.0.0/24");
  // find equals rfind only when the key occurs exactly once.
  EXPECT_EQ(content.find("AllowedClients"), content.rfind("AllowedClients"));
}

TEST_F(OptionFileTest, EachSaveLeavesTheOtherObjectsKeysAlone) {
  TOption option(path);
  option.Load();
  option.Save();
  // The file ends with TOption's keys, so the appended line falls inside DoorlockOption.
  WriteFile(path, ReadFile(path) + "DelayMinutes=15\n");
  TSysOption sys(path);
  sys.Load();
  EXPECT_EQ(sys.DelayMinutes, 15);
  option.CurrentCardNo = 9;
  option.Save();  // rewrites its own keys only
  sys.Load();
  EXPECT_EQ(sys.DelayMinutes, 15);
}

TEST_F(OptionFileTest, AFailedSaveRaisesAndKeepsTheFieldsAndTheOldFile) {
  TOption option(path);
  option.Load();
  option.Save();
  const std::string before = ReadFile(path);

  // The folder gone does not exist, so writing the file fails.
  TOption broken(dir.File("gone/Option.ini"));
  broken.CurrentCardNo = 7;
  try {
    broken.Save();
    FAIL() << "expected a write error";
  } catch (const plat::EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + dir.File("gone/Option.ini"));
  }
  // The field keeps its value in memory, and the earlier file at path is unchanged.
  EXPECT_EQ(broken.CurrentCardNo, 7);
  EXPECT_EQ(ReadFile(path), before);
}

// Neither object is loaded, so both start from the defaults while one thread advances the card
// number and the other rewrites its own keys.
TEST_F(OptionFileTest, ConcurrentSavesOfBothObjectsLoseNoKey) {
  TOption option(path);
  TSysOption sys(path);
  std::thread cards([&] {
    for (int i = 0; i < 50; ++i)
      option.NextCardNo();
  });
  std::thread passwords([&] {
    for (int i = 0; i < 50; ++i)
      sys.Save();
  });
  cards.join();
  passwords.join();
  const plat::TIniFile ini(path);
  // 1 plus 50 NextCardNo calls gives 51, so each call reached the file, and no SysOption save put
  // back an older number.
  EXPECT_EQ(ini.ReadInteger("DoorlockOption", "CurrentCardNo", 0), 51);
  EXPECT_EQ(ini.ReadString("SysOption", "Password", ""), "qelvim");
  EXPECT_EQ(ini.ReadString("DoorlockOption", "SaveDoorlockRecord", ""), "0");
}

TEST_F(OptionFileTest, ACopyIsNeverHalfOfAChangeNorBehindTheCounter) {
  TOption option(path);
  // The three texts agree from the start, so that any copy that disagrees is torn.
  option.Change([](TOptionValues& values) {
    values.DoorlockType = values.PortName = values.HotelId = "BB";
  });
  std::thread dialog([&] {
    for (int i = 0; i < 40; ++i) {
      const std::string text = i % 2 == 0 ? "A" : "BB";
      option.Change([&](TOptionValues& values) {
        values.DoorlockType = text;
        values.PortName = text;
        values.HotelId = text;
      });
    }
  });
  std::thread cards([&] {
    for (int i = 0; i < 40; ++i)
      option.NextCardNo();
  });
  // Card numbers start at the default 1 and only rise, so each copy must be at least the last one
  // seen.
  std::int64_t lastCardNo = 1;
  for (int i = 0; i < 200; ++i) {
    const TOptionValues values = option.Values();
    EXPECT_EQ(values.PortName, values.DoorlockType);
    EXPECT_EQ(values.HotelId, values.DoorlockType);
    EXPECT_GE(values.CurrentCardNo, lastCardNo);
    lastCardNo = values.CurrentCardNo;
  }
  dialog.join();
  cards.join();
  // 1 plus 40 calls gives 41; the last Change runs at i = 39, which is odd, so the final text is
  // BB, both in memory and in the file.
  EXPECT_EQ(option.Values().CurrentCardNo, 41);
  EXPECT_EQ(plat::TIniFile(path).ReadString("DoorlockOption", "HotelId", ""), "BB");
}

// COMn maps to n - 1, as COM1, COM3 and COM6 show, and USB maps to -1; COM7, other letter cases
// and empty text give -2.
TEST(PortIndex, MapsPortNamesExactly) {
  const struct {
    const char* name;
    int expected;
  } cases[] = {{"COM1", 0},  {"COM3", 2}, {"COM6", 5},  {"USB", -1},
               {"com3", -2}, {"", -2},    {"COM7", -2}, {"usb", -2}};
  for (const auto& c : cases) {
    TOption option("unused");
    option.PortName = c.name;
    EXPECT_EQ(option.PortIndex(), c.expected) << c.name;
  }
}
