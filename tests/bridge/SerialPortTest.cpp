// The serial port EncoderBridge.ini names is the one a Windows program in the bridge's
// prefix opens as COMn: bytes flow both ways, unchanged, between it and a
// pseudo-terminal on the Linux side named as COM1 (a port Wine also maps itself, to
// /dev/ttyS0, when it finds one). Proven with the bridge's own 32-bit prefix where the
// kernel runs 32-bit programs, and with a 64-bit prefix mapped by the same code
// everywhere Wine's 64-bit half is installed.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "encoders/EncoderLibraries.h"
#include "encoders/bridge/BridgeLog.h"
#include "encoders/bridge/WinePrefix.h"
#include "tests/bridge/BridgeFolder.h"
#include "tests/bridge/PseudoTerminal.h"
#include "tests/support/CoreGlobals.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/Text.h"

using namespace testing_support;

namespace {

// What serial-probe.exe writes, and what the Linux side answers.
const std::string kSent("\x00\x11\x13\x0D\x0A\xFF", 6);
const std::string kReply("\xFF\x0A\x0D\x13\x11\x00", 6);

// Runs serial-probe.exe on COM1 under `wine` with `environment`, and plays the encoder
// on the Linux end; what each side received.
struct Exchange {
  std::string AtLinuxEnd;
  ProcessResult Probe;
};

Exchange Converse(const PseudoTerminal& line, const std::string& wine, const std::string& probe,
                  const std::vector<std::string>& environment) {
  std::vector<std::string> args = environment;
  args.insert(args.end(), {wine, probe, "COM1"});
  auto probeRun = std::async(std::launch::async, [&] { return RunProcess("env", args); });
  Exchange exchange;
  exchange.AtLinuxEnd = line.Read(kSent.size(), std::chrono::seconds(60));
  if (exchange.AtLinuxEnd == kSent)
    line.Write(kReply);
  exchange.Probe = probeRun.get();
  return exchange;
}

void ExpectBytesFlowedBothWays(const Exchange& exchange) {
  EXPECT_EQ(Hex(exchange.AtLinuxEnd), Hex(kSent)) << exchange.Probe.Err;
  EXPECT_EQ(exchange.Probe.ExitCode, 0) << exchange.Probe.Err;
  EXPECT_EQ(exchange.Probe.Out, "received " + Hex(kReply) + "\n") << exchange.Probe.Err;
}

// Only what bridge::TWinePrefix::Environment adds, which the probe needs too.
std::vector<std::string> WineVariables(const bridge::TWinePrefix& prefix) {
  std::vector<std::string> variables;
  for (const std::string& entry : prefix.Environment()) {
    if (entry.rfind("WINE", 0) == 0)
      variables.push_back(entry);
  }
  return variables;
}

TEST(SerialPort, TheBridgesPrefixOpensTheDeviceTheSettingsNameAsCom1) {
  SKIP_WITHOUT_WINE32();
  const PseudoTerminal line;
  ASSERT_FALSE(line.Device().empty());
  const CoreGlobals globals;
  const std::string& dir = globals.Dir().Path();
  InstallBridge(dir);
  UseDlls(dir, RecordingDlls("full"));
  WriteBridgeSettings(dir, "[SerialPorts]\nCOM1=" + line.Device() + "\n");
  {
    const TEncoderLibraries libraries(dir);
    ASSERT_EQ(libraries.RFL32().Buzzer(), 0);  // the host runs in the mapped prefix
    const bridge::TBridgeLog log(dir + "EncoderBridge.log");
    const bridge::TWinePrefix prefix(bridge::TSettings::Load(dir), log, "wine");
    EXPECT_EQ(prefix.MappedPorts()[0], line.Device());
    ExpectBytesFlowedBothWays(Converse(line, "wine", BuiltTestProgram("i686", "serial-probe.exe"),
                                       WineVariables(prefix)));
  }

  // A port no longer named is Wine's own again.
  WriteBridgeSettings(dir);
  const TEncoderLibraries libraries(dir);
  ASSERT_EQ(libraries.RFL32().Buzzer(), 0);
  EXPECT_TRUE(Logged(dir, "COM1 is Wine's own choice again."));
  const bridge::TBridgeLog log(dir + "EncoderBridge.log");
  EXPECT_EQ(bridge::TWinePrefix(bridge::TSettings::Load(dir), log, "wine").MappedPorts()[0], "");
}

TEST(SerialPort, A64BitPrefixMappedTheSameWayOpensTheDeviceAsCom1) {
  const std::string wine64 = Wine64();
  if (wine64.empty())
    GTEST_SKIP() << "Wine's 64-bit half is not installed (Debian's wine64)";
  const std::string probe = BuiltTestProgram("x86_64", "serial-probe.exe");
  if (!FileExists(probe))
    GTEST_SKIP() << "no 64-bit Windows compiler (Debian's g++-mingw-w64-x86-64)";
  const PseudoTerminal line;
  ASSERT_FALSE(line.Device().empty());
  const TempDir dir;
  const bridge::TBridgeLog log(dir.File("EncoderBridge.log"));
  bridge::TSettings settings = bridge::TSettings::Load(dir.Path());
  settings.WinePrefix = DOORLOCK_TEST_WINE_PREFIX "-64";
  settings.ComPorts[0] = line.Device();
  const bridge::TWinePrefix prefix(settings, log, wine64, "win64");
  ASSERT_EQ(prefix.Make(), bridge::TStep::Done) << ReadFile(dir.File("EncoderBridge.log"));
  ASSERT_EQ(prefix.MapSerialPorts(), bridge::TStep::Done)
      << ReadFile(dir.File("EncoderBridge.log"));
  ExpectBytesFlowedBothWays(Converse(line, wine64, probe, WineVariables(prefix)));
  prefix.EndAll();
}

}  // namespace
