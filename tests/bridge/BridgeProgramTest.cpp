// The built program with the bridge edition beside it and the simulated encoder as
// Windows DLLs under Wine: one table of requests gives exactly what the same
// requests give on the Linux simulator, the bridge makes its own Wine prefix at the
// first start, and a failure is an answer the next request recovers from.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <regex>

#include "tests/bridge/BridgeFolder.h"
#include "tests/bridge/PseudoTerminal.h"
#include "tests/support/Installation.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WaitUntil.h"

using namespace testing_support;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

std::unique_ptr<Installation> Install(bool bridged) {
  auto install = std::make_unique<Installation>();
  if (bridged) {
    InstallBridge(install->Dir());
    WriteBridgeSettings(install->Dir());
  }
  return install;
}

void WriteOptions(const Installation& install, const std::string& options, int port) {
  install.WriteOptions(port, options + "\n");
}

struct Step {
  std::vector<std::string> encoderSim;  // run first, when given
  std::vector<std::string> client;      // then the request, when given
};

// Everything a run of `steps` shows from outside: each answer and the encoder's
// state after it, then the log and Option.ini.
Lines Transcript(bool bridged, const std::string& options, const std::vector<Step>& steps) {
  const std::unique_ptr<Installation> install = Install(bridged);
  const int port = FreePort();
  WriteOptions(*install, options, port);
  if (!install->Start(port)) {
    ADD_FAILURE() << "the program did not start\n" << install->ProgramStderr();
    return {};
  }
  Lines transcript;
  for (const Step& step : steps) {
    if (!step.encoderSim.empty())
      install->EncoderSim(step.encoderSim);
    if (!step.client.empty()) {
      std::vector<std::string> args = {"--port", std::to_string(port)};
      args.insert(args.end(), step.client.begin(), step.client.end());
      const ProcessResult answer = install->Client(args);
      transcript.push_back(step.client[0] + " -> " + answer.Out + "exit " +
                           std::to_string(answer.ExitCode));
    }
    transcript.push_back(install->EncoderSim({"status"}).Out);
  }
  transcript.push_back("stopped with " + std::to_string(install->Stop()));
  const Lines log = install->LogLines();
  transcript.insert(transcript.end(), log.begin(), log.end());
  // Each run listens on a port of its own.
  transcript.push_back(std::regex_replace(ReadFile(install->File("Option.ini")),
                                          std::regex("DoorlockPortNo=" + std::to_string(port)),
                                          "DoorlockPortNo=<port>"));
  if (bridged) {
    EXPECT_TRUE(Logged(install->Dir(), "Encoder host stopped."));
  }
  return transcript;
}

const std::vector<std::string> kIssue = {"issue",
                                         "--building",
                                         "01",
                                         "--floor",
                                         "02",
                                         "--room",
                                         "0301",
                                         "--guest",
                                         "张三",
                                         "--checkin",
                                         "2024-05-01 14:00:00",
                                         "--checkout",
                                         "2030-05-03 12:00:00"};

TEST(BridgeProgram, AnswersLogAndCardsAreThoseOfTheLinuxSimulator) {
  SKIP_WITHOUT_WINE32();
  const struct {
    const char* lockType;
    std::string options;
    const char* failingWrite;
  } editions[] = {
      {"IC", "DoorlockType=IC\nPortName=COM2\nHotelId=KPVZ4729\nCurrentCardNo=41", "GuestCard"},
      {"RF-V9", "DoorlockType=RF-V9\nHotelId=12345\nCurrentCardNo=7\nSaveDoorlockRecord=1",
       "RoomCard"},
  };
  for (const auto& edition : editions) {
    SCOPED_TRACE(edition.lockType);
    const std::vector<Step> steps = {
        {{}, kIssue},
        {{}, {"read"}},
        {{}, {"erase"}},
        {{"fail", edition.failingWrite, "-3"}, kIssue},
        {{"fail", edition.failingWrite, "0"}, {"read"}},
        {{"disconnect"}, kIssue},
        {{}, {"read"}},
        {{"connect"}, {"erase"}},
        {{"insert", "--serial", "0x1234ABCD"}, kIssue},
        {{}, {"read"}},
    };
    const Lines onLinux = Transcript(false, edition.options, steps);
    const Lines throughWine = Transcript(true, edition.options, steps);
    ASSERT_GT(onLinux.size(), steps.size() * 2);
    EXPECT_EQ(onLinux[0].substr(0, 31), "issue -> ResultCode: 200\nResult");
    EXPECT_EQ(throughWine, onLinux);
  }
}

