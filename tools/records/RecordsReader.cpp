/*
 * Reads the card records out of Client.mdb through SQLite without writing to the file. ReadRecords
 * first opens the file itself, to tell a missing or forbidden file apart and to read from its
 * header whether it keeps a write-ahead log. With such a log but no -wal file, it opens the
 * database as immutable and afterwards checks that the file was not touched; otherwise it opens it
 * with mode=ro. Database and Statement own the SQLite handles and turn SQLite failures into
 * ReadErrors, taking the Failure from FailureOf and the message from Explained. The filter is
 * bound into one query, and its rows reach the callback one at a time.
 */
#include "tools/records/RecordsReader.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/FileContent.h"
#include "platform/TextCodec.h"

// SQLite directly rather than the store's wrapper: the snapshot below needs its URI
// options, and the messages need its result codes to tell a locked file from a
// damaged one.
namespace records {
namespace {

// ?1 matches the end of RoomNo as bytes. Casting to blob makes substr and length count bytes, so
// the GBK suffix bound as a blob is compared byte by byte: "0301" checks the last 4 bytes of
// "01020301". In a descending order SQLite puts NULL times last. rowid breaks ties between equal
// times, and a limit of -1 means no limit.
constexpr const char* kSelect =
    "select OpratingTime, CardNo, RoomNo, GuestName, CheckInTime, CheckOutTime, "
    "LastCheckInTime, IsCopy, RegisterId, CardType from T_IssueCardRecord "
    "where (?1 is null or substr(cast(RoomNo as blob), -length(?1)) = ?1) "
    "and (?2 is null or OpratingTime >= ?2) and (?3 is null or OpratingTime < ?3) "
    "order by OpratingTime desc, rowid desc limit ?4";

// A database kept with a write-ahead log, as the interface keeps Client.mdb: its
// header's read and write versions are 2.
bool UsesWriteAheadLog(int fd) {
  // The 16 compared bytes include the literal's terminating NUL, as the header stores it. Bytes 18
  // and 19 are the write and read format versions, and a file shorter than 100 bytes fails the
  // pread check.
  unsigned char header[100];
  return ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
         std::memcmp(header, "SQLite format 3", 16) == 0 && header[18] == 2 && header[19] == 2;
}

// The path as SQLite's file URI, every byte but the plainest percent-encoded.
std::string UriOf(const std::string& path, const char* query) {
  // Every other byte, including each byte of a multibyte name, becomes %XX: a blank becomes %20. A
  // '?' or '#' in the path therefore cannot end the path or start the query early.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '/' ||
        c == '.' || c == '-' || c == '_' || c == '~') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[b >> 4];
      uri += kHex[b & 15];
    }
  }
  return uri + "?" + query;
}

Failure FailureOf(int code) {
  // Extended result codes keep the primary code in their low 8 bits, so, for example,
  // SQLITE_BUSY_SNAPSHOT still counts as Busy.
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:  // e.g. a hot journal only a writer may roll back
      return Failure::Busy;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return Failure::NoPermission;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_ERROR:  // no such table or column: not the interface's database
      return Failure::Damaged;
    default:
      return Failure::Unreadable;
  }
}

std::string Seconds(std::chrono::milliseconds wait) {
  char text[32];
  // %g prints 5000 ms as "5" and 1500 ms as "1.5".
  std::snprintf(text, sizeof text, "%g", static_cast<double>(wait.count()) / 1000.0);
  return text;
}

std::string Explained(const std::string& path, int code, const std::string& message,
                      std::chrono::milliseconds lockWait) {
  switch (FailureOf(code)) {
    case Failure::Busy:
      if ((code & 0xFF) == SQLITE_READONLY)
        return path + ": " + message + "; starting the door lock interface puts it right";
      return path + ": " + message + " by another program (waited " + Seconds(lockWait) +
             " s): try again";
    case Failure::Damaged:
      if ((code & 0xFF) == SQLITE_ERROR)
        return path + " holds no card records of the door lock interface: " + message;
      return path + ": " + message;
    default:
      return path + ": " + message;
  }
}

