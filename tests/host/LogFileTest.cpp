#include "host/LogFileUnit.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/DateTime.h"
#include "tests/support/LogText.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

using testing_support::FileExists;
using testing_support::Gbk;
using testing_support::LogLines;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

using testing_support::HasStamp;
using testing_support::kStampSize;

// Each line's text after its time stamp; a line without one is marked so.
std::vector<std::string> Texts(const std::string& content) {
  std::vector<std::string> texts;
  for (const std::string& line : LogLines(content))
    texts.push_back(HasStamp(line) ? line.substr(kStampSize) : "<no stamp>" + line);
  return texts;
}

constexpr std::uint64_t kMiB = 1 << 20;

// Free space as the test says, on a clock that moves only when the test moves it.
struct FakeSpace {
  std::uint64_t free = 0;
  std::uint64_t size = 1ULL << 40;  // large enough that the whole reserve applies
  std::chrono::steady_clock::time_point now{};
  int probes = 0;

  TLogSpace Space() {
    return TLogSpace{kLogSpaceReserve,
                     [this](const std::string&) {
                       ++probes;
                       return std::optional<TFileSystemSpace>({free, size});
                     },
                     [this] { return now; }};
  }
};

// Lowers the process's file size limit, so that a write past it is cut short as on
// a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t oldHandler_;
};

}  // namespace

TEST(LogFile, IsNamedAfterTheStartDate) {
  const plat::TDateTime t = plat::EncodeDateTime(2024, 5, 1, 23, 59, 59);
  EXPECT_EQ(LogFileNameFor("/opt/lock/", t), "/opt/lock/20240501.LOG");
}

TEST(LogFile, CreatesTheFileOnTheFirstLineAndAppendsAfterwards) {
  TempDir dir;
  TLogFile log(dir.File("20240501.LOG"));
  EXPECT_FALSE(FileExists(log.FileName));  // the constructor touches nothing
  // The stamps are read from the lines and bounded by the clock before and after, so
  // that a run across midnight reads the day each line was written.
  const auto now = [] { return plat::FormatDateTime("yyyy-mm-dd hh:nn:ss ", plat::Now()); };
  const std::string before = now();
  log.WriteLog("\xCA\xD5\xB5\xBD");  // GBK bytes, unchanged
  log.WriteLog("");
  TLogFile again(log.FileName);  // a second start on the same day
  again.WriteLog("two\r\nlines");
  const std::string after = now();

  const std::vector<std::string> lines = LogLines(ReadFile(log.FileName));
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& line : {lines[0], lines[1], lines[2]}) {
    ASSERT_TRUE(HasStamp(line)) << line;
    EXPECT_LE(before, line.substr(0, kStampSize)) << line;
    EXPECT_GE(after, line.substr(0, kStampSize)) << line;
  }
  EXPECT_EQ(lines[0].substr(kStampSize), "\xCA\xD5\xB5\xBD");
  EXPECT_EQ(lines[1].size(), kStampSize);         // an empty text: the stamp and its blank
  EXPECT_EQ(lines[2].substr(kStampSize), "two");  // only the first line carries the stamp
  EXPECT_EQ(lines[3], "lines");
}

TEST(LogFile, ADeletedFileIsCreatedAnew) {
  TempDir dir;
  TLogFile log(dir.File("x.LOG"));
  log.WriteLog("first");
  std::remove(log.FileName.c_str());
  log.WriteLog("second");
  const std::vector<std::string> lines = LogLines(ReadFile(log.FileName));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(kStampSize), "second");
}

TEST(LogFile, AnUnwritablePlaceLosesTheLineSilently) {
  TempDir dir;
  TLogFile log(dir.File("missing-dir/x.LOG"));
  EXPECT_NO_THROW(log.WriteLog("lost"));
  EXPECT_FALSE(FileExists(log.FileName));
}