// As a service's account runs it: not root, no home, in a folder that belongs to root
// (where Wine refuses to make a prefix of its own accord).
TEST(BridgeProgram, MakesItsOwnWinePrefixAsAServiceAccountAndLeavesNoWineRunning) {
  SKIP_WITHOUT_WINE32();
  const std::unique_ptr<Installation> install = Install(true);
  WriteBridgeSettings(install->Dir(), "", true);
  const int port = FreePort();
  WriteOptions(*install, "DoorlockType=IC", port);
  const UnprivilegedUser user = Unprivileged();
  for (const char* name : {"Option.ini", "Client.mdb"})
    ASSERT_EQ(::chown(install->File(name).c_str(), user.Uid, user.Gid), 0);
  ASSERT_EQ(::chmod(install->Dir().c_str(), 01777), 0);
  install->RunAs(user.Uid, user.Gid);
  {
    const ScopedVariable home("HOME", "/nonexistent");
    ASSERT_TRUE(install->Start(port)) << install->ProgramStderr();
  }

  const std::string prefix = install->Dir() + "wine-prefix";
  EXPECT_TRUE(FileExists(prefix + "/system.reg")) << ReadFile(install->File("EncoderBridge.log"));
  EXPECT_TRUE(Logged(install->Dir(), "Creating the Wine prefix " + prefix));
  EXPECT_TRUE(Logged(install->Dir(), "Wine prefix ready in "));
  std::vector<std::string> issue = {"--port", std::to_string(port)};
  issue.insert(issue.end(), kIssue.begin(), kIssue.end());
  EXPECT_EQ(install->Client(issue).ExitCode, 0);
  EXPECT_EQ(install->EncoderSim({"status"}).Out.substr(0, 24), "connected=1\ncard=IC\ncard");

  EXPECT_EQ(install->Stop(), 0);
  EXPECT_EQ(WineProcesses(prefix), std::vector<int>{});
}

TEST(BridgeProgram, AFailureIsAnAnswerAndTheNextRequestWorksOnceItsCauseIsGone) {
  SKIP_WITHOUT_WINE32();
  const std::unique_ptr<Installation> install = Install(true);
  WriteBridgeSettings(install->Dir(), "Wine=/nowhere/wine\n");
  const int port = FreePort();
  WriteOptions(*install, "DoorlockType=RF-V9\nHotelId=12345", port);
  ASSERT_TRUE(install->Start(port)) << install->ProgramStderr();
  std::vector<std::string> issue = {"--port", std::to_string(port)};
  issue.insert(issue.end(), kIssue.begin(), kIssue.end());

  const ProcessResult failed = install->Client(issue);
  EXPECT_EQ(failed.ExitCode, 1) << failed.Out;
  EXPECT_NE(failed.Out.find("ResultMessage: 发卡失败"), std::string::npos);
  const Lines log = install->LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "发卡失败-99"), log.end());
  EXPECT_TRUE(Logged(install->Dir(),
                     "Wine was not found (Wine=/nowhere/wine, no such "
                     "executable file)"));

  WriteBridgeSettings(install->Dir());
  EXPECT_EQ(install->Client(issue).ExitCode, 0);
  EXPECT_EQ(install->Stop(), 0);
}

