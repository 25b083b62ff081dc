// encoder-bridge-check: tells an installer why the encoder does not answer through the
// bridge. Run as the account that runs the program; it prints one line per check, OK or
// FAIL with the remedy, and exits 0 only when all pass. It calls no encoder function:
// no card is written and the card counter does not move.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "encoders/bridge/BridgeFunctions.h"
#include "encoders/bridge/BridgeLog.h"
#include "encoders/bridge/BridgeSettings.h"
#include "encoders/bridge/HostProcess.h"
#include "encoders/bridge/KernelProbe.h"
#include "encoders/bridge/PeImage.h"
#include "encoders/bridge/WinePrefix.h"
#include "platform/Paths.h"

namespace {

namespace fs = std::filesystem;
using namespace bridge;

// Exit status for a bad command line, kept apart from 1, which main returns when any check fails.
constexpr int kUsage = 64;

void Usage(std::FILE* out) {
  std::fputs(
      "usage: encoder-bridge-check [--dir DIR] [--kernel]\n"
      "Checks what the bridge to the maker's Windows DLLs needs, one line per check\n"
      "(OK, or FAIL with the remedy), as the account that runs it; exits 0 only when\n"
      "all pass. It writes no card.\n"
      "  --dir DIR  the program's folder, where EncoderBridge.ini lies (default: the\n"
      "             current folder)\n"
      "  --kernel   only whether the kernel runs 32-bit programs\n",
      out);
}

// Runs the checks one by one and counts failures. Each check ends in Ok or Fail, and both move
// logged_ to the current end of the temporary log that log_ and the prefix write into. A FAIL line
// can then show just what Wine and the bridge wrote during that one check.
class TChecks {
 public:
  // The initialisers depend on each other in declaration order: log_ needs logPath_, and prefix_
  // needs settings_ and log_. When FindProgram finds no Wine, prefix_ gets an empty command, which
  // Wine() reports as a FAIL.
  explicit TChecks(const std::string& dir)
      : settings_(TSettings::Load(dir)),
        logPath_(TemporaryLog()),
        log_(logPath_),
        prefix_(settings_, log_, plat::FindProgram(settings_.Wine).value_or(std::string())) {}
  // The path is empty when mkstemp failed, and then there is no file to remove.
  ~TChecks() {
    if (!logPath_.empty())
      ::unlink(logPath_.c_str());
  }
  // A copy would unlink the same temporary log a second time when it is destroyed.
  TChecks(const TChecks&) = delete;
  TChecks& operator=(const TChecks&) = delete;

  // With --kernel, only Kernel's result counts toward this.
  bool AllPassed() const { return failed_ == 0; }

  // A Refused outcome gets the fixed remedy text. Any other outcome that is not Runs reports the
  // probe's own detail.
  bool Kernel() {
    const TProbeResult probe = Probe32BitPrograms();
    if (probe.Outcome == TProbeOutcome::Runs)
      return Ok("the kernel runs 32-bit programs");
    return Fail("the kernel runs 32-bit programs",
                probe.Outcome == TProbeOutcome::Refused
                    ? std::string(kNo32BitPrograms)
                    : "a 32-bit test program could not be run (" + probe.Detail + ")");
  }

  // The order carries results forward: Prefix makes a prefix only when Wine answered, and Host is
  // tried only when both passed. The DLL and serial port checks run whatever came before.
  void All() {
    Kernel();
    // Wine's own answer tells whether it runs (the kernel line above says why not).
    const bool wine = Wine();
    const bool prefix = Prefix(wine);
    for (const std::string_view library : {"IC32", "RFL32", "Project2"})
      Dll(std::string(library));
    SerialPorts();
    Host(wine && prefix);
  }

 private:
  // Uses TMPDIR when it is set and non-empty, else /tmp. mkstemp fills in the XXXXXX in place and
  // creates the file. The descriptor is closed because the log is reopened by path for each write.
  // An empty result leaves Fail with no lines to show.
  static std::string TemporaryLog() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/encoder-bridge-check-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
      return {};
    ::close(fd);
    return path;
  }

