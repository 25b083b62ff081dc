// The program on installations that are unusual but real.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "platform/IniFile.h"
#include "tests/support/Installation.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

using namespace testing_support;

namespace {

ino_t Inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

std::string AccountOf(const UnprivilegedUser& user) {
  const passwd* account = ::getpwuid(user.Uid);
  return account != nullptr ? account->pw_name : std::to_string(user.Uid);
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

}  // namespace

// A locked-down installation: the program's user may not create files in its
// directory, but may write Option.ini and the simulated encoder's state file.
TEST(Installations, AReadOnlyDirectoryWithAWritableOptionFileStillIssuesCards) {
  Installation install;
  const int port = FreePort();
  const UnprivilegedUser user = Unprivileged();
  install.WriteOptions(port, "CurrentCardNo=41\n");
  WriteFile(install.File("EncoderSim.ini"), "");
  WriteFile(install.File("EncoderSim.lock"), "");
  for (const char* name : {"Option.ini", "EncoderSim.ini", "EncoderSim.lock"}) {
    ASSERT_EQ(::chown(install.File(name).c_str(), user.Uid, user.Gid), 0);
    ASSERT_EQ(::chmod(install.File(name).c_str(), 0600), 0);
  }
  ASSERT_EQ(::chmod(install.Dir().c_str(), 0555), 0);
  const std::set<std::string> before = EntryNames(install.Dir());
  const ino_t inode = Inode(install.File("Option.ini"));

  install.RunAs(user.Uid, user.Gid);
  ASSERT_TRUE(install.Start(port)) << install.ProgramStderr();
  const ProcessResult issued = install.Client(
      {"--port", std::to_string(port), "issue", "--building", "01", "--floor", "02", "--room",
       "0301", "--checkin", "2024-05-01 14:00:00", "--checkout", "2030-05-03 12:00:00"});
  EXPECT_EQ(issued.Out, "ResultCode: 200\nResultMessage: 发卡成功\nCardNo: 42\n") << issued.Err;
  EXPECT_EQ(install.Stop(), 0);

  EXPECT_EQ(
      plat::TIniFile(install.File("Option.ini")).ReadInteger("DoorlockOption", "CurrentCardNo", 0),
      42);
  EXPECT_EQ(Inode(install.File("Option.ini")), inode);  // written in place
  std::set<std::string> after = EntryNames(install.Dir());
  after.erase("stderr.txt");  // the test's own capture of the program's errors
  EXPECT_EQ(after, before);
}

// A login outside the installation's group (the menu entry starts the program as
// the person logged in): at start it is told what it cannot write, where and what
// to do; the program serves all the same, and each request a file lets down says so
// on standard error, as the log is among what cannot be written.
TEST(Installations, AnAccountThatCannotWriteTheFolderIsToldWhatWhyAndTheRemedy) {
  Installation install;
  const int port = FreePort();
  const UnprivilegedUser user = Unprivileged();
  install.WriteOptions(port, "SaveDoorlockRecord=1\n");
  WriteFile(install.File("stderr.txt"), "");  // the test's capture, made while it may
  for (const char* name : {"Option.ini", "Client.mdb"})
    ASSERT_EQ(::chmod(install.File(name).c_str(), 0444), 0);
  ASSERT_EQ(::chmod(install.Dir().c_str(), 0555), 0);
  const std::set<std::string> before = EntryNames(install.Dir());

  install.RunAs(user.Uid, user.Gid);
  ASSERT_TRUE(install.Start(port)) << install.ProgramStderr();
  const ProcessResult read = install.Client({"--port", std::to_string(port), "read"});
  EXPECT_EQ(read.Out, "ResultCode: 500\nResultMessage: 读卡失败\nCardNo: 0\n") << read.Err;
  const ProcessResult issued = install.Client({"--port", std::to_string(port), "issue"});
  EXPECT_EQ(issued.ExitCode, 2) << issued.Out << issued.Err;  // no response
  EXPECT_EQ(install.Stop(), 0);

  const std::string errors = install.ProgramStderr();
  const std::string account = AccountOf(user);
  for (const std::string& part : std::vector<std::string>{
           "doorlock-interface: the account " + account +
               " cannot write what the program keeps in " + install.Dir() + ":\n",
           "the folder itself (new files, the database's journal): Permission denied\n",
           "  Option.ini: Permission denied\n",
           "  Client.mdb: Permission denied\n",
           ".LOG (not there, cannot be made): Permission denied\n",
           "(sudo adduser " + account + " doorlock) and log in again",
           "simulated encoder (IC32.ReturnCardNo): cannot open " + install.Dir() +
               "EncoderSim.lock: Permission denied\n",
           "doorlock-interface: a request ended without a response: Unable to write to " +
               install.Dir() + "Option.ini\n",
       }) {
    EXPECT_NE(errors.find(part), std::string::npos) << part << "\n" << errors;
  }
  // Once, however many lines were lost.
  EXPECT_EQ(Count(errors, "doorlock-interface: cannot write the log " + install.Dir()), 1u)
      << errors;
  EXPECT_EQ(EntryNames(install.Dir()), before);
}

// The card was written but its record could not be: the request answers 200 and
// standard error says what was lost, beside the log.
TEST(Installations, ACardRecordThatCannotBeWrittenIsToldOnStandardError) {
  Installation install;
  const int port = FreePort();
  const UnprivilegedUser user = Unprivileged();
  install.WriteOptions(port, "SaveDoorlockRecord=1\n");
  ASSERT_EQ(::chmod(install.File("Option.ini").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(install.File("Client.mdb").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(install.Dir().c_str(), 0777), 0);

  install.RunAs(user.Uid, user.Gid);
  ASSERT_TRUE(install.Start(port)) << install.ProgramStderr();
  const ProcessResult issued = install.Client({"--port", std::to_string(port), "issue"});
  EXPECT_EQ(issued.Out, "ResultCode: 200\nResultMessage: 发卡成功\nCardNo: 2\n") << issued.Err;
  EXPECT_EQ(install.Stop(), 0);

  const std::string errors = install.ProgramStderr();
  EXPECT_NE(errors.find("doorlock-interface:   Client.mdb: Permission denied\n"), std::string::npos)
      << errors;
  EXPECT_EQ(Count(errors, "doorlock-interface:   "), 1u) << errors;  // nothing else is unwritable
  EXPECT_NE(errors.find("doorlock-interface: Client.mdb: attempt to write a readonly database\n"),
            std::string::npos)
      << errors;
  const std::vector<std::string> log = install.LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "attempt to write a readonly database"), log.end());
}
