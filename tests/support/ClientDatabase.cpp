/*
 * Small SQLite helpers for test set-up and checks. Each call opens its own database object on the
 * given path, for that call only, in the mode it needs: create, read-write or read-only.
 */
#include "tests/support/ClientDatabase.h"

#include <cstdio>

#include "records/SqliteDatabase.h"
#include "tests/support/TempDir.h"

namespace testing_support {

std::string Sql(double value) {
  char text[40];
  // Seventeen significant digits are enough for any double to read back to the same bits, so 0.1
  // is written as 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

void ExecuteSql(const std::string& path, const std::string& sql) {
  TSqliteDatabase(path, TSqliteOpen::ReadWrite).Execute(sql);
}

void CreateClientDatabase(const std::string& path) {
  TSqliteDatabase(path, TSqliteOpen::Create)
      .Execute(ReadFile(DOORLOCK_SOURCE_DIR "/records/Client.sql"));
}

std::vector<std::vector<std::string>> QueryRows(const std::string& path, const std::string& sql) {
  TSqliteDatabase database(path, TSqliteOpen::ReadOnly);
  TSqliteStatement query(database, sql);
  std::vector<std::vector<std::string>> rows;
  while (query.Step()) {
    std::vector<std::string> row;
    for (int i = 0; i < query.ColumnCount(); ++i)
      row.push_back(query.ColumnIsNull(i) ? "NULL" : query.ColumnText(i));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace testing_support
