/*
 * Creates and maintains the Wine prefix the bridge runs in, maps its COM ports, checks the serial
 * devices behind them, and locks the prefix against concurrent use. Every Wine run goes through
 * Run, which spawns the command with the environment from Environment, sends its output to the
 * bridge log and waits until a deadline. Registry changes go through RunToRegistry, which then
 * waits for wineserver so the changes land in system.reg. MappedPorts reads that file directly, so
 * MapSerialPorts can skip unchanged ports and confirm an import afterwards.
 */
#include "encoders/bridge/WinePrefix.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "encoders/bridge/KernelProbe.h"
#include "platform/FileContent.h"
#include "platform/Paths.h"
#include "platform/StrUtils.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;

// Nobody at a front desk can answer Wine's offers to install Mono or Gecko, and the
// bridge wants no menu entries made for it.
constexpr const char* kDllOverrides = "mscoree,mshtml=;winemenubuilder.exe=d";
// How long Wine may take to wind down its prefix.
constexpr auto kWineserverWait = 5s;

// The key of the serial ports as Wine's registry file spells it.
constexpr std::string_view kPortsKeyInFile = "[Software\\\\Wine\\\\Ports]";
// Written into the prefix for Wine's reg to import, then removed.
constexpr const char* kPortsFile = "encoder-bridge-ports.reg";

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A registry string as .reg files and the registry file write it.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"')
      out += '\\';
    out += c;
  }
  return out;
}

// Drops each backslash and keeps the character after it, so the file's a\\b becomes a\b; a lone
// backslash at the end is kept as is.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size())
      ++i;
    out += text[i];
  }
  return out;
}

// Case-insensitive substring test, so both "en_US.UTF-8" and "C.utf8" count as UTF-8 locales.
bool NamesUtf8(const char* locale) {
  const std::string name = Lower(locale);
  return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
}

// Wine reads Unix paths (the DLL folder's among them) in the character set of the
// locale: one that cannot spell every name, as the C locale of a service, gives way to
// UTF-8.
std::vector<std::string> Utf8Locale() {
  // An empty variable counts as unset, as it does for the C library's own locale lookup.
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
  };
  const char* all = set("LC_ALL");
  // The same precedence the C library uses for the character set: LC_ALL, then LC_CTYPE, then
  // LANG.
  const char* ctype = all != nullptr               ? all
                      : set("LC_CTYPE") != nullptr ? set("LC_CTYPE")
                                                   : set("LANG");
  if (ctype != nullptr && NamesUtf8(ctype))
    return {};
  // LC_ALL would override LC_CTYPE, so when it is set it must itself be replaced. Otherwise only
  // LC_CTYPE changes and the other categories stay as they were. No locale variable at all means
  // the C locale, which also gets LC_CTYPE=C.UTF-8.
  return {std::string(all != nullptr ? "LC_ALL" : "LC_CTYPE") + "=C.UTF-8"};
}

}  // namespace

TWinePrefix::TWinePrefix(TSettings settings, const TBridgeLog& log, std::string wine,
                         std::string arch)
    : settings_(std::move(settings)), log_(&log), wine_(std::move(wine)), arch_(std::move(arch)) {}

// The prefix counts as made once system.reg exists; Make uses this both to skip creation and to
// confirm that wineboot did its work.
bool TWinePrefix::Exists() const {
  struct stat info {};
  return ::stat((Path() + "/system.reg").c_str(), &info) == 0;
}

// A WINEDEBUG from the caller is kept, otherwise "-all" silences Wine's debug channels. The
// caller's WINEDLLOVERRIDES is appended after the bridge's own, separated by ";". WINEARCH is
// passed only on runs that create the prefix.
std::vector<std::string> TWinePrefix::Environment(bool creating) const {
  std::vector<std::string> changes = {"WINEPREFIX=" + settings_.WinePrefix};
  const char* debug = std::getenv("WINEDEBUG");
  changes.push_back("WINEDEBUG=" + std::string(debug != nullptr ? debug : "-all"));
  const char* overrides = std::getenv("WINEDLLOVERRIDES");
  std::string dllOverrides = "WINEDLLOVERRIDES=" + std::string(kDllOverrides);
  if (overrides != nullptr && *overrides != '\0')
    dllOverrides.append(";").append(overrides);
  changes.push_back(std::move(dllOverrides));
  if (creating)
    changes.push_back("WINEARCH=" + arch_);
  for (const std::string& locale : Utf8Locale())
    changes.push_back(locale);
  return EnvironmentWith(changes);
}

