#include "records/DoorlockRecordManagerUnit.h"

#include <sys/stat.h>

#include <stdexcept>

#include "host/LogFileUnit.h"
#include "platform/TextCodec.h"

TDoorlockRecordManager* DoorlockRecordManager = nullptr;

namespace {

// Settings a connection takes, where the failure of one leaves the file usable.
void ExecuteIgnoringFailure(TSqliteDatabase& database, const char* sql) {
  try {
    database.Execute(sql);
  } catch (const ESqliteError&) {
  }
}

// A failure goes to the log, and to standard error (a service's journal) as well:
// a card record lost where the log cannot be written either would go unnoticed.
void LogFailure(const std::string& message) {
  WriteLog(message);
  ReportOnStandardError("Client.mdb: " + plat::GbkToUtf8(message));
}

// Readers in another program (a records tool, an sqlite3 shell) keep the log from
// being emptied. Requests wait behind the store, so they are waited for only a
// moment; the log is tried again every second until it is empty.
constexpr auto kReaderWait = std::chrono::milliseconds(100);
constexpr auto kRetryPeriod = std::chrono::seconds(1);

const std::string& NewRoomText() {
  static const std::string text = plat::Utf8ToGbk("新建房间");
  return text;
}

}  // namespace

TDoorlockRecordManager::TDoorlockRecordManager() = default;

TDoorlockRecordManager::~TDoorlockRecordManager() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  notWhole_.notify_all();
  if (retrier_.joinable())
    retrier_.join();
}

void TDoorlockRecordManager::Open() {
  std::lock_guard lock(mutex_);
  try {
    Connect();
  } catch (const std::exception& e) {
    LogFailure(e.what());
  }
  Settle();
}

void TDoorlockRecordManager::Connect() {
  if (Connection)
    return;
  const std::string& path = DatabasePath;
  // Taken before opening: a file put there in between then shows as replaced at the
  // next operation and is opened again, never the other way round.
  opened_ = plat::FileStampOf(path);
  left_.reset();
  try {
    // Never created here: a missing file is a failure, tried again by the next operation.
    Connection.emplace(path, TSqliteOpen::ReadWrite);
  } catch (const ESqliteError& e) {
    throw std::runtime_error(e.Message() + ": " + plat::Utf8ToGbk(path));
  }
  // A write-ahead log costs one flush to disk per commit where the rollback journal
  // costs four, and readers never hold up a write; FULL still flushes it at every
  // commit, so a written record survives a power cut. Where the log cannot be used
  // the file keeps its journal and works.
  ExecuteIgnoringFailure(*Connection, "pragma journal_mode=WAL");
  ExecuteIgnoringFailure(*Connection, "pragma synchronous=FULL");
  openPath_ = path;
  // A log left by a crash is emptied into the file at once.
  settledChanges_ = Connection->TotalChanges();
  whole_ = false;
}

void TDoorlockRecordManager::CloseWhenReplaced() {
  if (!Connection)
    return;
  const std::optional<plat::TFileStamp> now = plat::FileStampOf(openPath_);
  if (now && left_ && *now == *left_)
    return;
  // The file has moved away: the log at the path's name would be played into whatever
  // comes there next, so it goes into the old file first. Written over in place, the
  // file holds what is to be kept, and the log is empty unless another program held
  // it back.
  if (!now || !opened_ || !now->SameFile(*opened_))
    Connection->Checkpoint(kReaderWait);
  Connection.reset();
}

void TDoorlockRecordManager::Settle() noexcept {
  if (!Connection)
    return;
  // Only what this connection wrote needs emptying into the file.
  const long long changes = Connection->TotalChanges();
  // Nothing written and nothing left to empty: the file is as CloseWhenReplaced just
  // found it, and a change by another program meanwhile is the next operation's to see.
  if (whole_ && changes == settledChanges_)
    return;
  whole_ = Connection->Checkpoint(kReaderWait);
  settledChanges_ = changes;
  // The records are safe in the log meanwhile.
  if (!whole_) {
    if (!retrier_.joinable())
      retrier_ = std::thread([this] { RetryUntilWhole(); });
    notWhole_.notify_all();
  }
  NoteLeft();
}

