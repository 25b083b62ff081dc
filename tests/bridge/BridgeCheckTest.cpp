// encoder-bridge-check, run as an installer runs it, on installations broken one way
// each: every fault gives its FAIL line with the remedy and exit status 1, the mended
// installation passes. Wine is the stand-in host here, so that this runs on every
// machine; whether the kernel runs 32-bit programs is the machine's own answer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "encoders/bridge/KernelProbe.h"
#include "tests/bridge/BridgeFolder.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"
#include "tests/support/Unprivileged.h"

using namespace testing_support;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// Asked once, when the program loads; the kernel line and the exit status depend on this machine's
// answer, so the tests expect what it would give and not a fixed value.
const bool kRuns32Bit = bridge::Probe32BitPrograms().Outcome == bridge::TProbeOutcome::Runs;

// Each test starts from a whole installation in its own temporary folder, which any user can
// reach, so that the unprivileged account in the permission test can run there.
class BridgeCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { Assemble(Dir()); }

  // A whole installation in `dir`: the stand-in host as Wine, the check, the DLLs.
  static void Assemble(const std::string& dir) {
    InstallStandIn(dir);
    // Only the check comes from the built bridge folder; InstallStandIn supplies the rest, and the
    // full set of recording DLLs fills dlls/.
    fs::copy_file(BuiltBridgeDir() + "encoder-bridge-check", dir + "encoder-bridge-check");
    fs::copy(RecordingDlls("full"), dir + "dlls", fs::copy_options::recursive);
  }

  const std::string& Dir() const { return dir_.Path(); }
  std::string Dlls(const std::string& name) const { return Dir() + "dlls/" + name; }

  // The check in `dir`, started from there as the installer types it.
  static ProcessResult Check(const std::string& dir, std::vector<std::string> args, uid_t uid = 0,
                             gid_t gid = 0) {
    // The working directory is the installation's folder, and the uid and gid are handed to the
    // runner as given.
    ProcessSpec launch;
    launch.Program = dir + "encoder-bridge-check";
    launch.Args = std::move(args);
    launch.Dir = dir;
    launch.Uid = uid;
    launch.Gid = gid;
    return RunProcess(launch);
  }
  ProcessResult Check(uid_t uid = 0, gid_t gid = 0) const { return Check(Dir(), {}, uid, gid); }

  // The FAIL lines, and the lines indented below them.
  static Lines Failures(const ProcessResult& run) {
    // Only lines beginning "FAIL " are kept, and the kernel's FAIL line is left out, as it depends
    // on the machine, so each list holds just the faults the test caused.
    Lines failures;
    for (const std::string& line : SplitLines(run.Out)) {
      if (line.rfind("FAIL ", 0) == 0 && line.find("kernel runs 32-bit") == std::string::npos)
        failures.push_back(line);
    }
    return failures;
  }

 private:
  TempDir dir_{TempDir::Reach::AnyUser};
};

TEST_F(BridgeCheckTest, AWholeInstallationPassesEveryCheck) {
  const ProcessResult run = Check();
  const Lines lines = SplitLines(run.Out);
  EXPECT_EQ(Failures(run), Lines{}) << run.Out;
  // The lines between the first and the last, in order; each names a path under this test's
  // folder, so they are built from Dir().
  const Lines expected = {
      "OK   Wine " + Dir() + "wine/wine (wine-stand-in)",
      "OK   the Wine prefix " + Dir() + "prefix (made now)",
      "OK   IC32.dll in " + Dir() +
          "dlls/: a 32-bit Windows DLL exporting OpenPort@4, "
          "ClosePort@4, GuestCard@20, ReturnCardNo@4, CardClear@4",
      "OK   RFL32.dll in " + Dir() +
          "dlls/: a 32-bit Windows DLL exporting OpenPort@0, "
          "Buzzer@0, RoomCard@48, LogoutCard@12",
      "OK   Project2.dll in " + Dir() + "dlls/: a 32-bit Windows DLL exporting ReadCardData@4",
      "OK   serial ports: none named in [SerialPorts] of EncoderBridge.ini, so Wine's own "
      "mapping holds (COM1 is /dev/ttyS0, and so on)",
  };
  // Two more than expected: the kernel line comes first and the host line last, and the host
  // line's timing varies, so only its start is compared.
  ASSERT_EQ(lines.size(), expected.size() + 2) << run.Out;
  // Without 32-bit support the kernel line fails, and the status below is 1 even though the
  // installation is whole.
  EXPECT_EQ(lines[0], kRuns32Bit ? "OK   the kernel runs 32-bit programs"
                                 : "FAIL the kernel runs 32-bit programs: " +
                                       std::string(bridge::kNo32BitPrograms));
  EXPECT_EQ(Lines(lines.begin() + 1, lines.end() - 1), expected);
  EXPECT_EQ(lines.back().rfind("OK   the encoder host starts and answers (in ", 0), 0u);
  EXPECT_EQ(run.ExitCode, kRuns32Bit ? 0 : 1) << run.Out;
  // Nothing of the host is left running, and no call was made.
  EXPECT_EQ(WineProcesses(Dir() + "prefix"), std::vector<int>{});
  EXPECT_FALSE(FileExists(Dlls("calls.txt")));
  EXPECT_FALSE(FileExists(Dlls("record.txt")));
}