// One read-only connection, closed with the object.
class Database {
 public:
  Database(const std::string& path, const std::string& uri, std::chrono::milliseconds lockWait)
      : path_(path), lockWait_(lockWait) {
    const int rc =
        sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
      // sqlite3_open_v2 leaves the handle null only when it could not allocate one, and then there
      // is no connection to ask for a message.
      if (db_ == nullptr)
        throw ReadError(Failure::Unreadable, path + ": " + sqlite3_errstr(rc));
      // No destructor runs for an object whose constructor throws.
      const ReadError error = Error();
      sqlite3_close_v2(db_);
      throw error;
    }
    // With extended codes on, sqlite3_extended_errcode in Error gives FailureOf and Explained the
    // detailed code.
    sqlite3_extended_result_codes(db_, 1);
    // sqlite3_busy_timeout takes an int of milliseconds, so the min guards the narrowing cast.
    const auto wait =
        std::min<std::chrono::milliseconds::rep>(lockWait.count(), std::numeric_limits<int>::max());
    sqlite3_busy_timeout(db_, static_cast<int>(wait));
  }
  ~Database() { sqlite3_close_v2(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* Handle() const { return db_; }

  ReadError Error() const {
    const int code = sqlite3_extended_errcode(db_);
    return ReadError(FailureOf(code), Explained(path_, code, sqlite3_errmsg(db_), lockWait_));
  }
  // Throws the ReadError for the connection's latest error; Statement calls it, so every failure
  // carries the path and SQLite's message.
  [[noreturn]] void Fail() const { throw Error(); }

 private:
  std::string path_;
  std::chrono::milliseconds lockWait_;
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(const Database& database, const char* sql) : database_(database) {
    if (sqlite3_prepare_v2(database.Handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK)
      database.Fail();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* Handle() const { return stmt_; }

  void Check(int rc) const {
    if (rc != SQLITE_OK)
      database_.Fail();
  }
  // False at the end.
  bool Step() const {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
      return true;
    if (rc != SQLITE_DONE)
      database_.Fail();
    return false;
  }

 private:
  // Held by reference, so the Statement must not outlive its Database. In ReadRecords it is
  // declared after the Database and therefore destroyed first.
  const Database& database_;
  sqlite3_stmt* stmt_ = nullptr;
};

Value ColumnValue(sqlite3_stmt* stmt, int column) {
  Value value;
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      value.Kind = Value::Type::Integer;
      value.Integer = sqlite3_column_int64(stmt, column);
      break;
    case SQLITE_FLOAT:
      value.Kind = Value::Type::Real;
      value.Real = sqlite3_column_double(stmt, column);
      break;
    case SQLITE_TEXT:
    // Text is read through sqlite3_column_blob too, which returns the stored bytes unconverted, so
    // GBK stays as stored. A null pointer for an empty value leaves Text empty.
    case SQLITE_BLOB: {
      value.Kind = Value::Type::Text;
      const void* bytes = sqlite3_column_blob(stmt, column);
      const int size = sqlite3_column_bytes(stmt, column);
      if (bytes != nullptr)
        value.Text.assign(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
      break;
    }
    default:
      break;
  }
  return value;
}

// roomGbk is read only when filter.Room is set. A parameter left unbound is NULL, which makes its
// "is null" clause pass.
void Bind(const Statement& query, const Filter& filter, const std::string& roomGbk) {
  sqlite3_stmt* stmt = query.Handle();
  if (filter.Room) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because the caller's roomGbk is a temporary
    // that ends with the Bind call.
    query.Check(sqlite3_bind_blob(stmt, 1, roomGbk.data(), static_cast<int>(roomGbk.size()),
                                  SQLITE_TRANSIENT));
  }
  if (filter.From)
    query.Check(sqlite3_bind_double(stmt, 2, *filter.From));
  if (filter.To)
    query.Check(sqlite3_bind_double(stmt, 3, *filter.To));
  // With no limit set, -1 makes SQLite return every matching row.
  query.Check(sqlite3_bind_int64(stmt, 4, filter.Limit.value_or(-1)));
}

}  // namespace

void ReadRecords(const std::string& path, const Filter& filter, std::chrono::milliseconds lockWait,
                 const std::function<void(const Record&)>& take) {
  // This open is only a probe: its errno tells a missing file from a forbidden one, and the
  // descriptor is closed before SQLite opens the path by name.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    const std::string why = path + ": " + std::strerror(error);
    throw ReadError(error == ENOENT   ? Failure::Missing
                    : error == EACCES ? Failure::NoPermission
                                      : Failure::Unreadable,
                    why);
  }
  struct stat before {};
  // A directory or other non-regular file at the path is reported as Missing.
  const bool regular = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
  const bool writeAheadLog = regular && UsesWriteAheadLog(fd);
  ::close(fd);
  if (!regular)
    throw ReadError(Failure::Missing, path + ": not a file");

  // A write-ahead log without its file is a database nobody has open: SQLite would
  // make PATH-wal and PATH-shm to read it and leave them behind in the program's
  // folder. So the file is read as it stands, and looked at again afterwards: a
  // writer that came meanwhile makes the reading void.
  const std::string wal = path + "-wal";
  // Only a write-ahead-log database without a -wal file is opened with immutable=1, which takes no
  // locks and creates no -wal or -shm. Every other file uses mode=ro.
  const bool snapshot = writeAheadLog && !plat::PathExists(wal);
  const Database database(path, UriOf(path, snapshot ? "immutable=1" : "mode=ro"), lockWait);
  const Statement query(database, kSelect);
  Bind(query, filter, filter.Room ? plat::Utf8ToGbk(*filter.Room) : std::string());
  Record record;
  // The record is reused between rows, but every column is overwritten from a fresh Value, so
  // nothing carries over from the previous row.
  while (query.Step()) {
    for (std::size_t column = 0; column < record.size(); ++column)
      record[column] = ColumnValue(query.Handle(), static_cast<int>(column));
    take(record);
  }

  // An immutable read took no lock, so the rows count only if the file's stamp still matches the
  // one taken before opening and no -wal has appeared. Otherwise the rows have already gone to
  // take, and the Busy error makes main exit with 75.
  if (snapshot) {
    struct stat after {};
    if (::stat(path.c_str(), &after) != 0 ||
        plat::FileStampOf(after) != plat::FileStampOf(before) || plat::PathExists(wal)) {
      throw ReadError(Failure::Busy, path +
                                         ": changed while it was read (the door lock interface "
                                         "started?): run doorlock-records again");
    }
  }
}

}  // namespace records
