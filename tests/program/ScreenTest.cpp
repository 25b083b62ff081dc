// The program with and without a screen: a port it cannot listen on, and a stop
// signal while its start-up message is open.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "platform/TextCodec.h"
#include "tests/support/Installation.h"
#include "tests/support/LogText.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WaitUntil.h"

using namespace testing_support;

namespace {

std::string LogText(const Installation& install) {
  return plat::GbkToUtf8(DayLogs(install.Dir()));
}

// However the program comes to have no screen.
const std::vector<std::vector<std::string>> kHeadless = {
    {},
    {"QT_QPA_PLATFORM=offscreen"},
    {"QT_QPA_PLATFORM=minimal"},
    {"QT_QPA_PLATFORM=offscreen", "DISPLAY=:99"},
};

std::string Describe(const std::vector<std::string>& environment) {
  std::string text = "environment:";
  for (const std::string& v : environment)
    text += " " + v;
  return text;
}

}  // namespace

TEST(Screen, WithoutAScreenAPortInUseIsReportedOnStandardErrorAndEndsWithStatus1) {
  const HeldPort held;
  for (const auto& environment : kHeadless) {
    SCOPED_TRACE(Describe(environment));
    Installation install;
    install.WriteOptions(held.Port());
    install.Launch(environment);
    EXPECT_EQ(install.WaitForExit(), 1);
    const std::string errors = install.ProgramStderr();
    EXPECT_NE(errors.find("the window is not shown"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Cannot listen on port " + std::to_string(held.Port())),
              std::string::npos)
        << errors;
  }
}

TEST(Screen, WithoutAScreenOneStopSignalEndsTheProgram) {
  for (const auto& environment : kHeadless) {
    SCOPED_TRACE(Describe(environment));
    Installation install;
    const int port = FreePort();
    install.WriteOptions(port);
    ASSERT_TRUE(install.Start(port, environment)) << install.ProgramStderr();
    EXPECT_NE(install.ProgramStderr().find("the window is not shown"), std::string::npos)
        << install.ProgramStderr();
    EXPECT_EQ(install.Stop(), 0);
  }
}

TEST(Screen, AStopSignalWhileTheStartUpMessageIsOpenEndsTheProgramInOrder) {
  const VirtualDisplay display;
  if (display.Name().empty())
    GTEST_SKIP() << "no Xvfb to give the program a screen";
  const HeldPort held;
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Installation install;
    install.WriteOptions(held.Port());
    install.Launch({"DISPLAY=" + display.Name()});
    // The encoder's port is opened after the stop signals are taken over and just
    // before the window is created; the signal is handled in the message's loop.
    ASSERT_TRUE(
        WaitUntil([&] { return LogText(install).find("串口打开成功: COM1") != std::string::npos; },
                  kProgramDeadline))
        << install.ProgramStderr();
    EXPECT_EQ(install.Stop(signal), 0) << install.ProgramStderr();
    EXPECT_EQ(install.ProgramStderr().find("the window is not shown"), std::string::npos)
        << install.ProgramStderr();
  }
}

// With a screen, what the account cannot write is shown in a message box as well as
// on standard error, and requests are served while the box waits for the operator.
TEST(Screen, WhatTheAccountCannotWriteIsShownInAMessageBoxWhileRequestsAreServed) {
  const VirtualDisplay display;
  if (display.Name().empty())
    GTEST_SKIP() << "no Xvfb to give the program a screen";
  Installation install;
  const int port = FreePort();
  install.WriteOptions(port);
  ASSERT_EQ(::chmod(install.File("Option.ini").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(install.Dir().c_str(), 0777), 0);
  const UnprivilegedUser user = Unprivileged();
  install.RunAs(user.Uid, user.Gid);
  ASSERT_TRUE(install.Start(port, {"DISPLAY=" + display.Name()})) << install.ProgramStderr();

  EXPECT_TRUE(WaitUntil([&] { return WindowShown(display.Name(), "提示"); }, kProgramDeadline))
      << install.ProgramStderr();
  const ProcessResult read = install.Client({"--port", std::to_string(port), "read"});
  EXPECT_NE(read.Out.find("ResultCode: "), std::string::npos) << read.Err;
  EXPECT_TRUE(WindowShown(display.Name(), "提示"));  // still waiting for the operator
  EXPECT_NE(install.ProgramStderr().find("  Option.ini: Permission denied\n"), std::string::npos)
      << install.ProgramStderr();
  EXPECT_EQ(install.Stop(), 0) << install.ProgramStderr();
}
