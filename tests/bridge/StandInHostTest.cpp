// What the bridge does itself, tested against a stand-in host on Linux that speaks its
// protocol (StandInHost.cpp), so that it runs on every machine: calls travel both ways
// byte for byte, every way a call or a start can fail gives the failure value, a log
// line and a fresh host for the next call, a start that hung is not tried again at
// once, and closing a port starts no host.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "encoders/EncoderLibraries.h"
#include "encoders/bridge/BridgeProtocol.h"
#include "encoders/bridge/EncoderBridge.h"
#include "encoders/bridge/KernelProbe.h"
#include "encoders/bridge/WinePrefix.h"
#include "tests/bridge/BridgeFolder.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"
#include "tests/support/WaitUntil.h"

using namespace testing_support;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

using std::chrono::seconds;

class StandInHostTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallStandIn(Dir()); }

  const std::string& Dir() const { return dir_.Path(); }
  std::string Dlls(const std::string& name = "") const { return Dir() + "dlls/" + name; }
  std::string Prefix() const { return Dir() + "prefix"; }
  void Settings(const std::string& extra = "", const std::string& ports = "") const {
    WriteStandInSettings(Dir(), extra, ports);
  }

  // Created lazily so that settings written before the first call take effect. Unload destroys the
  // libraries, and a later call loads them again from the current files.
  const TEncoderLibraries& Libraries() {
    if (!libraries_)
      libraries_ = std::make_unique<TEncoderLibraries>(Dir());
    return *libraries_;
  }
  void Unload() { libraries_.reset(); }

  // The process ids of the hosts started so far.
  std::vector<int> Starts() const {
    std::vector<int> pids;
    // Each line reads "start <pid>", so skipping the first 6 characters leaves the process id.
    for (const std::string& line : LinesOf(Dlls("starts.txt")))
      pids.push_back(std::stoi(line.substr(6)));
    return pids;
  }
  Lines Calls() const { return LinesOf(Dlls("calls.txt")); }
  Lines Log() const { return BridgeLog(Dir()); }

  static Lines LinesOf(const std::string& path) {
    return FileExists(path) ? SplitLines(ReadFile(path)) : Lines{};
  }

  std::int16_t GuestCard(char* room) {
    char hotel[8] = {'K', 'P', 'V', 'Z', 0, 0x11, 0x13, '\xFF'};
    char end[13] = "203012312359";
    return Libraries().IC32().GuestCard(7, -2, hotel, end, room);
  }

 private:
  TempDir dir_;
  std::unique_ptr<TEncoderLibraries> libraries_;
};

TEST_F(StandInHostTest, CallsTravelToTheHostAndBackByteForByte) {
  char hotel[8] = {'K', 'P', 'V', 'Z', 0, 0x11, 0x13, '\xFF'};
  char end[13] = "203012312359";
  char room[8] = {1, 2, '0', '3', '\r', '\n', 0, '\xFF'};
  // The stand-in answers with the sum of the value slots plus one.
  EXPECT_EQ(Libraries().IC32().GuestCard(7, -2, hotel, end, room), 7 - 2 + 1);
  // Every buffer comes back as the host left it: reversed.
  EXPECT_EQ(std::string(hotel, 8), std::string("\xFF\x13\x11\0ZVPK", 8));
  // `end` holds 12 digits and their terminating NUL, so reversing all 13 bytes puts the NUL first.
  EXPECT_EQ(std::string(end, 13), std::string("\0"
                                              "953213210302",
                                              13));
  EXPECT_EQ(std::string(room, 8), std::string("\xFF\0\n\r30\x02\x01", 8));

  char roomCode[] = "1-2-0301";
  char start[11] = "2405011407";
  char until[11] = "3012312359";
  char work[41] = {};
  // Every non-buffer argument is a value slot: -1 + 2 + 0 + 0 + 0 + 44 + 0 + 0, plus one, gives
  // 46.
  EXPECT_EQ(Libraries().RFL32().RoomCard(-1, 2, 0, 0, 0, start, until, roomCode, 44, 0, 0, work),
            static_cast<std::int16_t>(-1 + 2 + 44 + 1));
  EXPECT_EQ(Libraries().Project2().ReadCardData(nullptr), 1);
  // Value slots appear as 8-digit hex (-2 as FFFFFFFE), buffers as "*", then each buffer's bytes
  // in hex. The null pointer shows as "null" with no bytes. The 41 zero bytes of `work` give the
  // 82 zeros.
  EXPECT_EQ(Calls(),
            (Lines{"IC32.GuestCard 00000007 FFFFFFFE * * * | 4B50565A001113FF | "
                   "32303330313233313233353900 | 010230330D0A00FF",
                   "RFL32.RoomCard FFFFFFFF 00000002 00000000 00000000 00000000 * * * 0000002C "
                   "00000000 00000000 * | 3234303530313134303700 | 3330313233313233353900 | "
                   "312D322D3033303100 | " +
                       std::string(82, '0'),
                   "Project2.ReadCardData null"}));
  EXPECT_EQ(Starts().size(), 1u);  // one host for all three libraries
}