// The self-check under Wine, on the bridge folder as the build makes it: every check
// passes, the host among them, and nothing of it is left running.
TEST(BridgeProgram, TheSelfCheckPassesOnTheBuiltBridge) {
  SKIP_WITHOUT_WINE32();
  const std::unique_ptr<Installation> install = Install(true);
  ProcessSpec check;
  check.Program = install->Dir() + "encoder-bridge-check";
  check.Dir = install->Dir();
  const ProcessResult run = RunProcess(check);
  EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_EQ(run.Out.find("FAIL"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\nOK   the encoder host starts and answers (in "), std::string::npos)
      << run.Out;
  EXPECT_EQ(WineProcesses(DOORLOCK_TEST_WINE_PREFIX), std::vector<int>{});
}

std::string Commands(const std::vector<int>& pids) {
  std::string text;
  for (const int pid : pids) {
    std::string command = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    text += "[" + std::to_string(pid) + "] " + command + " ";
  }
  return text;
}

const std::string kMainWindow = "DravikHestor门锁接口";
const std::string kPasswordPrompt = "请输入管理员密码";

// However the program ends, the host and everything Wine ran for it are gone within a
// few seconds, and so the serial port the maker's DLL opened is free again.
TEST(BridgeProgram, NoHostOutlivesTheProgramHoweverItEnds) {
  SKIP_WITHOUT_WINE32();
  const std::string prefix = DOORLOCK_TEST_WINE_PREFIX;
  const VirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "no Xvfb to show the program's window on";
  const struct {
    const char* name;
    bool onScreen;  // as at the front desk; else as the service, without one
    std::function<void(Installation&, int port)> end;
  } endings[] = {
      {"the operator closes the window", true,
       [&display](Installation& install, int) {
         ASSERT_TRUE(AskWindowToClose(display.Name(), kMainWindow));
         // The administrator's password (none here) is asked first.
         ASSERT_TRUE(WaitUntil([&] { return WindowShown(display.Name(), kPasswordPrompt); },
                               std::chrono::seconds(30)));
         ASSERT_TRUE(PressKeyIn(display.Name(), kPasswordPrompt, "Return"));
         EXPECT_EQ(install.WaitForExit(), 0) << install.ProgramStderr();
       }},
      {"SIGTERM", false, [](Installation& install, int) { EXPECT_EQ(install.Stop(SIGTERM), 0); }},
      {"SIGINT", false, [](Installation& install, int) { EXPECT_EQ(install.Stop(SIGINT), 0); }},
      {"SIGKILL", false, [](Installation& install, int) { install.Kill(); }},
      {"a request still in the DLL when the stop wait ends", false,
       [](Installation& install, int port) {
         // The card read hangs in the DLL: its connection thread outlives the server's
         // stop wait, and the program ends without unloading anything.
         WriteFile(install.Dir() + "maker/sleep-ms.txt", "60000");
         auto read = std::async(std::launch::async, [&] {
           return install.Client({"--port", std::to_string(port), "read"});
         });
         ASSERT_TRUE(WaitUntil([&] { return FileExists(install.Dir() + "maker/sleeping.txt"); },
                               std::chrono::seconds(60)));
         EXPECT_EQ(install.Stop(SIGTERM), 0);
         EXPECT_EQ(read.get().ExitCode, 2);  // no response came
       }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    const PseudoTerminal line;
    ASSERT_FALSE(line.Device().empty());
    const std::unique_ptr<Installation> install = Install(true);
    UseDlls(install->Dir(), RecordingDlls("full"));
    WriteFile(install->Dir() + "maker/com-port.txt", "");
    WriteBridgeSettings(install->Dir(), "[SerialPorts]\nCOM1=" + line.Device() + "\n");
    const int port = FreePort();
    WriteOptions(*install, "DoorlockType=IC\nPortName=COM1", port);
    WriteFile(install->File("Option.ini"), ReadFile(install->File("Option.ini")) + "Password=\n");
    std::vector<std::string> environment;
    if (ending.onScreen)
      environment.push_back("DISPLAY=" + display.Name());
    ASSERT_TRUE(install->Start(port, environment)) << install->ProgramStderr();
    if (ending.onScreen) {
      ASSERT_TRUE(WaitUntil([&] { return WindowShown(display.Name(), kMainWindow); },
                            std::chrono::seconds(30)));
    }
    // The DLL opened COM1 when the program opened its port.
    ASSERT_TRUE(
        WaitUntil([&] { return !HoldersOf(line.Device()).empty(); }, std::chrono::seconds(30)))
        << ReadFile(install->Dir() + "EncoderBridge.log");

    ending.end(*install, port);
    EXPECT_TRUE(
        WaitUntil([&] { return WineProcesses(prefix).empty() && HoldersOf(line.Device()).empty(); },
                  std::chrono::seconds(15)))
        << "still running in the prefix: " << Commands(WineProcesses(prefix)) << "; holding "
        << line.Device() << ": " << Commands(HoldersOf(line.Device()));
  }
}

}  // namespace