std::optional<int> TWinePrefix::Run(const std::vector<std::string>& args, bool creating,
                                    TClock::time_point deadline, const std::string& dir) const {
  // The log descriptor serves as the child's stdout and stderr; the parent closes its copy right
  // after Spawn, whether or not the spawn succeeded. A failed spawn also yields nothing, which
  // callers report like a missed deadline.
  const int logFd = log_->Open();
  const pid_t pid =
      Spawn({args, Environment(creating), dir.empty() ? settings_.Dir : dir, -1, logFd, logFd});
  if (logFd >= 0)
    ::close(logFd);
  if (pid < 0)
    return std::nullopt;
  return WaitOrKill(pid, deadline);
}

std::optional<int> TWinePrefix::RunToRegistry(const std::vector<std::string>& args, bool creating,
                                              TClock::time_point deadline,
                                              const std::string& dir) const {
  // The wineserver wait shares the same deadline, so both runs fit in one time budget. If the
  // first run fails or no wineserver is found, the first run's status is returned alone.
  std::optional<int> status = Run(args, creating, deadline, dir);
  // The registry reaches the prefix's files when Wine's server ends.
  const std::optional<std::string> server = Wineserver(wine_);
  if (status && *status == 0 && server)
    status = Run({*server, "-w"}, creating, deadline);
  return status;
}

std::optional<std::string> TWinePrefix::Wineserver(const std::string& wine) {
  // A wine given by path uses the wineserver beside it, so "/opt/wine/bin/wine" pairs with
  // "/opt/wine/bin/wineserver" from the same installation. Failing that, PATH is searched.
  if (wine.find('/') != std::string::npos) {
    if (auto beside = plat::FindProgram(wine.substr(0, wine.rfind('/') + 1) + "wineserver"))
      return beside;
  }
  return plat::FindProgram("wineserver");
}

TStep TWinePrefix::Make() const {
  if (Exists())
    return TStep::Done;
  log_->Write("Creating the Wine prefix " + Path() + " (first start; this can take a minute).");
  // Wine makes a prefix only in a folder of the account's own, and the program's
  // folder of an installation belongs to root; a prefix folder made here is ours.
  if (::mkdir(Path().c_str(), 0700) != 0 && errno != EEXIST) {
    // An EEXIST from mkdir is accepted, so a folder left by an earlier failed attempt is reused.
    log_->Write("Could not create the Wine prefix " + Path() + ": " + std::strerror(errno) + ".");
    return TStep::Failed;
  }
  const auto started = TClock::now();
  // One deadline covers both wineboot and the wineserver wait that follows it.
  const auto deadline = started + settings_.PrefixTimeout;
  const std::optional<int> status = RunToRegistry({wine_, "wineboot", "--init"}, true, deadline);
  std::string trouble;
  if (!status) {
    trouble = "Wine did not finish within " + std::to_string(settings_.PrefixTimeout.count()) +
              " s (PrefixTimeout in EncoderBridge.ini)";
  } else if (*status != 0) {
    trouble = "wineboot ended with " + DescribeStatus(*status) +
              " (Wine's own messages, if any, are above)";
  } else if (!Exists()) {
    trouble = "Wine left no system.reg in it";
  }
  if (!trouble.empty()) {
    log_->Write("Could not create the Wine prefix " + Path() + ": " + trouble + ".");
    // Only a kernel that refuses 32-bit programs adds a cause; an uncertain probe adds nothing.
    if (const auto cause = No32BitPrograms())
      log_->Write(*cause);
    // No status means the run did not finish in time, hence Hung. A nonzero exit, or a zero exit
    // with no system.reg, gives Failed.
    return status ? TStep::Failed : TStep::Hung;
  }
  log_->Write("Wine prefix ready in " + Seconds(TClock::now() - started) + ".");
  return TStep::Done;
}

