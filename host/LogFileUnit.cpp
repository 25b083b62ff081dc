#include "host/LogFileUnit.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/DateTime.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

TLogFile* LogFile = nullptr;

namespace {

// Free space is probed again after this much has been written, and at least once a
// second, so a fast log cannot eat far into the reserve between two probes.
constexpr std::uint64_t kRecheckBytes = 1ULL << 20;
constexpr auto kRecheckPeriod = std::chrono::seconds(1);
// Dropping ends only with this much above the reserve, so that free space hovering
// about the reserve does not fill the log with start and end lines.
constexpr std::uint64_t kResumeMargin = kRecheckBytes;

// In whole MiB, rounded up, so that the text stays true for a reserve of a tenth.
std::string DroppingText(std::uint64_t reserve) {
  const std::uint64_t mib = (reserve >> 20) + ((reserve & ((1ULL << 20) - 1)) != 0 ? 1 : 0);
  return plat::Utf8ToGbk("磁盘剩余空间不足" + std::to_string(mib) + "MB，暂停写日志");
}

std::string ResumedText(std::uint64_t dropped) {
  return plat::Utf8ToGbk("磁盘剩余空间已恢复，继续写日志，期间丢弃" + std::to_string(dropped) +
                         "行");
}

// O_APPEND and a single write keep the line whole against other threads and
// processes. A short write (a full disk or quota) is taken back, or the next line
// would be glued onto the torn one. 0 when the line was written, else the reason.
int AppendWhole(const std::string& fileName, const std::string& line) {
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return errno;
  ssize_t n = 0;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  int error = n < 0 ? errno : 0;
  if (n >= 0 && static_cast<std::size_t>(n) < line.size()) {
    error = ENOSPC;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    const bool undone = end >= n && ::ftruncate(fd, end - n) == 0;
    static_cast<void>(undone);  // nothing more can be done when even that fails
  }
  ::close(fd);
  return error;
}

}  // namespace

std::optional<TFileSystemSpace> FileSystemSpace(const std::string& directory) {
  struct statvfs fs {};
  if (::statvfs(directory.c_str(), &fs) != 0)
    return std::nullopt;
  return TFileSystemSpace{static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize,
                          static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize};
}

TLogFile::TLogFile(std::string fileName, TLogSpace space)
    : FileName(std::move(fileName)),
      folder_(plat::DirectoryOf(FileName)),
      space_(std::move(space)),
      reserve_(space_.Reserve) {
  if (!space_.Figures)
    space_.Figures = FileSystemSpace;
  if (!space_.Now)
    space_.Now = [] { return std::chrono::steady_clock::now(); };
}

void TLogFile::WriteLog(std::string_view text) {
  std::string line = plat::FormatDateTime("yyyy-mm-dd hh:nn:ss ", plat::Now());
  line.append(text);
  line.append("\r\n");
  std::lock_guard lock(mutex_);
  if (Admit(line.size()))
    NoteWritten(AppendWhole(FileName, line));
}

// The log cannot tell that its own lines are lost: standard error (a service's
// journal) hears when that starts and when lines get in again.
void TLogFile::NoteWritten(int error) {
  if (error != 0) {
    if (lost_++ == 0) {
      ReportOnStandardError("cannot write the log " + FileName + ": " + std::strerror(error) +
                            "; its lines are lost until it can be written");
    }
  } else if (lost_ > 0) {
    ReportOnStandardError("the log " + FileName + " is written again; " + std::to_string(lost_) +
                          (lost_ == 1 ? " line was lost" : " lines were lost"));
    lost_ = 0;
  }
}

bool TLogFile::Admit(std::size_t size) {
  const auto now = space_.Now();
  // Near the reserve a disk that fills suddenly must not take lines into it: a probe
  // costs microseconds, so every line looks.
  const bool due = !probed_ || nearReserve_ || now - lastProbe_ >= kRecheckPeriod ||
                   (!dropping_ && size > allowance_);
  if (due) {
    const std::uint64_t room = Probe(now);
    if (dropping_ && room >= kResumeMargin + size) {
      dropping_ = false;
      Append(ResumedText(dropped_));
      dropped_ = 0;
    } else if (!dropping_ && room < size) {
      dropping_ = true;
      Append(DroppingText(reserve_));
    }
    allowance_ = std::min<std::uint64_t>(room, std::max<std::uint64_t>(kRecheckBytes, size));
  }
  if (dropping_) {
    ++dropped_;
    return false;
  }
  allowance_ -= size;
  return true;
}

// Unknown free space counts as plenty.
std::uint64_t TLogFile::Probe(std::chrono::steady_clock::time_point now) {
  probed_ = true;
  lastProbe_ = now;
  const std::optional<TFileSystemSpace> space = space_.Figures(folder_);
  if (!space) {
    nearReserve_ = false;
    return std::numeric_limits<std::uint64_t>::max();
  }
  reserve_ = space->Size > 0 ? std::min(space_.Reserve, space->Size / 10) : space_.Reserve;
  nearReserve_ = space->Free / 2 < reserve_;
  return space->Free > reserve_ ? space->Free - reserve_ : 0;
}

void TLogFile::Append(const std::string& text) {
  AppendWhole(FileName, plat::FormatDateTime("yyyy-mm-dd hh:nn:ss ", plat::Now()) + text + "\r\n");
}

void WriteLog(std::string_view text) {
  if (LogFile != nullptr)
    LogFile->WriteLog(text);
}

void ReportOnStandardError(std::string_view text) {
  std::string line = "doorlock-interface: ";
  line.append(text);
  line += '\n';
  // One write as a rule, so that lines of several threads do not mix.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string LogFileNameFor(const std::string& programDir, double now) {
  return programDir + plat::FormatDateTime("yyyymmdd", now) + ".LOG";
}
