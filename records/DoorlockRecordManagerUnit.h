#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/DateTime.h"
#include "platform/FileContent.h"
#include "records/SqliteDatabase.h"

// The statements of a new card's two writes; the benchmark times them alone.
inline constexpr const char* kUpdateRoomTimeSql =
    "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo";
inline constexpr const char* kInsertIssueCardRecordSql =
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
    "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\n"
    " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, "
    ":CheckInTime, :CheckOutTime, :IsCopy, :GuestName, :OpratingTime)";

// The system's own database, Client.mdb beside the program: T_Room (a room's last
// check-in time) and T_IssueCardRecord (every card issue recorded). Each operation
// runs one statement; every failure is written to the log as one line and never
// reaches the caller. Operations run one at a time.
//
// Between operations the file holds every record by itself, so that a plain copy of
// it is a whole backup; and a file put in its place while the program runs (moved
// over it, deleted and copied anew, or copied over it in place) is the one the next
// operation uses. Another program reading the file can hold the write-ahead log
// back; the log is emptied as soon as it is done, without waiting for an operation.
class TDoorlockRecordManager {
 public:
  TDoorlockRecordManager();
  ~TDoorlockRecordManager();
  TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
  TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

  // Opens the database at DatabasePath. A failure is logged, never raised; every
  // later operation tries again.
  void Open();

  // 0 when the room has no row, its time is null, or the select fails.
  plat::TDateTime GetLastCheckInTime(const std::string& RoomCode);
  // When no row was changed, inserts the room as AddRoom does (and logs it), in the
  // same operation.
  void UpdateLastCheckInTime(const std::string& RoomCode, plat::TDateTime LastCheckInTime);
  // Always inserts, then logs "新建房间" + RoomCode.
  void AddRoom(const std::string& RoomCode, plat::TDateTime LastCheckInTime);
  void AddIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                          const std::string& RoomNo, std::int32_t CardType,
                          plat::TDateTime LastCheckInTime, plat::TDateTime CheckInTime,
                          plat::TDateTime CheckOutTime, bool IsCopy, const std::string& GuestName,
                          plat::TDateTime OpratingTime);

  // The database file: "<program dir>Client.mdb"; empty until it is set.
  std::string DatabasePath;

 private:
  // Opens Connection when it is closed; throws with the database's message.
  void Connect();
  // Closes Connection when the file at its path is no longer as this store left it
  // (deleted, another file put there, or written over in place), so that Connect opens
  // the path anew instead of writing on into a file nobody will see again, or over
  // pages it no longer holds.
  void CloseWhenReplaced();
  // After each operation: empties the write-ahead log into the file when this
  // connection wrote, and notes the file as it is left.
  void Settle() noexcept;
  void NoteLeft() noexcept;
  // On a thread of its own, started at the first log that could not be emptied: tries
  // again every second while one is not, until the store goes.
  void RetryUntilWhole();
  // Runs one operation under the store's lock, logging any failure. Operations
  // never call each other: the lock is not recursive.
  template <typename Operation>
  void Run(Operation&& operation);
  // AddRoom's statement, for a caller that already runs under the lock.
  void InsertRoom(const std::string& RoomCode, plat::TDateTime LastCheckInTime);

  std::optional<TSqliteDatabase> Connection;  // stays open between operations
  std::string openPath_;                      // the file Connection has open
  // Found at openPath_ just before it was opened; unknown (the file appeared in
  // between) counts as replaced.
  std::optional<plat::TFileStamp> opened_;
  // As the last operation left it; unknown counts as replaced.
  std::optional<plat::TFileStamp> left_;
  long long settledChanges_ = 0;  // Connection's changes when the file was last whole
  bool whole_ = false;            // the write-ahead log was empty after the last operation
  bool closing_ = false;
  std::condition_variable notWhole_;
  std::thread retrier_;
  std::mutex mutex_;  // the last lock but the log's, see TProgramObjects
};

extern TDoorlockRecordManager* DoorlockRecordManager;

// The store for "<program dir>Client.mdb", opened; a failure to open it is logged and
// the store is returned all the same (each operation tries again).
std::unique_ptr<TDoorlockRecordManager> OpenDoorlockRecordManager(const std::string& programDir);