// One way of breaking a whole installation: breakIt runs after Assemble, and failures lists, in
// order, every FAIL line expected other than the kernel's.
struct BrokenInstallation {
  const char* name;
  std::function<void(const std::string& dir)> breakIt;
  Lines failures;  // with "<dir>" for the installation's folder
};

// Each "<dir>" (5 characters) is replaced in turn, e.g. "<dir>prefix" with "/tmp/a/" gives
// "/tmp/a/prefix".
std::string Expand(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("<dir>")) != std::string::npos;)
    text.replace(at, 5, dir);
  return text;
}

TEST_F(BridgeCheckTest, EachBrokenInstallationGivesItsFailLineAndStatus1) {
  // Where Wine itself is broken, the prefix and host checks cannot run after it, so their lines
  // fail too; the other faults give only their own line.
  const BrokenInstallation cases[] = {
      {"no Wine",
       [](auto& dir) { WriteStandInSettings(dir, "Wine=/nowhere/wine\n"); },
       {"FAIL Wine (Wine=/nowhere/wine in EncoderBridge.ini): no such executable file; install "
        "Wine (apt-get install wine wine32:i386) or set Wine in EncoderBridge.ini to its full "
        "path",
        "FAIL the Wine prefix <dir>prefix: it does not exist yet, and Wine cannot make it "
        "before the checks above pass",
        "FAIL the encoder host starts and answers: not tried, as Wine cannot run it before the "
        "checks above pass"}},
      {"a Wine that hangs at --version with its output open",
       [](auto& dir) { WriteFile(dir + "wine/version-hangs", ""); },
       {"FAIL Wine <dir>wine/wine: \"--version\" did not answer (no answer within 30 s); see "
        "the lines below, and reinstall Wine",
        "FAIL the Wine prefix <dir>prefix: it does not exist yet, and Wine cannot make it "
        "before the checks above pass",
        "FAIL the encoder host starts and answers: not tried, as Wine cannot run it before the "
        "checks above pass"}},
      {"no encoder-host.exe",
       [](auto& dir) { fs::remove(dir + "encoder-host.exe"); },
       {"FAIL the encoder host starts and answers: <dir>encoder-host.exe is missing; copy the "
        "whole bridge folder beside the program"}},
      {"no DLL",
       [](auto& dir) { fs::remove(dir + "dlls/RFL32.dll"); },
       {"FAIL RFL32.dll in <dir>dlls/: No such file or directory; put the maker's RFL32.dll "
        "there, with that name (DllFolder in EncoderBridge.ini)"}},
      {"a Linux library in the DLL's place",
       [](auto& dir) {
         fs::copy_file(dir + "libIC32.so", dir + "dlls/IC32.dll",
                       fs::copy_options::overwrite_existing);
       },
       {"FAIL IC32.dll in <dir>dlls/: not a 32-bit Windows DLL (a Linux program or library "
        "(ELF)); put the maker's IC32.dll there"}},
      {"a DLL without a function the drivers call",
       [](auto& dir) {
         fs::copy_file(RecordingDlls("partial") + "IC32.dll", dir + "dlls/IC32.dll",
                       fs::copy_options::overwrite_existing);
       },
       {"FAIL IC32.dll in <dir>dlls/: it lacks GuestCard (nor GuestCard@20): not the library "
        "the drivers call"}},
      {"a program in the DLL's place",
       [](auto& dir) {
         fs::copy_file(dir + "encoder-host.exe", dir + "dlls/Project2.dll",
                       fs::copy_options::overwrite_existing);
       },
       {"FAIL Project2.dll in <dir>dlls/: not a 32-bit Windows DLL (an i386 Windows program, "
        "not a DLL); put the maker's Project2.dll there"}},
      {"a mapped device that is not there",
       [](auto& dir) { WriteStandInSettings(dir, "", "COM2=" + dir + "ttyUSB0\n"); },
       {"FAIL COM2 (<dir>ttyUSB0): cannot be reached: No such file or directory. Plug in the "
        "encoder's cable or adapter, or correct COM2 in [SerialPorts] of EncoderBridge.ini."}},
      {"a host that does not answer",
       [](auto& dir) {
         WriteStandInSettings(dir, "StartTimeout=1\n");
         WriteFile(dir + "dlls/start-ms.txt", "30000");
       },
       {"FAIL the encoder host starts and answers: The encoder host did not answer within 1 s "
        "of starting (StartTimeout in EncoderBridge.ini); it was stopped. The next call starts "
        "it again."}},
  };
  for (const BrokenInstallation& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, not the fixture's, so that one break does not carry over
    // into the next.
    const TempDir dir(TempDir::Reach::AnyUser);
    Assemble(dir.Path());
    c.breakIt(dir.Path());
    // Started elsewhere, the folder named.
    ProcessSpec launch;
    // Here the folder is found from --dir, not from the working directory, which the fixture's
    // Check() relies on instead.
    launch.Program = dir.File("encoder-bridge-check");
    launch.Args = {"--dir", dir.Path()};
    const ProcessResult run = RunProcess(launch);
    Lines expected;
    for (const std::string& line : c.failures)
      expected.push_back(Expand(line, dir.Path()));
    // SCOPED_TRACE above adds the case's name to any failure reported here.
    EXPECT_EQ(Failures(run), expected) << run.Out;
    EXPECT_EQ(run.ExitCode, 1) << run.Out;
  }
}

