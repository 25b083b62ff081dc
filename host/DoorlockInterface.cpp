// The program: brings up the program-wide objects in their fixed order, creates the
// configured driver and opens its port, runs the main window until it closes, then
// takes everything down in reverse order.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encoders/BaseDoorlockUnit.h"
#include "encoders/EncoderLibraries.h"
#include "encoders/VeskDoorlockUnit.h"
#include "encoders/VeskV9DoorlockUnit.h"
#include "host/DoorlockServerUnit.h"
#include "host/GuiSupportUnit.h"
#include "host/LogFileUnit.h"
#include "host/MainFormUnit.h"
#include "host/OptionUnit.h"
#include "host/ProgramObjectsUnit.h"
#include "host/WriteAccessUnit.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace {

constexpr const char* kProgram = "doorlock-interface";
constexpr int kUsageStatus = 64;

constexpr const char* kUsage = "Usage: doorlock-interface [--help | --version]\n";

void PrintHelp() {
  // Where the program runs from is where its files are; finding it reads one link.
  std::string dir;
  try {
    dir = plat::ExecutableDir();
  } catch (const std::exception&) {
    dir = "the program's own folder";
  }
  std::printf(
      "%s"
      "\n"
      "The door lock interface: it stands between the hotel-management system and the\n"
      "card encoder. It listens on TCP port DoorlockPortNo of Option.ini (8886 unless\n"
      "set) for IssueCard, ReadCard and EraseCard requests, drives the encoder through\n"
      "the libraries beside it, keeps rooms and issued cards in Client.mdb and writes a\n"
      "log of the day it started. With a screen it shows its window; without one (or\n"
      "with QT_QPA_PLATFORM=offscreen) it runs all the same. It takes no other options.\n"
      "\n"
      "Its files lie beside it, in %s\n"
      "  Option.ini      the settings and the running card number\n"
      "  Client.mdb      the rooms and the cards issued (doorlock-records lists them)\n"
      "  yyyymmdd.LOG    the log of the day it started, GBK text\n"
      "  EncoderSim.ini  the simulated encoder's state (encoder-sim shows it)\n"
      "The account that runs it must be able to write them all (on an installation\n"
      "from the package: the service's account doorlock, or a member of its group).\n"
      "\n"
      "Stop it with Ctrl+C or kill PID (SIGINT, SIGTERM), or close its window with the\n"
      "administrator password; the service with: systemctl stop doorlock-interface\n"
      "\n"
      "Options:\n"
      "  --help     show this text and exit\n"
      "  --version  show the version and exit\n"
      "\n"
      "Documentation: man doorlock-interface, and README.md (in\n"
      "/usr/share/doc/doorlock-interface/ on an installation from the package).\n",
      kUsage, dir.c_str());
}

