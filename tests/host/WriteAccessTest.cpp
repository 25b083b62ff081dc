/*
 * Tests FindUnwritable, which checks whether the running account can write a folder and the files
 * kept in it, and tests the two texts built from its result. Each check runs under an account that
 * owns none of the files, because an owner would pass the permission checks. That run prints one
 * line per entry to standard error, which Found collects. Each case sets the file modes first and
 * the folder mode last, so that creating the files is not blocked by a folder that takes no new
 * file.
 */
#include "host/WriteAccessUnit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Client.mdb is marked as not made by the program, so a missing Client.mdb is never reported; the
// other two, when missing, need the folder to accept a new file.
const std::vector<TKeptFile> kKept = {
    {"Option.ini"}, {"Client.mdb", /*MadeHere=*/false}, {"20240501.LOG"}};

// One line per entry, "name|missing|reason", as the account that owns none of the
// files sees them ("" for the folder).
std::string Found(const std::string& folder) {
  std::string found;
  const int status = testing_support::RunUnprivileged(
      [&] {
        for (const TUnwritable& entry : FindUnwritable(folder, kKept))
          std::fprintf(stderr, "%s|%s|%s\n", entry.Name.c_str(),
                       entry.Missing ? "missing" : "there", entry.Reason.c_str());
        return true;
      },
      found);
  // kCannotDropPrivileges marks a run that never switched accounts, whose lines would not show
  // what the other account sees.
  EXPECT_NE(status, testing_support::kCannotDropPrivileges);
  EXPECT_EQ(status, 0);
  return found;
}

}  // namespace

TEST(WriteAccess, EveryKeptFileTheAccountCannotWriteIsFoundWithTheSystemsReason) {
  struct Case {
    const char* Name;
    mode_t FolderMode;
    std::function<void(const std::string& folder)> Arrange;
    std::string Expected;
  };
  const auto file = [](const std::string& path, mode_t mode) {
    WriteFile(path, "");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  const std::vector<Case> cases = {
      {"all writable", 0777,
       [&](const std::string& f) {
         file(f + "Option.ini", 0666);
         file(f + "Client.mdb", 0666);
       },
       ""},
      {"nothing there yet: the log and Option.ini are made, Client.mdb is not", 0777,
       [](const std::string&) {}, ""},
      {"files of another account", 0777,
       [&](const std::string& f) {
         // None of these modes lets other accounts write, so each existing file is reported with
         // the system's reason.
         file(f + "Option.ini", 0644);
         file(f + "Client.mdb", 0640);
         file(f + "20240501.LOG", 0444);
       },
       "Option.ini|there|Permission denied\n"
       "Client.mdb|there|Permission denied\n"
       "20240501.LOG|there|Permission denied\n"},
      {"a folder that takes no new file, its files writable", 0555,
       [&](const std::string& f) {
         file(f + "Option.ini", 0666);
         file(f + "Client.mdb", 0666);
       },
       "|there|Permission denied\n"
       "20240501.LOG|missing|Permission denied\n"},
      {"a folder that takes no new file, nothing there", 0555, [](const std::string&) {},
       "|there|Permission denied\n"
       "Option.ini|missing|Permission denied\n"
       "20240501.LOG|missing|Permission denied\n"},
      {"a folder in place of a file", 0777,
       [](const std::string& f) { ASSERT_EQ(::mkdir((f + "Option.ini").c_str(), 0777), 0); },
       "Option.ini|there|Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // AnyUser is asked for so that the unprivileged account can reach the temporary folder.
    TempDir dir(TempDir::Reach::AnyUser);
    c.Arrange(dir.Path());
    ASSERT_EQ(::chmod(dir.Path().c_str(), c.FolderMode), 0);
    EXPECT_EQ(Found(dir.Path()), c.Expected);
  }
}

// Each report line must contain no newline, and both the lines and the single message must name
// the folder, every entry with its reason, and the adduser command for the account given.
TEST(WriteAccess, TheReportNamesTheFolderEveryEntryAndTheRemedy) {
  const std::vector<TUnwritable> unwritable = {{"", false, "Permission denied"},
                                               {"Option.ini", false, "Read-only file system"},
                                               {"20240501.LOG", true, "Permission denied"}};
  std::string report;
  for (const std::string& line : UnwritableReport("/opt/x/", "frontdesk", unwritable)) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    report += line + "\n";
  }
  const std::string message = UnwritableMessage("/opt/x/", "frontdesk", unwritable);
  for (const std::string& text : {report, message}) {
    SCOPED_TRACE(text);
    for (const char* part : {"/opt/x/", "Option.ini", "Read-only file system", "20240501.LOG",
                             "Permission denied", "sudo adduser frontdesk doorlock"}) {
      EXPECT_NE(text.find(part), std::string::npos) << part;
    }
  }
}
