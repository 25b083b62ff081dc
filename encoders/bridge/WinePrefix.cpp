#include "encoders/bridge/WinePrefix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "encoders/bridge/KernelProbe.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;

// Nobody at a front desk can answer Wine's offers to install Mono or Gecko, and the
// bridge wants no menu entries made for it.
constexpr const char* kDllOverrides = "mscoree,mshtml=;winemenubuilder.exe=d";
// How long Wine may take to wind down its prefix.
constexpr auto kWineserverWait = 5s;

bool HasRegistry(const std::string& prefix) {
  struct stat info {};
  return ::stat((prefix + "/system.reg").c_str(), &info) == 0;
}

}  // namespace

TWinePrefix::TWinePrefix(TSettings settings, const TBridgeLog& log, std::string wine)
    : settings_(std::move(settings)), log_(&log), wine_(std::move(wine)) {}

std::vector<std::string> TWinePrefix::Environment(bool creating) const {
  std::vector<std::string> changes = {"WINEPREFIX=" + settings_.WinePrefix};
  const char* debug = std::getenv("WINEDEBUG");
  changes.push_back("WINEDEBUG=" + std::string(debug != nullptr ? debug : "-all"));
  const char* overrides = std::getenv("WINEDLLOVERRIDES");
  changes.push_back(
      "WINEDLLOVERRIDES=" + std::string(kDllOverrides) +
      (overrides != nullptr && *overrides != '\0' ? ";" + std::string(overrides) : ""));
  // The maker's DLLs are 32-bit; a prefix of that kind alone is smaller and quicker.
  if (creating)
    changes.push_back("WINEARCH=win32");
  return EnvironmentWith(changes);
}

std::optional<int> TWinePrefix::Run(const std::vector<std::string>& args, bool creating,
                                    TClock::time_point deadline) const {
  const int logFd = log_->Open();
  const pid_t pid = Spawn({args, Environment(creating), settings_.Dir, -1, logFd, logFd});
  if (logFd >= 0)
    ::close(logFd);
  if (pid < 0)
    return std::nullopt;
  std::optional<int> status = WaitUntil(pid, deadline);
  if (!status)
    KillAndReap(pid);
  return status;
}

std::optional<std::string> TWinePrefix::Wineserver(const std::string& wine) {
  if (wine.find('/') != std::string::npos) {
    if (auto beside = FindProgram(wine.substr(0, wine.rfind('/') + 1) + "wineserver"))
      return beside;
  }
  return FindProgram("wineserver");
}

TStep TWinePrefix::Make() const {
  if (HasRegistry(Path()))
    return TStep::Done;
  log_->Write("Creating the Wine prefix " + Path() + " (first start; this can take a minute).");
  // Wine makes a prefix only in a folder of the account's own, and the program's
  // folder of an installation belongs to root; a prefix folder made here is ours.
  if (::mkdir(Path().c_str(), 0700) != 0 && errno != EEXIST) {
    log_->Write("Could not create the Wine prefix " + Path() + ": " + std::strerror(errno) + ".");
    return TStep::Failed;
  }
  const auto started = TClock::now();
  const auto deadline = started + settings_.PrefixTimeout;
  std::optional<int> status = Run({wine_, "wineboot", "--init"}, true, deadline);
  // The registry reaches the prefix's files when Wine's server ends.
  const std::optional<std::string> server = Wineserver(wine_);
  if (status && *status == 0 && server)
    status = Run({*server, "-w"}, true, deadline);
  std::string trouble;
  if (!status) {
    trouble = "Wine did not finish within " + std::to_string(settings_.PrefixTimeout.count()) +
              " s (PrefixTimeout in EncoderBridge.ini)";
  } else if (*status != 0) {
    trouble = "wineboot ended with " + DescribeStatus(*status) +
              " (Wine's own messages, if any, are above)";
  } else if (!HasRegistry(Path())) {
    trouble = "Wine left no system.reg in it";
  }
  if (!trouble.empty()) {
    log_->Write("Could not create the Wine prefix " + Path() + ": " + trouble + ".");
    if (const auto cause = No32BitPrograms())
      log_->Write(*cause);
    return status ? TStep::Failed : TStep::Hung;
  }
  log_->Write("Wine prefix ready in " + Seconds(TClock::now() - started) + ".");
  return TStep::Done;
}

void TWinePrefix::LinkSerialPorts() const {
  for (int i = 0; i < kComPorts; ++i) {
    const std::string& device = settings_.ComPorts[i];
    if (device.empty())
      continue;
    const std::string name = "COM" + std::to_string(i + 1);
    const std::string link = Path() + "/dosdevices/com" + std::to_string(i + 1);
    char current[4096];
    const ssize_t n = ::readlink(link.c_str(), current, sizeof current);
    if (n >= 0 && std::string(current, static_cast<std::size_t>(n)) == device)
      continue;
    ::unlink(link.c_str());
    if (::symlink(device.c_str(), link.c_str()) == 0) {
      log_->Write(name + " is " + device + ".");
    } else {
      log_->Write("Cannot link " + name + " to " + device + " in " + link + ": " +
                  std::strerror(errno) + ".");
    }
  }
}

void TWinePrefix::EndAll() const {
  if (const std::optional<std::string> server = Wineserver(wine_))
    Run({*server, "-k"}, false, TClock::now() + kWineserverWait);
}

std::optional<std::string> No32BitPrograms() {
  if (Probe32BitPrograms().Outcome != TProbeOutcome::Refused)
    return std::nullopt;
  return std::string("Cannot start the encoder host: ") + kNo32BitPrograms;
}

}  // namespace bridge