// --help and --version, the options every Linux user tries; the program takes no
// others. An exit status when the program is to end here, before it touches a file.
std::optional<int> HandleArguments(int argc, char** argv) {
  if (argc <= 1)
    return std::nullopt;
  const std::string first = argv[1];
  const bool known = first == "--help" || first == "--version";
  if (argc == 2 && known) {
    if (first == "--help")
      PrintHelp();
    else
      std::printf("%s %s\n", kProgram, DOORLOCK_VERSION);
    // Output that did not get out (a full disk, a closed pipe) is a failure.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // After a known option, the one that follows it is the unexpected one.
  std::fprintf(stderr, "%s: unexpected argument '%s'\n%sSee %s --help.\n", kProgram,
               known ? argv[2] : argv[1], kUsage, kProgram);
  return kUsageStatus;
}

// SIGINT and SIGTERM reach the main thread through this pipe.
int signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void InstallStopSignals() {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Qt warns about things that do not matter here: size hints of a window nobody
// sees, a runtime directory the program never uses.
void QuietHeadlessMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (message.contains("propagateSizeHints") || message.contains("XDG_RUNTIME_DIR"))
    return;
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  if (type == QtFatalMsg)
    std::abort();
}

// Without a display Qt could start no platform of its own choice; the caller's
// choice stands.
void ChooseOffscreenWithoutDisplay() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Decided from the platform in use, however it was chosen.
bool HasScreen() {
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal") &&
         QGuiApplication::primaryScreen() != nullptr;
}

// What the account cannot write in the program's folder, on standard error now;
// the text for a message box is returned, empty when everything is writable.
std::string CheckWriteAccess(const std::string& programDir) {
  const std::vector<TUnwritable> unwritable =
      FindUnwritable(programDir, {{"Option.ini"},
                                  {"Client.mdb", /*MadeHere=*/false},
                                  {LogFile->FileName.substr(programDir.size())}});
  if (unwritable.empty())
    return {};
  const std::string account = AccountName();
  for (const std::string& line : UnwritableReport(programDir, account, unwritable))
    ReportOnStandardError(line);
  return UnwritableMessage(programDir, account, unwritable);
}

// The driver named by the exact text of the lock type, "IC" tested first.
std::unique_ptr<TBaseDoorlock> CreateDriver(const TEncoderLibraries& libraries) {
  const std::string type = Option->DoorlockType;
  if (type == "IC")
    return std::make_unique<TVeskDoorlock>(libraries.IC32());
  if (type == "RF-V9")
    return std::make_unique<TVeskV9Doorlock>(libraries.RFL32(), libraries.Project2());
  // Requests then answer "500"; the log tells the operator why.
  WriteLog(plat::Utf8ToGbk("未知的门锁类型，不使用门锁: ") + type);
  return nullptr;
}

// The maker's libraries, bound before anything else happens; without them the program
// does not start and touches no file. Nullptr, with the reason on standard error, when
// one cannot be bound.
std::unique_ptr<TEncoderLibraries> BindEncoderLibraries() {
  try {
    return std::make_unique<TEncoderLibraries>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return nullptr;
  }
}

// What must be settled before Qt starts: its platform and messages, and the stop signals.
void PrepareProcess() {
  ChooseOffscreenWithoutDisplay();
  qInstallMessageHandler(QuietHeadlessMessages);
  InstallStopSignals();
}

// Without a screen nobody could close a message box: it says so, and every box's text
// goes to standard error instead.
void RunHeadless() {
  std::fprintf(stderr,
               "%s: no screen (Qt platform \"%s\"), so the window is not shown; the "
               "interface runs all the same.\n"
               "%s: stop it with Ctrl+C or: kill %d\n",
               kProgram, QGuiApplication::platformName().toLocal8Bit().constData(), kProgram,
               static_cast<int>(::getpid()));
  SetMessageBoxHook([](const QString& text, const QString&, QMessageBox::Icon) {
    std::fprintf(stderr, "%s: %s\n", kProgram, text.toLocal8Bit().constData());
  });
}

// Opens the driver's port, shows the window until it closes and closes the port again;
// the exit status.
int Serve(TBaseDoorlock* driver, bool headless) {
  try {
    if (driver)
      driver->OpenPort();
    const bool served =
        ShowDoorlockInterface(headless ? TWindowMode::Headless : TWindowMode::OnScreen);
    // A connection thread still inside the driver keeps its port.
    if (driver && ConnectionThreadsRunning() == 0)
      driver->ClosePort();
    if (!served) {
      // A service manager sees the failure and can start it again.
      std::fprintf(stderr, "%s: no screen and no port to listen on: nobody is served; stopping.\n",
                   kProgram);
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, plat::GbkToUtf8(e.what()).c_str());
    return 1;
  }
}

// The application's whole life: the window, or none without a screen, with the
// configured driver; the exit status. `unwritable`: what CheckWriteAccess found.
int RunInterface(int& argc, char** argv, TProgramObjects& objects,
                 const TEncoderLibraries& libraries, const std::string& unwritable) {
  QApplication application(argc, argv);
  InstallGuiHooks();
  const bool headless = !HasScreen();
  if (headless) {
    RunHeadless();
  } else if (!unwritable.empty()) {
    // Once the window's loop runs: requests are served while the box is open.
    QTimer::singleShot(0, [&unwritable] {
      ShowMessageBox(QString::fromStdString(unwritable), QMessageBox::Critical);
    });
  }
  QSocketNotifier stopNotifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&stopNotifier, &QSocketNotifier::activated, [] {
    char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    if (MainForm != nullptr)
      MainForm->CloseWithoutPassword();
  });
  objects.SetDriver(CreateDriver(libraries));
  return Serve(Doorlock, headless);
}

// Connection threads outlived the server's wait and may still use every object and the
// encoder libraries: nothing is destroyed under them, and the process ends here.
[[noreturn]] void EndLeavingEverything(TProgramObjects& objects,
                                       std::unique_ptr<TEncoderLibraries> libraries, int status) {
  objects.KeepForever();
  static_cast<void>(libraries.release());
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = HandleArguments(argc, argv))
    return *status;
  std::unique_ptr<TEncoderLibraries> libraries = BindEncoderLibraries();
  if (!libraries)
    return 1;
  PrepareProcess();

  // Option, LogFile, SysOption and the record store now; the driver in RunInterface.
  const std::string programDir = plat::ExecutableDir();
  TProgramObjects objects(programDir);
  const std::string unwritable = CheckWriteAccess(programDir);
  const int status = RunInterface(argc, argv, objects, *libraries, unwritable);

  if (ConnectionThreadsRunning() > 0)
    EndLeavingEverything(objects, std::move(libraries), status);
  return status;  // the driver, the record store, SysOption, the log and Option go, in that order
}