// Each case breaks the host one way, and mends it again.
struct HostFault {
  const char* name;
  std::function<void(const std::string& dlls)> cause;
  const char* logged;
  bool atStart;   // the host fails as it starts, rather than at a call
  bool restarts;  // the host is gone, and the next call starts a fresh one
};

// Builds a frame by hand with a 4-byte little-endian length ahead of the body, so the announced
// length can disagree with the body. Frame(1, "\x09") gives 01 00 00 00 09.
std::string Frame(std::uint32_t length, const std::string& body) {
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i)
    frame[i] = static_cast<char>(length >> (8 * i));
  return frame + body;
}

TEST_F(StandInHostTest, EveryFaultOfTheHostIsAFailedCallALogLineAndPassesWithItsCause) {
  const auto put = [](const char* file, const std::string& content) {
    return [=](const std::string& dlls) { WriteFile(dlls + file, content); };
  };
  // A one-second call limit lets the 5000 ms sleep case time out quickly.
  Settings("CallTimeout=1\n");
  const HostFault faults[] = {
      {"a call past the limit", put("sleep-ms.txt", "5000"),
       "IC32.GuestCard failed: no answer within 1 s (CallTimeout in EncoderBridge.ini); the "
       "encoder host was stopped. The next call starts it again.",
       false, true},
      {"the host ends during the call", put("exit-on-call", "3"),
       "IC32.GuestCard failed: the encoder host ended during the call (exit status 3). The next "
       "call starts it again.",
       false, true},
      {"an answer of no known kind", put("answer.bin", Frame(1, "\x09")),
       "IC32.GuestCard failed: the encoder host gave an answer that makes no sense (unexpected "
       "message). The next call starts it again.",
       false, true},
      {"an answer longer than any", put("answer.bin", Frame(0xFFFFFFFF, "")),
       "IC32.GuestCard failed: the encoder host's answer was damaged (it announced more bytes "
       "than any answer has); the encoder host was stopped. The next call starts it again.",
       false, true},
      {"a buffer shorter than the one sent",
       put("answer.bin", bridge::EncodeResult({0, {"12345678", "short", "12345678"}})),
       "IC32.GuestCard failed: the encoder host gave an answer that makes no sense (the buffer "
       "of slot 3 came back with 5 bytes, 13 went). The next call starts it again.",
       false, true},
      {"a buffer missing from the answer", put("answer.bin", bridge::EncodeResult({0, {"x"}})),
       "IC32.GuestCard failed: the encoder host gave an answer that makes no sense (buffers "
       "missing from the answer). The next call starts it again.",
       false, true},
      {"the DLL is missing",
       put("answer.bin",
           bridge::EncodeError({bridge::THostErrorKind::LibraryMissing, 2, "IC32.dll"})),
       "IC32.GuestCard failed: IC32.dll is not in the DLL folder ", false, false},
      {"the host ends before its greeting", put("exit-at-start", "5"),
       "The encoder host did not start: Wine ended with exit status 5 before the host answered",
       true, true},
      {"a damaged greeting", put("hello.bin", Frame(1, "\x09")),
       "The encoder host did not start: its first answer makes no sense (", true, true},
      {"a greeting in another version of the protocol",
       put("hello.bin", bridge::EncodeHello({99, "old"})),
       "encoder-host.exe speaks protocol 99, this bridge 1: copy the whole bridge folder again.",
       true, true},
  };
  char room[8] = {1, 2, '0', '3', '0', '1', 0, 0};
  for (const HostFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    // Call-time faults need a running host first. For start faults, the failing call is the one
    // that starts the host.
    if (!fault.atStart) {
      ASSERT_EQ(GuestCard(room), 6);  // a host runs, then the fault comes
    }
    // `Dlls()` with no name yields the folder path itself.
    fault.cause(Dlls());
    EXPECT_EQ(GuestCard(room), bridge::kCallFailed);
    const Lines log = Log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
      return line.find(fault.logged) != std::string::npos;
    })) << ReadFile(Dir() + "EncoderBridge.log");

    // Taken before the mending call, so the next check shows whether that call started a fresh
    // host. When the DLL is missing, the host stays up, so no new start is expected.
    const std::size_t starts = Starts().size();
    for (const char* file :
         {"sleep-ms.txt", "exit-on-call", "answer.bin", "exit-at-start", "hello.bin"})
      fs::remove(Dlls(file));
    EXPECT_EQ(GuestCard(room), 6);
    EXPECT_EQ(Starts().size(), starts + (fault.restarts ? 1 : 0));
    // Unloading and clearing the log and start list lets each case count starts and search the log
    // from nothing.
    Unload();
    fs::remove(Dir() + "EncoderBridge.log");
    fs::remove(Dlls("starts.txt"));
  }
}