  // What `fd` gives until its end or the deadline: a Wine that hangs with its output
  // open must not hang the check.
  static std::string ReadUntil(int fd, TClock::time_point deadline) {
    std::string text;
    for (;;) {
      // The time left is rounded up to whole milliseconds, so 0.3 ms left still polls for 1 ms
      // instead of giving up early.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
      if (left <= 0)
        return text;
      pollfd ready{fd, POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(left));
      if (polled < 0 && errno == EINTR)
        continue;
      // A zero means the poll timed out, so the text read so far is returned.
      if (polled <= 0)
        return text;
      char chunk[256];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR)
        continue;
      // Zero bytes means Wine closed its output, which happens when it exits.
      if (n <= 0)
        return text;
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Moves logged_ past anything written during a check that passed, so the next FAIL does not
  // repeat those lines.
  bool Ok(const std::string& what) {
    std::printf("OK   %s\n", what.c_str());
    Forget();
    return true;
  }

  // The FAIL line, then what Wine and the bridge wrote meanwhile.
  bool Fail(const std::string& what, const std::string& remedy) {
    // Prints the log from logged_ onward, which is everything written since the previous Ok or
    // Fail, indented under the FAIL line.
    ++failed_;
    std::printf("FAIL %s: %s\n", what.c_str(), remedy.c_str());
    std::ifstream log(logPath_);
    log.seekg(logged_);
    std::string line;
    while (std::getline(log, line))
      std::printf("     %s\n", line.c_str());
    Forget();
    return false;
  }

  void Forget() {
    std::error_code error;
    // When the file cannot be measured (for example, there is no log path), the offset falls back
    // to 0 and the next Fail reads from the start.
    logged_ = static_cast<std::streamoff>(fs::file_size(logPath_, error));
    if (error)
      logged_ = 0;
  }

  // Runs "wine --version" in the prefix's environment, with its output going to a pipe. The check
  // passes only when it exits with status 0 and prints something.
  bool Wine() {
    const std::string& wine = prefix_.Wine();
    if (wine.empty()) {
      return Fail("Wine (Wine=" + settings_.Wine + " in EncoderBridge.ini)",
                  WineNotFound(settings_.Wine, "not found on ") + "; install" + kInstallWine);
    }
    int out[2];
    // O_CLOEXEC keeps the read end out of the child, and Spawn duplicates the write end for it.
    if (::pipe2(out, O_CLOEXEC) != 0)
      return Fail("Wine " + wine, std::strerror(errno));
    // A single 30 s deadline covers both the reading and the wait.
    const auto deadline = TClock::now() + std::chrono::seconds(30);
    const pid_t pid = Spawn({{wine, "--version"}, prefix_.Environment(), "", -1, out[1], -1});
    ::close(out[1]);
    std::string version = ReadUntil(out[0], deadline);
    ::close(out[0]);
    std::string how = "it did not start";
    bool answered = false;
    // If pid is not positive, the spawn failed, and how keeps "it did not start".
    if (pid > 0) {
      // An empty result means the deadline passed, and WaitOrKill has already killed and reaped
      // the process.
      if (const std::optional<int> status = WaitOrKill(pid, deadline)) {
        how = DescribeStatus(*status);
        answered = *status == 0;
      } else {
        how = "no answer within 30 s";
      }
    }
    // Trailing line ends are removed, so "abc\r\n" becomes "abc".
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r'))
      version.pop_back();
    if (!answered || version.empty()) {
      return Fail("Wine " + wine, "\"--version\" did not answer (" + how +
                                      "); see the lines below, and reinstall Wine");
    }
    return Ok("Wine " + wine + " (" + version + ")");
  }

  // A prefix that already exists passes even without Wine. Making one needs Wine to run.
  bool Prefix(bool wineRuns) {
    const std::string what = "the Wine prefix " + settings_.WinePrefix;
    if (prefix_.Exists())
      return Ok(what);
    if (!wineRuns)
      return Fail(what,
                  "it does not exist yet, and Wine cannot make it before the checks "
                  "above pass");
    if (prefix_.Make() != TStep::Done)
      return Fail(what, "it could not be made; see the lines below");
    return Ok(what + " (made now)");
  }

  // The export check runs only for an image of kind Dll. A missing function is listed under both
  // its plain and decorated names, for example RoomCard with 12 slots as "RoomCard (nor
  // RoomCard@48)".
  void Dll(const std::string& library) {
    const std::string path = settings_.DllFolder + "/" + library + ".dll";
    const TPeImage image = ReadPeImage(path);
    const std::string what = library + ".dll in " + settings_.DllFolder;
    switch (image.Kind) {
      case TPeKind::Dll:
        break;
      case TPeKind::Unreadable:
        Fail(what, image.Detail + "; put the maker's " + library +
                       ".dll there, with that name (DllFolder in EncoderBridge.ini)");
        return;
      case TPeKind::OtherMachine:
        Fail(what, "a Windows DLL for " + MachineName(image.Machine) +
                       "; the bridge needs the maker's 32-bit (i386) " + library + ".dll");
        return;
      default:
        Fail(what, "not a 32-bit Windows DLL (" + image.Detail + "); put the maker's " + library +
                       ".dll there");
        return;
    }
    std::string missing;
    std::string found;
    // Only the layouts that belong to this library are looked up.
    for (const TFunctionLayout* function : functions::kAll) {
      if (function->Library != library)
        continue;
      if (const auto name = FindExport(image, function->Name, function->Count)) {
        found += (found.empty() ? "" : ", ") + *name;
      } else {
        missing += (missing.empty() ? "" : ", ") + std::string(function->Name) + " (nor " +
                   DecoratedName(function->Name, function->Count) + ")";
      }
    }
    if (!missing.empty()) {
      Fail(what, "it lacks " + missing + ": not the library the drivers call");
      return;
    }
    Ok(what + ": a 32-bit Windows DLL exporting " + found);
  }

  // Only named devices are checked, and index i stands for COM(i+1), so index 0 is COM1.
  void SerialPorts() {
    bool any = false;
    for (int i = 0; i < kComPorts; ++i) {
      const std::string& device = settings_.ComPorts[i];
      if (device.empty())
        continue;
      any = true;
      const std::string what = "COM" + std::to_string(i + 1) + " (" + device + ")";
      if (const auto problem = SerialDeviceProblem(i + 1, device, true))
        Fail(what, problem->substr(what.size() + 1));
      else
        Ok(what + " can be opened by this account");
    }
    if (!any)
      Ok("serial ports: none named in [SerialPorts] of EncoderBridge.ini, so Wine's own "
         "mapping holds (COM1 is /dev/ttyS0, and so on)");
  }

  // This is tried last. A missing host file fails before Wine is considered.
  void Host(bool wineRuns) {
    const std::string what = "the encoder host starts and answers";
    if (!fs::exists(settings_.HostPath())) {
      Fail(what, settings_.HostPath() +
                     " is missing; copy the whole bridge folder beside the "
                     "program");
      return;
    }
    if (!wineRuns) {
      Fail(what, "not tried, as Wine cannot run it before the checks above pass");
      return;
    }
    // While the running program's host holds the prefix lock, a fresh start is not tried, and that
    // counts as OK. The lock held here lasts until the function returns.
    const TPrefixLock lock = TPrefixLock::Take(prefix_.Path(), TClock::now());
    if (!lock.Held()) {
      Ok(what +
         " (the running program's host uses the prefix now; stop the program to try a "
         "fresh start)");
      return;
    }
    if (prefix_.MapSerialPorts() != TStep::Done) {
      Fail(what, "the serial ports could not be mapped in the prefix; see the lines below");
      return;
    }
    // The time is measured across StartHost only. The host and every process in the prefix are
    // ended afterward, so the check leaves nothing running.
    const auto started = TClock::now();
    const THostStart start = StartHost(prefix_, log_);
    if (!start.Host) {
      Fail(what, start.Failure);
      return;
    }
    const auto took = TClock::now() - started;
    start.Host->End();
    prefix_.EndAll();
    Ok(what + " (in " + Seconds(took) + ")");
  }

  TSettings settings_;
  std::string logPath_;
  TBridgeLog log_;
  // The byte offset in the log up to which lines were already accounted for.
  std::streamoff logged_ = 0;
  // With the Wine command found, or none.
  TWinePrefix prefix_;
  // The number of Fail calls so far.
  int failed_ = 0;
};

}  // namespace

// --dir needs a following argument; without one, or with any other unknown argument, main prints
// usage to stderr and returns kUsage.
int main(int argc, char** argv) {
  bool kernelOnly = false;
  // Run from the program's folder, as the account that runs the program.
  std::string dir = fs::current_path().string() + "/";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--kernel") {
      kernelOnly = true;
    } else if (arg == "--dir" && i + 1 < argc) {
      // The folder is made absolute and normalised, and it gets a trailing slash like the default.
      dir = plat::WithTrailingSlash(fs::absolute(argv[++i]).lexically_normal().string());
    } else if (arg == "--help") {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return kUsage;
    }
  }
  TChecks checks(dir);
  if (kernelOnly)
    checks.Kernel();
  else
    checks.All();
  // Returns 1 when any check failed, even if others passed.
  return checks.AllPassed() ? 0 : 1;
}
