/*
 * Builds a throw-away installation of the program and drives it as a separate process. The
 * constructor copies the program, the encoder libraries and the tool into a fresh directory.
 * WriteOptions writes Option.ini, and Launch or Start then starts the program with a filtered
 * environment. Ended, WaitForExit, Stop and Kill share pid_ and exitStatus_: whichever of them
 * reaps the child sets pid_ to -1, and the others then see that it has ended. The helpers read the
 * day logs, the program's stderr file and the output of the client and encoder-sim.
 */
#include "tests/support/Installation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "platform/TextCodec.h"
#include "tests/support/BinDir.h"
#include "tests/support/ClientDatabase.h"
#include "tests/support/EncoderSimStatus.h"
#include "tests/support/LogText.h"
#include "tests/support/TestClient.h"
#include "tests/support/WaitUntil.h"

namespace testing_support {
namespace {

bool Listening(int port) {
  // A port counts as listening when a test client can connect to it.
  return TestClient(port).Connected();
}

}  // namespace

HeldPort::HeldPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero, so bind lets the system choose a free loopback port, which getsockname
  // then reads back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 1) != 0)
    ADD_FAILURE() << "cannot hold a port";
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

HeldPort::~HeldPort() {
  ::close(fd_);
}

Installation::Installation(bool withDatabase) {
  for (const char* name :
       {"doorlock-interface", "libIC32.so", "libRFL32.so", "libProject2.so", "encoder-sim"}) {
    // The directory is new, so none of these files exists yet. The client is not copied and runs
    // from BinDir instead.
    std::filesystem::copy_file(BinDir() + name, dir_.File(name));
  }
  if (withDatabase)
    CreateClientDatabase(dir_.File("Client.mdb"));
}

void Installation::WriteOptions(int port, const std::string& doorlockOptions) const {
  // For port 5000 and "A=1\n", this writes
  // "[DoorlockOption]\nA=1\n[SysOption]\nDoorlockPortNo=5000\n". With no options, only the
  // [SysOption] section is written.
  WriteFile(File("Option.ini"),
            (doorlockOptions.empty() ? "" : "[DoorlockOption]\n" + doorlockOptions) +
                "[SysOption]\nDoorlockPortNo=" + std::to_string(port) + "\n");
}

Installation::~Installation() {
  // A program still running when the test ends is killed and reaped.
  if (pid_ > 0)
    Kill();
}

void Installation::Launch(const std::vector<std::string>& environment) {
  // As on a server without a desktop and without a service manager; the simulated
  // encoder keeps its state here.
  std::vector<std::string> variables;
  for (char** v = environ; *v != nullptr; ++v) {
    const std::string variable = *v;
    const std::string name = variable.substr(0, variable.find('='));
    // Dropping the service-manager variables as well keeps an outer systemd or watchdog from
    // reaching the program; a test passes its own values through `environment`.
    if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" &&
        name != "ENCODER_SIM_DIR" && name != "NOTIFY_SOCKET" && name != "WATCHDOG_USEC" &&
        name != "WATCHDOG_PID")
      variables.push_back(variable);
  }
  // The caller's variables come after the inherited ones.
  variables.insert(variables.end(), environment.begin(), environment.end());

  // Standard error to a file the tests read; the program outlives this call, so it is
  // started rather than run to its end.
  const int errors =
      ::open(dir_.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (errors < 0 || null < 0)
    throw std::runtime_error("cannot open the program's standard files");
  ProcessSpec launch;
  launch.Program = dir_.File("doorlock-interface");
  launch.Environment = std::move(variables);
  // Standard input and output go to /dev/null, and standard error goes to stderr.txt, which
  // ProgramStderr reads.
  launch.Descriptors = {{null, STDIN_FILENO}, {null, STDOUT_FILENO}, {errors, STDERR_FILENO}};
  launch.FileLimit = files_;
  launch.Uid = runAsUid_;
  launch.Gid = runAsGid_;
  try {
    // If the start fails, both descriptors are closed before the error is passed on. After a
    // successful start the child holds its own copies, so they are closed here as well.
    pid_ = StartProcess(launch);
  } catch (...) {
    ::close(errors);
    ::close(null);
    throw;
  }
  ::close(errors);
  ::close(null);
}

bool Installation::Start(int port, const std::vector<std::string>& environment) {
  Launch(environment);
  bool listening = false;
  // The wait also ends early when the program exits before it listens. `listening` keeps the
  // result of the last probe.
  WaitUntil([&] { return (listening = Listening(port)) || Ended(); }, kProgramDeadline);
  return listening;
}

bool Installation::Ended() {
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, so this reports false. With no
  // child, it reports true.
  if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_)
    return pid_ <= 0;
  pid_ = -1;
  // An end by a signal is stored as -1, as WaitForExit documents it.
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

int Installation::WaitForExit() {
  if (pid_ <= 0)
    return -1;
  if (!WaitUntil([&] { return Ended(); }, kProgramDeadline)) {
    // After a minute the program is killed, and -1 is returned whatever status it had.
    Kill();
    return -1;
  }
  return exitStatus_;
}

int Installation::Stop(int signal) {
  if (pid_ <= 0)
    return -1;
  ::kill(pid_, signal);
  return WaitForExit();
}

void Installation::Kill() {
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

ProcessResult Installation::RunToExit(const std::vector<std::string>& args) {
  return RunProcess(dir_.File("doorlock-interface"), args);
}

std::vector<std::string> Installation::LogLines() const {
  // The log files are read in the order of their names, and each text is converted from GBK to
  // UTF-8 after its stamp is cut off.
  std::vector<std::string> lines = LogTexts(DayLogs(Dir()));
  for (std::string& line : lines)
    line = plat::GbkToUtf8(line);
  return lines;
}

ProcessResult Installation::Client(std::vector<std::string> args) const {
  return RunProcess(BinDir() + "doorlock-client", args);
}

ProcessResult Installation::EncoderSim(std::vector<std::string> args) const {
  return RunProcess(dir_.File("encoder-sim"), args);
}

std::map<std::string, std::string> Installation::EncoderSimStatus() const {
  return testing_support::EncoderSimStatus(EncoderSim({"status"}));
}

std::string Installation::ProgramStderr() const {
  return ReadFile(dir_.File("stderr.txt"));
}

}  // namespace testing_support