void TDoorlockRecordManager::NoteLeft() noexcept {
  const std::optional<plat::TFileStamp> stamp = plat::FileStampOf(openPath_);
  if (stamp && opened_ && stamp->SameFile(*opened_)) {
    left_ = stamp;
  } else {
    left_.reset();
  }
}

void TDoorlockRecordManager::RetryUntilWhole() {
  std::unique_lock lock(mutex_);
  for (;;) {
    notWhole_.wait(lock, [this] { return closing_ || (Connection && !whole_); });
    if (notWhole_.wait_for(lock, kRetryPeriod, [this] { return closing_; }))
      return;
    // A file put in place meanwhile is the next operation's to take up: the log
    // belongs to the file as it was.
    const std::optional<plat::TFileStamp> now =
        Connection ? plat::FileStampOf(openPath_) : std::nullopt;
    if (Connection && !whole_ && now && left_ && *now == *left_) {
      whole_ = Connection->Checkpoint(std::chrono::milliseconds(0));
      if (whole_)
        NoteLeft();
    }
  }
}

template <typename Operation>
void TDoorlockRecordManager::Run(Operation&& operation) {
  std::lock_guard lock(mutex_);
  try {
    CloseWhenReplaced();
    Connect();
    operation();
  } catch (const std::exception& e) {
    LogFailure(e.what());
  }
  Settle();
}

plat::TDateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string& RoomCode) {
  plat::TDateTime result = 0;
  Run([&] {
    // The room code comes from the network: bound, never pasted into the text.
    TSqliteStatement query(*Connection, "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
    query.BindText(":RoomNo", RoomCode);
    // No row and a null time both read as 0.
    if (query.Step() && !query.ColumnIsNull(0))
      result = query.ColumnReal(0);
  });
  return result;
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const std::string& RoomCode,
                                                   plat::TDateTime LastCheckInTime) {
  Run([&] {
    int changed = 0;
    {
      TSqliteStatement query(*Connection, kUpdateRoomTimeSql);
      query.BindReal(":LastCheckInTime", LastCheckInTime).BindText(":RoomNo", RoomCode);
      changed = query.Execute();
    }
    if (changed == 0)
      InsertRoom(RoomCode, LastCheckInTime);
  });
}

void TDoorlockRecordManager::AddRoom(const std::string& RoomCode, plat::TDateTime LastCheckInTime) {
  Run([&] { InsertRoom(RoomCode, LastCheckInTime); });
}

void TDoorlockRecordManager::InsertRoom(const std::string& RoomCode,
                                        plat::TDateTime LastCheckInTime) {
  TSqliteStatement query(
      *Connection, "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
  query.BindText(":RoomNo", RoomCode).BindReal(":LastCheckInTime", LastCheckInTime).Execute();
  WriteLog(NewRoomText() + RoomCode);
}

void TDoorlockRecordManager::AddIssueCardRecord(
    const std::string& RegisterId, const std::string& CardNo, const std::string& RoomNo,
    std::int32_t CardType, plat::TDateTime LastCheckInTime, plat::TDateTime CheckInTime,
    plat::TDateTime CheckOutTime, bool IsCopy, const std::string& GuestName,
    plat::TDateTime OpratingTime) {
  Run([&] {
    TSqliteStatement query(*Connection, kInsertIssueCardRecordSql);
    query.BindText(":RegisterId", RegisterId)
        .BindText(":CardNo", CardNo)
        .BindText(":RoomNo", RoomNo)
        .BindInteger(":CardType", CardType)
        .BindReal(":LastCheckInTime", LastCheckInTime)
        .BindReal(":CheckInTime", CheckInTime)
        .BindReal(":CheckOutTime", CheckOutTime)
        .BindInteger(":IsCopy", IsCopy ? 1 : 0)
        .BindText(":GuestName", GuestName)
        .BindReal(":OpratingTime", OpratingTime)
        .Execute();
  });
}

std::unique_ptr<TDoorlockRecordManager> OpenDoorlockRecordManager(const std::string& programDir) {
  auto store = std::make_unique<TDoorlockRecordManager>();
  store->DatabasePath = programDir + "Client.mdb";
  store->Open();
  return store;
}