// Reads the port mapping from system.reg as Wine last wrote it. A missing file, or a missing Ports
// key, leaves every entry empty. A section header matches case-insensitively, and text after the
// key on its line is ignored.
std::array<std::string, kComPorts> TWinePrefix::MappedPorts() const {
  std::array<std::string, kComPorts> ports;
  std::ifstream registry(Path() + "/system.reg");
  std::string line;
  bool inPorts = false;
  while (std::getline(registry, line)) {
    if (!line.empty() && line[0] == '[') {
      inPorts = plat::EqualsAsciiNoCase(std::string_view(line).substr(0, kPortsKeyInFile.size()),
                                        kPortsKeyInFile);
      continue;
    }
    // "COM1"="/dev/ttyUSB0"
    if (!inPorts || line.size() < 8 || line.compare(0, 4, "\"COM") != 0 || line[5] != '"' ||
        line.compare(6, 2, "=\"") != 0 || line.back() != '"')
      continue;
    // Only a single digit fits the shape checked above, so "COM1" gives index 0. A '0', or a digit
    // past kComPorts, is skipped, and "COM10" never matches.
    const int port = line[4] - '1';
    if (port < 0 || port >= kComPorts)
      continue;
    // Keeps the text between the quotes after "=", unescaped, so "COM1"="/dev/ttyUSB0" stores
    // /dev/ttyUSB0 at index 0.
    ports[port] = Unescape(line.substr(8, line.size() - 9));
  }
  return ports;
}

TStep TWinePrefix::MapSerialPorts() const {
  const std::array<std::string, kComPorts> mapped = MappedPorts();
  if (mapped == settings_.ComPorts)
    return TStep::Done;
  // Only ports whose device differs from the mapping are written. An empty device is written as
  // "-", which removes the value in a .reg file, so Wine chooses the device again.
  std::string file = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n";
  std::vector<std::string> changes;
  for (int i = 0; i < kComPorts; ++i) {
    const std::string name = "COM" + std::to_string(i + 1);
    const std::string& device = settings_.ComPorts[i];
    if (device == mapped[i])
      continue;
    file.append("\"").append(name).append("\"=");
    if (device.empty())
      file.append("-");
    else
      file.append("\"").append(Escape(device)).append("\"");
    file.append("\r\n");
    changes.push_back(device.empty() ? name + " is Wine's own choice again."
                                     : name + " is " + device + ".");
  }
  const std::string path = Path() + "/" + kPortsFile;
  if (!plat::StoreFileContent(path, file)) {
    log_->Write("Cannot map the serial ports: " + path + ": " + std::strerror(errno) + ".");
    return TStep::Failed;
  }
  // The file is named relative to the prefix, where it runs: Wine need not turn a path
  // into a Windows one.
  const auto deadline = TClock::now() + settings_.StartTimeout;
  const std::optional<int> status =
      RunToRegistry({wine_, "reg", "import", kPortsFile}, false, deadline, Path());
  ::unlink(path.c_str());
  // A zero exit alone is not trusted: system.reg is read again after wineserver has written it,
  // and it must match the settings exactly.
  if (!status || *status != 0 || MappedPorts() != settings_.ComPorts) {
    log_->Write("Cannot map the serial ports in the Wine prefix " + Path() + ": " +
                (!status ? "Wine did not finish within " +
                               std::to_string(settings_.StartTimeout.count()) +
                               " s (StartTimeout in EncoderBridge.ini)"
                 : *status != 0 ? "reg import ended with " + DescribeStatus(*status)
                                : std::string("Wine's registry did not take the change")) +
                "; the DLLs may reach other devices than [SerialPorts] names.");
    return status ? TStep::Failed : TStep::Hung;
  }
  for (const std::string& change : changes)
    log_->Write(change);
  return TStep::Done;
}