TEST_F(BridgeCheckTest, ADeviceThisAccountMayNotOpenNamesTheGroupThatMay) {
  const UnprivilegedUser user = Unprivileged();
  const std::string device = Dir() + "ttyS7";
  WriteFile(device, "");
  // Either mode leaves a file the account below cannot open: as root, only the owner and group may
  // read it, and otherwise nobody may.
  ASSERT_EQ(::chmod(device.c_str(), ::geteuid() == 0 ? 0660 : 0), 0);
  ASSERT_EQ(::chmod(Dir().c_str(), 0777), 0);  // the prefix is made by the account checking
  WriteStandInSettings(Dir(), "", "COM1=" + device + "\n");
  const ProcessResult run = Check(user.Uid, user.Gid);
  const Lines failures = Failures(run);
  ASSERT_EQ(failures.size(), 1u) << run.Out;
  // The account's and the group's names vary by machine, so the line is matched at its start and
  // by one fragment.
  EXPECT_EQ(failures[0].rfind("FAIL COM1 (" + device + "): cannot be opened by the account ", 0),
            0u)
      << failures[0];
  EXPECT_NE(failures[0].find(": Permission denied. Make the account a member of the group "),
            std::string::npos)
      << failures[0];
  EXPECT_EQ(run.ExitCode, 1);
}

TEST_F(BridgeCheckTest, KernelAloneAndUsage) {
  // --kernel prints just the kernel line, and its status follows that line alone.
  const ProcessResult run = Check(Dir(), {"--kernel"});
  EXPECT_EQ(SplitLines(run.Out).size(), 1u) << run.Out;
  EXPECT_EQ(run.ExitCode, kRuns32Bit ? 0 : 1);
  // An unknown option gives status 64, nothing on standard output and a usage line on standard
  // error.
  const ProcessResult usage = Check(Dir(), {"--frobnicate"});
  EXPECT_EQ(usage.ExitCode, 64);
  EXPECT_EQ(usage.Out, "");
  EXPECT_EQ(usage.Err.rfind("usage: encoder-bridge-check", 0), 0u);
}

}  // namespace
