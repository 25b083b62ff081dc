/*
 * Helpers that lay out and inspect a bridge installation for tests. Paths come from build-time
 * macros and BinDir. InstallStandIn and the settings writers fill a folder and its
 * EncoderBridge.ini. The log readers report what the bridge did, and the /proc scans show which
 * processes it left or which hold a file. WhyNoWine32 decides, once per process, whether the tests
 * that need Wine can run.
 */
#include "tests/bridge/BridgeFolder.h"

#include <unistd.h>

#include <filesystem>
#include <regex>

#include "encoders/bridge/KernelProbe.h"
#include "platform/Paths.h"
#include "tests/support/BinDir.h"
#include "tests/support/LogText.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"

namespace fs = std::filesystem;

namespace testing_support {

const std::string& WhyNoWine32() {
  // Worked out on the first call and kept for the life of the process, so the probe runs once
  // however many tests ask.
  static const std::string why = [] {
    // A missing wine is reported before the kernel is probed, so only one reason is given.
    if (!plat::FindProgram("wine"))
      return std::string("Wine is not installed: scripts/install-deps --with-bridge brings it");
    const bridge::TProbeResult probe = bridge::Probe32BitPrograms();
    if (probe.Outcome == bridge::TProbeOutcome::Refused)
      return std::string("the Wine half of the bridge cannot run here: ") +
             bridge::kNo32BitPrograms;
    // Empty means the Wine tests can run; any probe outcome other than Refused counts as able.
    return std::string();
  }();
  return why;
}

std::string Wine64() {
  // Debian keeps it beside the 32-bit loader, off PATH.
  for (const char* candidate : {"wine64", "/usr/lib/wine/wine64"}) {
    if (const std::optional<std::string> found = plat::FindProgram(candidate))
      return *found;
  }
  return {};
}

std::string BuiltTestProgram(const std::string& arch, const std::string& name) {
  // For example, arch "i686" and name "x.exe" give DOORLOCK_TEST_PROGRAMS_DIR followed by
  // "/i686/x.exe".
  return std::string(DOORLOCK_TEST_PROGRAMS_DIR) + "/" + arch + "/" + name;
}

std::string BuiltBridgeDir() {
  return BinDir() + "bridge/";
}

std::string RecordingDlls(const std::string& kind) {
  return std::string(DOORLOCK_RECORDING_DLL_DIR) + "/" + kind + "/";
}

void InstallBridge(const std::string& dir) {
  fs::copy(BuiltBridgeDir(), dir,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

void InstallStandIn(const std::string& dir) {
  // copy_file without options fails when the file already exists, so dir must not hold these files
  // yet.
  for (const char* file :
       {"libIC32.so", "libRFL32.so", "libProject2.so", "libEncoderBridge.so", "encoder-host.exe"})
    fs::copy_file(BuiltBridgeDir() + file, dir + file);
  fs::create_directories(dir + "wine");
  fs::create_directories(dir + "dlls");
  // Both Wine program names are links to the one program named by DOORLOCK_STAND_IN_HOST.
  fs::create_symlink(DOORLOCK_STAND_IN_HOST, dir + "wine/wine");
  fs::create_symlink(DOORLOCK_STAND_IN_HOST, dir + "wine/wineserver");
  WriteStandInSettings(dir);
}

void WriteStandInSettings(const std::string& dir, const std::string& extra,
                          const std::string& ports) {
  // For dir "/t/" with no extra and no ports this writes
  // "[EncoderBridge]\nWine=/t/wine/wine\nWinePrefix=/t/prefix\nDllFolder=/t/dlls/\n[SerialPorts]\n",
  // so dir must end in a slash.
  WriteFile(dir + "EncoderBridge.ini",
            "[EncoderBridge]\n" + extra + "Wine=" + dir + "wine/wine\nWinePrefix=" + dir +
                "prefix\nDllFolder=" + dir + "dlls/\n[SerialPorts]\n" + ports);
}

void UseDlls(const std::string& dir, const std::string& from) {
  const fs::path maker = fs::path(dir) / "maker";
  // maker/ is removed first, so that no DLL from an earlier call stays behind.
  fs::remove_all(maker);
  fs::create_directories(maker);
  fs::copy(from, maker, fs::copy_options::recursive);
}

void WriteBridgeSettings(const std::string& dir, const std::string& extra, bool ownPrefix) {
  // One prefix for all tests: making one takes a while. The tests that use it run
  // one at a time, as the bridge ends Wine in its prefix when it stops.
  const std::string prefix =
      ownPrefix ? std::string() : "WinePrefix=" + std::string(DOORLOCK_TEST_WINE_PREFIX) + "\n";
  WriteFile(dir + "EncoderBridge.ini", "[EncoderBridge]\n" + prefix + extra);
}

std::vector<std::string> BridgeLog(const std::string& dir) {
  return Unstamped(SplitLines(ReadFile(dir + "EncoderBridge.log")));
}

bool Logged(const std::string& dir, const std::string& part) {
  for (const std::string& line : BridgeLog(dir)) {
    if (line.find(part) != std::string::npos)
      return true;
  }
  return false;
}

int HostPid(const std::string& dir) {
  // Every line is searched and the last match kept, so a host started later wins; -1 when the log
  // names none.
  static const std::regex started(R"(Starting the encoder host \(process (\d+)\))");
  int pid = -1;
  for (const std::string& line : BridgeLog(dir)) {
    std::smatch match;
    if (std::regex_search(line, match, started))
      pid = std::stoi(match[1]);
  }
  return pid;
}

std::vector<int> WineProcesses(const std::string& prefix) {
  std::vector<int> pids;
  const std::string wanted = "WINEPREFIX=" + prefix;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only numeric entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string environment = ReadFile(entry.path() / "environ");
    std::size_t start = 0;
    while (start < environment.size()) {
      const std::size_t end = environment.find('\0', start);
      // environ holds NUL-separated NAME=value entries; each is compared whole with
      // WINEPREFIX=prefix, so a prefix that merely begins the same way does not match.
      if (environment.compare(start, end - start, wanted) == 0)
        pids.push_back(std::stoi(name));
      // The last entry may have no NUL after it; the comparison above then took the rest of the
      // string.
      if (end == std::string::npos)
        break;
      start = end + 1;
    }
  }
  return pids;
}

std::vector<int> HoldersOf(const std::string& file) {
  std::vector<int> pids;
  // This process is skipped, as it may hold the file itself.
  const std::string self = std::to_string(::getpid());
  std::error_code error;
  // Failures go to error codes, not exceptions, because processes exit and other users' fd folders
  // are unreadable during the scan.
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename();
    if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::error_code unreadable;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
      std::error_code gone;
      // A failed readlink gives an empty path, which matches no file; the kernel's path is
      // compared as written, and one match is enough for each process.
      if (fs::read_symlink(fd.path(), gone) == file) {
        pids.push_back(std::stoi(pid));
        break;
      }
    }
  }
  return pids;
}

}  // namespace testing_support