void TWinePrefix::CheckSerialDevices() const {
  for (int i = 0; i < kComPorts; ++i) {
    if (settings_.ComPorts[i].empty())
      continue;
    // Only ports with a configured device are checked; a problem is logged, not returned, so the
    // start goes on.
    if (const auto problem = SerialDeviceProblem(i + 1, settings_.ComPorts[i]))
      log_->Write(*problem);
  }
}

void TWinePrefix::EndAll() const {
  if (const std::optional<std::string> server = Wineserver(wine_))
    Run({*server, "-k"}, false, TClock::now() + kWineserverWait);
}

std::optional<std::string> SerialDeviceProblem(int port, const std::string& device, bool open) {
  const std::string com = "COM" + std::to_string(port);
  const std::string name = com + " (" + device + ")";
  struct stat info {};
  // A failed stat means the device node is missing or its path cannot be reached, which is told
  // apart from a permission problem.
  if (::stat(device.c_str(), &info) != 0) {
    return name + " cannot be reached: " + std::strerror(errno) +
           ". Plug in the encoder's cable or adapter, or correct " + com +
           " in [SerialPorts] of EncoderBridge.ini.";
  }
  int error = 0;
  // AT_EACCESS checks with the effective IDs, the ones an open would use. The trial open uses
  // O_NONBLOCK so it does not wait on the line, and O_NOCTTY so the device does not become the
  // controlling terminal.
  if (::faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    error = errno;
  } else if (open) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      error = errno;
    else
      ::close(fd);
  }
  if (error == 0)
    return std::nullopt;
  // Without a passwd entry the numeric effective UID stands in for the account name; the group
  // below falls back to its numeric ID the same way.
  const passwd* account = ::getpwuid(::geteuid());
  const std::string user = account != nullptr ? account->pw_name : std::to_string(::geteuid());
  // Errors other than permission get no group advice; EBUSY gets a hint that another program holds
  // the device.
  if (error != EACCES && error != EPERM) {
    return name + " cannot be opened by the account " + user + ": " + std::strerror(error) +
           (error == EBUSY ? ". Another program holds it; stop that program." : ".");
  }
  const group* owner = ::getgrgid(info.st_gid);
  const std::string groupName = owner != nullptr ? owner->gr_name : std::to_string(info.st_gid);
  return name + " cannot be opened by the account " + user +
         " that runs the program: " + std::strerror(error) +
         ". Make the account a member of the group " + groupName + " (usermod -aG " + groupName +
         " " + user + ") and start the program again.";
}

TPrefixLock TPrefixLock::Take(const std::string& prefix, TClock::time_point deadline) {
  TPrefixLock lock;
  // O_NOFOLLOW refuses a symbolic link planted at the lock's path. The lock lasts as long as the
  // returned object keeps the descriptor.
  plat::TUniqueFd fd(::open((prefix + "/encoder-bridge.lock").c_str(),
                            O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid())
    return lock;
  // Retries back off as 10, 20, 40, 80, 160 ms, then stay at 200 ms until the deadline. Failing to
  // open, any other flock error, or the deadline returns a lock without a descriptor.
  auto pause = std::chrono::milliseconds(10);
  for (;;) {
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
      lock.fd_ = std::move(fd);
      return lock;
    }
    if ((errno != EWOULDBLOCK && errno != EINTR) || TClock::now() >= deadline)
      return lock;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
}

std::string WineNotFound(const std::string& wine, const std::string& searched) {
  // A name with a slash was never searched for, so only the plain reason is given. A bare name
  // gets the searched text followed by the PATH it was looked up in.
  if (wine.find('/') != std::string::npos)
    return "no such executable file";
  const char* path = std::getenv("PATH");
  return searched + "PATH=" + (path != nullptr ? path : "");
}

std::optional<std::string> No32BitPrograms() {
  // Runs and Unknown both give nothing, so only a clear refusal by the kernel is blamed.
  if (Probe32BitPrograms().Outcome != TProbeOutcome::Refused)
    return std::nullopt;
  return std::string("Cannot start the encoder host: ") + kNo32BitPrograms;
}

}  // namespace bridge
