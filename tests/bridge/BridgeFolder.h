#pragma once

#include <string>
#include <vector>

// The bridge edition as a test puts it beside a program: the built bridge folder,
// a choice of Windows DLLs in its DLL folder, and EncoderBridge.ini.
namespace testing_support {

// Why Wine cannot run the bridge's 32-bit Windows half on this machine (Wine is not
// installed, or the kernel runs no 32-bit programs); empty when it can. The tests that
// need it skip with this reason.
const std::string& WhyNoWine32();
#define SKIP_WITHOUT_WINE32()                                                    \
  do {                                                                           \
    if (const std::string& why = ::testing_support::WhyNoWine32(); !why.empty()) \
      GTEST_SKIP() << why;                                                       \
  } while (false)

// Wine's 64-bit loader; empty where it is not installed.
std::string Wine64();

// A Windows program of the tests' own, built for `arch` ("i686" or "x86_64").
std::string BuiltTestProgram(const std::string& arch, const std::string& name);

// The built bridge folder and the recording DLLs ("full", or "partial": an IC32.dll
// without GuestCard).
std::string BuiltBridgeDir();
std::string RecordingDlls(const std::string& kind);

// Copies the whole built bridge folder into `dir` (the simulated encoder's DLLs in
// maker/), over the simulator's libraries where they lie.
void InstallBridge(const std::string& dir);
// Empties `dir`'s DLL folder and fills it with the DLLs of `from`.
void UseDlls(const std::string& dir, const std::string& from);
// The bridge's Linux half in `dir` with the stand-in host (StandInHost.cpp) as Wine:
// the libraries, encoder-host.exe (which the stand-in never reads), wine/wine and
// wine/wineserver linked to the stand-in, and an empty DLL folder dlls/.
void InstallStandIn(const std::string& dir);
// EncoderBridge.ini naming the stand-in as Wine, the prefix dir/prefix and the DLL
// folder dir/dlls; `extra` keys of its section come first, and so win over those.
// `ports`: the lines of [SerialPorts].
void WriteStandInSettings(const std::string& dir, const std::string& extra = "",
                          const std::string& ports = "");

// EncoderBridge.ini: the tests' shared Wine prefix (unless `ownPrefix`), then `extra`.
void WriteBridgeSettings(const std::string& dir, const std::string& extra = "",
                         bool ownPrefix = false);

// EncoderBridge.log's lines, time stamps cut off.
std::vector<std::string> BridgeLog(const std::string& dir);
bool Logged(const std::string& dir, const std::string& part);
// The process id of the newest host the log tells of.
int HostPid(const std::string& dir);
// The processes whose environment names `prefix` as their Wine prefix.
std::vector<int> WineProcesses(const std::string& prefix);
// The processes other than this one that hold `file` open.
std::vector<int> HoldersOf(const std::string& file);

}  // namespace testing_support