TEST_F(StandInHostTest, AStartThatHungIsNotTriedAgainBeforeTheRetryInterval) {
  // The start limit is 1 s and the retry interval 3 s. The 60-second start delay makes the first
  // start hang past the limit.
  Settings("StartTimeout=1\nRetryInterval=3\n");
  WriteFile(Dlls("start-ms.txt"), "60000");
  char room[8] = {};
  EXPECT_EQ(GuestCard(room), bridge::kCallFailed);
  ASSERT_EQ(Starts().size(), 1u);
  // Removed now so that the retry after the interval succeeds.
  fs::remove(Dlls("start-ms.txt"));

  // Until the interval has passed, calls fail at once, and only the first says why.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(GuestCard(room), bridge::kCallFailed);
  EXPECT_EQ(Starts().size(), 1u);
  const Lines log = Log();
  // Exactly one line: the calls made while waiting fail without logging again.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) {
                            return line.find(
                                       "IC32.GuestCard failed: the encoder host hung at "
                                       "its last start; it is tried again at ") == 0;
                          }),
            1)
      << ReadFile(Dir() + "EncoderBridge.log");

  // Then the next call starts it again.
  EXPECT_TRUE(WaitUntil([&] { return GuestCard(room) == 1 + 7 - 2; }, seconds(20)));
  // The hung start and the retry.
  EXPECT_EQ(Starts().size(), 2u);
}

TEST_F(StandInHostTest, AFailureThatCostsNothingIsTriedAgainAtTheNextCall) {
  // With Wine not found, no host ever started. Despite the 600-second interval, each call tries
  // again and logs the cause, as the count of 2 shows.
  Settings("Wine=/nowhere/wine\nRetryInterval=600\n");
  char room[8] = {};
  EXPECT_EQ(GuestCard(room), bridge::kCallFailed);
  EXPECT_EQ(GuestCard(room), bridge::kCallFailed);
  const Lines log = Log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) {
                            return line.find("Wine was not found (Wine=/nowhere/wine") !=
                                   std::string::npos;
                          }),
            2);
  Settings();
  EXPECT_EQ(GuestCard(room), 1 + 7 - 2);
}

TEST_F(StandInHostTest, ClosingAPortThatNoHostOpenedStartsNone) {
  // Fails without starting a host or making Wine's prefix, and logs only this one line.
  EXPECT_EQ(Libraries().IC32().ClosePort(1), bridge::kCallFailed);
  EXPECT_TRUE(Starts().empty());
  EXPECT_FALSE(fs::exists(Prefix()));  // not even Wine's prefix was made
  EXPECT_EQ(Log(), (Lines{"IC32.ClosePort: no encoder host runs, so no port is open; nothing to "
                          "close."}));

  ASSERT_EQ(Libraries().IC32().OpenPort(0), 1);
  EXPECT_EQ(Libraries().IC32().ClosePort(9), 10);
  EXPECT_EQ(Calls(), (Lines{"IC32.OpenPort 00000000", "IC32.ClosePort 00000009"}));
}

TEST_F(StandInHostTest, UnloadingEndsTheHostAndWinesServer) {
  ASSERT_EQ(Libraries().RFL32().Buzzer(), 1);
  ASSERT_EQ(Starts().size(), 1u);
  const pid_t host = Starts()[0];
  Unload();
  // Signal 0 only checks that the process exists, so failure means the host is gone.
  EXPECT_NE(::kill(host, 0), 0);  // reaped: no such process any more
  const Lines wine = LinesOf(Prefix() + "/stand-in.log");
  ASSERT_FALSE(wine.empty());
  EXPECT_EQ(wine.back(), Dir() + "wine/wineserver -k");
  EXPECT_EQ(Log().back(), "Encoder host stopped.");
}