// The log cannot say that its own lines are lost; standard error (a service's
// journal) hears it once when it starts and once when lines get in again.
TEST(LogFile, LinesLostToAFileThatCannotBeWrittenAreToldOnStandardErrorOnce) {
  TempDir dir(TempDir::Reach::AnyUser);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
  const std::string folder = dir.File("later");
  const std::string name = folder + "/x.LOG";
  std::string errors;
  const int status = testing_support::RunUnprivileged(
      [&] {
        TLogFile log(name);
        log.WriteLog("lost");
        log.WriteLog("lost too");
        if (::mkdir(folder.c_str(), 0755) != 0)
          return false;
        log.WriteLog("written");
        log.WriteLog("written too");
        return true;
      },
      errors);
  ASSERT_NE(status, testing_support::kCannotDropPrivileges);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(errors, "doorlock-interface: cannot write the log " + name +
                        ": No such file or directory; its lines are lost until it can be written\n"
                        "doorlock-interface: the log " +
                        name + " is written again; 2 lines were lost\n");
  EXPECT_EQ(Texts(ReadFile(name)), (std::vector<std::string>{"written", "written too"}));
}

TEST(LogFile, ManyThreadsWriteWholeLines) {
  TempDir dir;
  TLogFile log(dir.File("x.LOG"));
  constexpr int kThreads = 16;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) {
        log.WriteLog("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                     std::string(100, 'a' + t));
      }
    });
  }
  for (auto& th : threads)
    th.join();

  const std::vector<std::string> lines = LogLines(ReadFile(log.FileName));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  const std::regex whole(
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} thread (\d+) line \d+ ([a-p])\2{99})");
  std::vector<int> perThread(kThreads, 0);
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    ++perThread[std::stoi(m[1])];
  }
  for (int count : perThread)
    EXPECT_EQ(count, kLines);
}

TEST(LogFile, AShortWriteLeavesNoTornLine) {
  TempDir dir;
  TLogFile log(dir.File("x.LOG"));
  log.WriteLog("first");
  {
    const FileSizeLimit limit(std::filesystem::file_size(log.FileName) + 10);
    log.WriteLog("a line that does not fit");
  }
  log.WriteLog("third");
  EXPECT_EQ(Texts(ReadFile(log.FileName)), (std::vector<std::string>{"first", "third"}));
}

TEST(LogFile, BelowTheReserveLinesAreDroppedWithOneLineWhenItStartsAndOneWhenItEnds) {
  TempDir dir;
  FakeSpace fake;
  TLogFile log(dir.File("x.LOG"), fake.Space());
  const struct {
    std::uint64_t free;
    const char* text;
  } steps[] = {
      {kLogSpaceReserve + 10 * kMiB, "written"},
      {kLogSpaceReserve - 1, "dropped 1"},
      {kLogSpaceReserve - 1, "dropped 2"},
      {kLogSpaceReserve + kMiB / 2, "dropped 3"},  // just above the reserve is not enough
      {kLogSpaceReserve + 10 * kMiB, "written again"},
  };
  for (const auto& step : steps) {
    fake.now += std::chrono::seconds(1);
    fake.free = step.free;
    log.WriteLog(step.text);
  }
  EXPECT_EQ(Texts(ReadFile(log.FileName)),
            (std::vector<std::string>{"written", Gbk("磁盘剩余空间不足64MB，暂停写日志"),
                                      Gbk("磁盘剩余空间已恢复，继续写日志，期间丢弃3行"),
                                      "written again"}));
}

TEST(LogFile, KeepsTheReserveWithinASecondOfFastLines) {
  TempDir dir;
  FakeSpace fake;
  TLogFile log(dir.File("x.LOG"), fake.Space());
  const std::uint64_t room = 5000;  // above the reserve when the file is empty
  const std::string text(98, 'x');  // with its stamp and CR LF, 120 bytes
  for (int i = 0; i < 200; ++i) {
    std::error_code ignored;
    const std::uintmax_t size = std::filesystem::file_size(log.FileName, ignored);
    fake.free = kLogSpaceReserve + room - (ignored ? 0 : size);
    log.WriteLog(text);
  }
  const std::vector<std::string> texts = Texts(ReadFile(log.FileName));
  ASSERT_EQ(texts.size(), room / 120 + 1);  // as many lines as fit, then the note
  EXPECT_EQ(texts.front(), text);
  EXPECT_EQ(texts[texts.size() - 2], text);
  EXPECT_EQ(texts.back(), Gbk("磁盘剩余空间不足64MB，暂停写日志"));
}

