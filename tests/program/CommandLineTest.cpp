// The program's command line: --help and --version, and nothing else, all before
// it touches a file (an installer trying them as root must leave nothing behind).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>

#include "tests/support/Installation.h"
#include "tests/support/Text.h"

using namespace testing_support;

namespace {

// Each entry of the folder with what touching it would change.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    entries[entry.path().filename()] =
        std::to_string(st.st_size) + " " + std::to_string(st.st_mode) + " " +
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return entries;
}

// Should the program start after all, it meets a port it cannot listen on and stops
// at once, without a screen, instead of serving until the test's deadline.
void ConfigureTakenPort(const Installation& install, const HeldPort& held) {
  install.WriteOptions(held.Port());
}

}  // namespace

TEST(CommandLine, HelpAndVersionPrintOnStandardOutputAndExit0TouchingNothing) {
  const HeldPort held;
  Installation install;
  ConfigureTakenPort(install, held);
  const std::map<std::string, std::string> before = Snapshot(install.Dir());

  const ProcessResult help = install.RunToExit({"--help"});
  EXPECT_EQ(help.ExitCode, 0) << help.Err;
  EXPECT_EQ(help.Err, "");
  EXPECT_TRUE(help.Out.starts_with("Usage: doorlock-interface [--help | --version]\n")) << help.Out;
  // What it is, where its files are, how to stop it, where the documentation is.
  for (const std::string& part :
       {std::string("hotel-management system"), "Its files lie beside it, in " + install.Dir(),
        std::string("Option.ini"), std::string("Client.mdb"), std::string("yyyymmdd.LOG"),
        std::string("kill PID (SIGINT, SIGTERM)"), std::string("systemctl stop doorlock-interface"),
        std::string("man doorlock-interface"), std::string("/usr/share/doc/doorlock-interface/")}) {
    EXPECT_NE(help.Out.find(part), std::string::npos) << part << "\n" << help.Out;
  }

  const ProcessResult version = install.RunToExit({"--version"});
  EXPECT_EQ(version.ExitCode, 0) << version.Err;
  EXPECT_EQ(version.Err, "");
  EXPECT_TRUE(std::regex_match(version.Out, std::regex(R"(doorlock-interface \d+\.\d+\.\d+\n)")))
      << version.Out;

  EXPECT_EQ(Snapshot(install.Dir()), before);
}

TEST(CommandLine, AnyOtherArgumentPrintsTheUsageOnStandardErrorAndExits64TouchingNothing) {
  const HeldPort held;
  Installation install;
  ConfigureTakenPort(install, held);
  const std::map<std::string, std::string> before = Snapshot(install.Dir());

  // The argument the message names, for each command line.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-h"}, "-h"},
      {{"--helpme"}, "--helpme"},
      {{"--help=1"}, "--help=1"},
      {{"-platform", "offscreen"}, "-platform"},  // Qt's own options are not taken either
      {{"start"}, "start"},
      {{""}, ""},
      {{"--help", "--version"}, "--version"},
      {{"--version", "now"}, "now"},
  };
  for (const auto& [args, named] : cases) {
    SCOPED_TRACE(DescribeArguments(args));
    const ProcessResult run = install.RunToExit(args);
    EXPECT_EQ(run.ExitCode, 64);
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err.find("unexpected argument '" + named + "'"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("Usage: doorlock-interface [--help | --version]"), std::string::npos)
        << run.Err;
  }

  EXPECT_EQ(Snapshot(install.Dir()), before);
}