// The serial ports go into Wine's registry in the prefix, only when they change, and a
// device that cannot be reached is named with its remedy before the host starts.
TEST_F(StandInHostTest, SerialPortsAreMappedInWinesRegistryWhenTheyChange) {
  const auto imports = [&] {
    const Lines wine = LinesOf(Prefix() + "/stand-in.log");
    return std::count(wine.begin(), wine.end(),
                      Dir() + "wine/wine reg import encoder-bridge-ports.reg");
  };
  const auto mapped = [&] {
    // A fresh prefix object reads back what the registry in the prefix now maps.
    const bridge::TBridgeLog log(Dir() + "EncoderBridge.log");
    return bridge::TWinePrefix(bridge::TSettings::Load(Dir()), log, "wine").MappedPorts();
  };
  // A path inside the temporary folder that does not exist, so its device cannot be reached.
  const std::string missing = Dir() + "ttyUSB0";
  Settings("", "COM1=" + missing + "\nCOM4=/dev/null\n");
  ASSERT_EQ(Libraries().RFL32().Buzzer(), 1);
  EXPECT_EQ(imports(), 1);
  // Index 0 is COM1 and index 3 is COM4; unnamed ports are empty.
  EXPECT_EQ(mapped(), (std::array<std::string, 6>{missing, "", "", "/dev/null", "", ""}));
  const Lines log = Log();
  for (const std::string& line :
       Lines{"COM1 is " + missing + ".", "COM4 is /dev/null.",
             "COM1 (" + missing +
                 ") cannot be reached: No such file or directory. Plug in the encoder's cable or "
                 "adapter, or correct COM1 in [SerialPorts] of EncoderBridge.ini."}) {
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  }

  // The same settings on a fresh load must not import again.
  Unload();  // the same settings again: nothing to change
  ASSERT_EQ(Libraries().RFL32().Buzzer(), 1);
  EXPECT_EQ(imports(), 1);

  Unload();
  // Dropping COM1 and changing COM4 leads to one more import. That import removes COM1 and remaps
  // COM4.
  Settings("", "COM4=/dev/zero\n");
  ASSERT_EQ(Libraries().RFL32().Buzzer(), 1);
  EXPECT_EQ(imports(), 2);
  EXPECT_EQ(mapped(), (std::array<std::string, 6>{"", "", "", "/dev/zero", "", ""}));
  EXPECT_TRUE(Logged(Dir(), "COM1 is Wine's own choice again."));
  EXPECT_TRUE(Logged(Dir(), "COM4 is /dev/zero."));
}

TEST(SerialDevice, ADeviceThatCannotBeReachedIsNamedWithItsRemedy) {
  EXPECT_EQ(bridge::SerialDeviceProblem(2, "/nonexistent/ttyUSB9"),
            "COM2 (/nonexistent/ttyUSB9) cannot be reached: No such file or directory. Plug in "
            "the encoder's cable or adapter, or correct COM2 in [SerialPorts] of "
            "EncoderBridge.ini.");
  // A device that can be opened gives no problem text.
  EXPECT_EQ(bridge::SerialDeviceProblem(1, "/dev/null"), std::nullopt);
  EXPECT_EQ(bridge::SerialDeviceProblem(1, "/dev/null", true), std::nullopt);
}

// Where the host cannot start, the log names the kernel as the cause exactly where the
// kernel runs no 32-bit programs.
TEST_F(StandInHostTest, AHostThatCannotStartNamesTheKernelOnlyWhereItIsTheCause) {
  WriteFile(Dlls("exit-at-start"), "1");
  char room[8] = {};
  EXPECT_EQ(GuestCard(room), bridge::kCallFailed);
  // The expectation follows the kernel probe on the running machine, so the test holds both where
  // 32-bit programs run and where they are refused.
  const bool refused = bridge::Probe32BitPrograms().Outcome == bridge::TProbeOutcome::Refused;
  const Lines log = Log();
  EXPECT_EQ(std::find(log.begin(), log.end(),
                      std::string("Cannot start the encoder host: ") + bridge::kNo32BitPrograms) !=
                log.end(),
            refused);
}

}  // namespace