TEST(LogFile, ProbesFreeSpaceOnlyNowAndThen) {
  TempDir dir;
  FakeSpace fake;
  fake.free = kLogSpaceReserve + (100 << 20);
  TLogFile log(dir.File("x.LOG"), fake.Space());
  for (int i = 0; i < 1000; ++i)
    log.WriteLog("line");
  EXPECT_EQ(fake.probes, 1);
  fake.now += std::chrono::seconds(1);
  log.WriteLog("a second later");
  EXPECT_EQ(fake.probes, 2);
  EXPECT_EQ(LogLines(ReadFile(log.FileName)).size(), 1001u);
}

TEST(LogFile, OnASmallFileSystemTheReserveIsATenthOfIt) {
  const struct {
    std::uint64_t size;
    std::uint64_t free;
    std::vector<std::string> texts;
  } cases[] = {
      // A 512 MiB card keeps 51.2 MiB, not 64.
      {512 * kMiB, 60 * kMiB, {"line"}},
      {512 * kMiB, 53 * kMiB, {"line"}},
      {512 * kMiB, 51 * kMiB, {Gbk("磁盘剩余空间不足52MB，暂停写日志")}},
      // From 640 MiB up the whole reserve applies.
      {640 * kMiB, 65 * kMiB, {"line"}},
      {4096 * kMiB, 63 * kMiB, {Gbk("磁盘剩余空间不足64MB，暂停写日志")}},
      // A file system that does not say its size keeps the whole reserve.
      {0, 63 * kMiB, {Gbk("磁盘剩余空间不足64MB，暂停写日志")}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    FakeSpace fake;
    fake.size = c.size;
    fake.free = c.free;
    TLogFile log(dir.File("x.LOG"), fake.Space());
    log.WriteLog("line");
    EXPECT_EQ(Texts(ReadFile(log.FileName)), c.texts) << c.size << " " << c.free;
  }
}

TEST(LogFile, NearTheReserveEveryLineLooksAtFreeSpace) {
  TempDir dir;
  FakeSpace fake;  // the clock stands still: only the line itself can trigger a look
  fake.free = 70 * kMiB;
  TLogFile log(dir.File("x.LOG"), fake.Space());
  log.WriteLog("written");
  fake.free = 5 * kMiB;  // a disk that fills suddenly
  log.WriteLog("dropped 1");
  log.WriteLog("dropped 2");
  fake.free = 70 * kMiB;
  log.WriteLog("written again");
  EXPECT_EQ(Texts(ReadFile(log.FileName)),
            (std::vector<std::string>{"written", Gbk("磁盘剩余空间不足64MB，暂停写日志"),
                                      Gbk("磁盘剩余空间已恢复，继续写日志，期间丢弃2行"),
                                      "written again"}));
  EXPECT_EQ(fake.probes, 4);
}

TEST(LogFile, WithoutFiguresGivenTheFileSystemsOwnAreUsed) {
  TempDir dir;
  const std::optional<TFileSystemSpace> space = FileSystemSpace(dir.Path());
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(space->Size, 0u);
  EXPECT_LE(space->Free, space->Size);
  EXPECT_FALSE(FileSystemSpace(dir.File("missing")).has_value());

  // A reserve beyond any disk is held to a tenth of this one.
  TLogSpace huge;
  huge.Reserve = 1ULL << 62;
  TLogFile log(dir.File("x.LOG"), huge);
  log.WriteLog("line");
  const std::uint64_t tenth = space->Size / 10;
  const std::vector<std::string> texts = Texts(ReadFile(log.FileName));
  ASSERT_EQ(texts.size(), 1u);
  if (space->Free > tenth + kMiB) {
    EXPECT_EQ(texts[0], "line");
  } else {
    EXPECT_EQ(texts[0], Gbk("磁盘剩余空间不足" + std::to_string((tenth + kMiB - 1) / kMiB) +
                            "MB，暂停写日志"));
  }
}
