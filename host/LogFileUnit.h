#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Free space the log leaves on its file system, so that Option.ini (the card
// counter) and Client.mdb can still be written when the log grows fast. Never more
// than a tenth of the file system: a small card would otherwise lose its whole log.
constexpr std::uint64_t kLogSpaceReserve = 64ULL << 20;

// A file system's figures, in bytes.
struct TFileSystemSpace {
  std::uint64_t Free = 0;  // free to the program
  std::uint64_t Size = 0;  // the whole file system; 0 when it does not say
};

// The figures of the file system that holds `directory`; nullopt when unknown.
std::optional<TFileSystemSpace> FileSystemSpace(const std::string& directory);

// How the log learns about free space; tests give other figures and a clock.
struct TLogSpace {
  std::uint64_t Reserve = kLogSpaceReserve;  // at most; a tenth of the file system caps it
  // Nullopt: unknown, and then lines are written. Empty: FileSystemSpace.
  std::function<std::optional<TFileSystemSpace>(const std::string& directory)> Figures;
  // Empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> Now;
};

// The daily log: one time-stamped line per call, appended to the file named after
// the day the program started. Lines are GBK bytes ended by CR LF.
class TLogFile {
 public:
  explicit TLogFile(std::string fileName, TLogSpace space = {});

  // Writes "yyyy-mm-dd hh:nn:ss " + text + CR LF as one whole line, even when many
  // threads or two processes write at once. A file-system failure loses the line
  // without a failure for the caller; standard error says when lines start to be
  // lost that way and when they are written again. A line that would leave the file
  // system with less free space than the reserve is dropped: one line says when
  // dropping starts, one when it ends and how many lines were lost. A line is never
  // written in part.
  void WriteLog(std::string_view text);

  const std::string FileName;

 private:
  // Whether a line of `size` bytes may be written now, probing free space when due.
  bool Admit(std::size_t size);
  // Bytes above the reserve.
  std::uint64_t Probe(std::chrono::steady_clock::time_point now);
  void Append(const std::string& text);
  void NoteWritten(int error);

  const std::string folder_;  // whose file system's free space counts
  TLogSpace space_;
  std::mutex mutex_;  // the last lock of all, see TProgramObjects
  bool probed_ = false;
  std::chrono::steady_clock::time_point lastProbe_{};
  std::uint64_t allowance_ = 0;  // bytes that may be written before the next probe
  std::uint64_t reserve_ = 0;    // as the last probe found it, capped by the file system's size
  bool nearReserve_ = false;     // free space last seen below twice the reserve
  bool dropping_ = false;
  std::uint64_t dropped_ = 0;
  std::uint64_t lost_ = 0;  // lines the file did not take since it last took one
};

extern TLogFile* LogFile;

// Writes to LogFile when it exists; a line after shut-down is dropped.
void WriteLog(std::string_view text);

// Writes "doorlock-interface: " + the UTF-8 text as one whole line on standard
// error, which a service manager keeps in its journal: for what fails while the
// log itself may be what cannot be written.
void ReportOnStandardError(std::string_view text);

// "<program dir>yyyymmdd.LOG" for the given local date-time.
std::string LogFileNameFor(const std::string& programDir, double now);
