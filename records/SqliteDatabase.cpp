/*
 * Wraps the SQLite C interface in owning classes. TSqliteDatabase holds one connection handle, and
 * TSqliteStatement prepares text on that handle and borrows it, so a statement must be destroyed
 * before its database. Every failure becomes an ESqliteError carrying the message read from the
 * handle at the moment of failure. Statements are reset after each run or error, so they can be
 * run again.
 */
#include "records/SqliteDatabase.h"

#include <sqlite3.h>

namespace {

// How long any statement waits on another connection's lock before failing as busy; Checkpoint
// changes it for its own call and then puts this value back.
constexpr int kBusyTimeoutMs = 5000;

// Create adds SQLITE_OPEN_CREATE so that a missing file is made, while ReadWrite fails on a
// missing file.
int OpenFlags(TSqliteOpen mode) {
  switch (mode) {
    case TSqliteOpen::ReadOnly:
      return SQLITE_OPEN_READONLY;
    case TSqliteOpen::ReadWrite:
      return SQLITE_OPEN_READWRITE;
    case TSqliteOpen::Create:
      return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  }
  // Reached only for a value outside the enum; it falls back to the narrowest access.
  return SQLITE_OPEN_READONLY;
}

// For example ("no such table", "/x/a.db") gives "no such table: /x/a.db", while an empty file
// leaves the message as it is.
std::string WithFile(const std::string& message, const std::string& file) {
  return file.empty() ? message : message + ": " + file;
}

}  // namespace

// The message and file are kept apart as well as joined, so Message() and File() can return them
// without what()'s joining.
ESqliteError::ESqliteError(const std::string& message, const std::string& file)
    : std::runtime_error(WithFile(message, file)), message_(message), file_(file) {}

TSqliteDatabase::TSqliteDatabase(const std::string& path, TSqliteOpen mode) {
  const int rc = sqlite3_open_v2(path.c_str(), &db_, OpenFlags(mode), nullptr);
  if (rc != SQLITE_OK) {
    // Without memory for the handle there is no handle to ask.
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // SQLite may hand back a handle even when opening fails, so it is closed here; closing a null
    // handle does nothing.
    sqlite3_close_v2(db_);
    throw ESqliteError(message, path);
  }
  // Set before the schema read below, so that read also waits out a lock held by another
  // connection.
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Opening is lazy; reading the schema finds a file that is no database.
  if (sqlite3_exec(db_, "select count(*) from sqlite_master", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    const std::string message = sqlite3_errmsg(db_);
    // Closed here because a constructor that throws runs no destructor.
    sqlite3_close_v2(db_);
    throw ESqliteError(message, path);
  }
}

TSqliteDatabase::~TSqliteDatabase() {
  sqlite3_close_v2(db_);
}

// sqlite3_exec's own error text is preferred and freed with sqlite3_free; the handle's message is
// used only when it gave none.
void TSqliteDatabase::Execute(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw ESqliteError(message);
  }
}

bool TSqliteDatabase::Checkpoint(std::chrono::milliseconds readerWait) noexcept {
  // The busy timeout is what bounds the checkpoint's wait on readers, so it is narrowed to
  // readerWait and restored whatever the result.
  sqlite3_busy_timeout(db_, static_cast<int>(readerWait.count()));
  // TRUNCATE copies every frame into the file, then cuts the log to zero bytes; busy or any other
  // code gives false.
  const int rc =
      sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  return rc == SQLITE_OK;
}

long long TSqliteDatabase::TotalChanges() const noexcept {
  return sqlite3_total_changes64(db_);
}

TSqliteStatement::TSqliteStatement(TSqliteDatabase& database, std::string_view sql)
    : db_(database.db_) {
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    // Nothing to finalize: a failed prepare leaves no statement.
    throw ESqliteError(sqlite3_errmsg(db_));
  }
}

TSqliteStatement::~TSqliteStatement() {
  sqlite3_finalize(stmt_);
}

TSqliteStatement& TSqliteStatement::BindText(const char* name, std::string_view value) {
  Check(sqlite3_bind_text(stmt_, Index(name), value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT));
  return *this;
}

TSqliteStatement& TSqliteStatement::BindInteger(const char* name, std::int64_t value) {
  Check(sqlite3_bind_int64(stmt_, Index(name), value));
  return *this;
}

TSqliteStatement& TSqliteStatement::BindReal(const char* name, double value) {
  Check(sqlite3_bind_double(stmt_, Index(name), value));
  return *this;
}

int TSqliteStatement::Execute() {
  // Starting at SQLITE_ROW enters the loop, which steps past rows until done or an error.
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW)
    rc = sqlite3_step(stmt_);
  if (rc != SQLITE_DONE) {
    // Built before the reset, so the message is read while it still describes this failure.
    const ESqliteError error(sqlite3_errmsg(db_));
    sqlite3_reset(stmt_);
    throw error;
  }
  // Read before the reset, e.g. an update matching no row gives 0.
  const int changed = sqlite3_changes(db_);
  sqlite3_reset(stmt_);
  return changed;
}

// A finished statement (false) is not reset here, unlike in Execute; only an error resets it
// before throwing.
bool TSqliteStatement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW)
    return true;
  if (rc == SQLITE_DONE)
    return false;
  const ESqliteError error(sqlite3_errmsg(db_));
  sqlite3_reset(stmt_);
  throw error;
}

int TSqliteStatement::ColumnCount() const {
  return sqlite3_column_count(stmt_);
}

bool TSqliteStatement::ColumnIsNull(int column) const {
  // This tests the value's storage class, so an empty string or 0 is not null.
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

double TSqliteStatement::ColumnReal(int column) const {
  return sqlite3_column_double(stmt_, column);
}

std::string TSqliteStatement::ColumnText(int column) const {
  // The text first, then its size: asking for the text may convert the value.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(size));
}

// SQLite gives 0 for a name not in the text; the name includes its prefix, so "RoomNo" without the
// colon throws too.
int TSqliteStatement::Index(const char* name) const {
  const int index = sqlite3_bind_parameter_index(stmt_, name);
  if (index == 0)
    throw ESqliteError(std::string("No parameter ") + name);
  return index;
}

void TSqliteStatement::Check(int rc) const {
  if (rc != SQLITE_OK)
    throw ESqliteError(sqlite3_errmsg(db_));
}
