// doorlock-records, run as a process on Client.mdb files made for each case.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "records/SqliteDatabase.h"
#include "tests/support/BinDir.h"
#include "tests/support/ClientDatabase.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/Text.h"
#include "tests/support/Unprivileged.h"

using testing_support::DescribeArguments;
using testing_support::EntryNames;
using testing_support::Gbk;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using Strings = std::vector<std::string>;

namespace {

// One T_IssueCardRecord row as the interface writes it; nothing is a null.
struct Row {
  // An empty optional is inserted as a null, while the plain strings and IsCopy are always bound,
  // so an empty RegisterId is stored as an empty text.
  std::optional<plat::TDateTime> OpratingTime;
  std::string CardNo;
  std::string RoomNo;
  // Stored as GBK bytes; the tests expect the tool to print the name as UTF-8.
  std::optional<std::string> GuestName;  // GBK
  std::optional<plat::TDateTime> CheckInTime, CheckOutTime, LastCheckInTime;
  int IsCopy = 0;
  std::string RegisterId;
};

// Every test time falls in one fixed year, so a case gives only month, day, hour and minute: At(5,
// 1, 23, 30) is 23:30 on day 1 of month 5.
plat::TDateTime At(int month, int day, int hour, int minute = 0) {
  return plat::EncodeDateTime(2024, month, day, hour, minute);
}

// CardType is always bound as 1 here, which is why each row of every expected listing ends with 1.
void Insert(TSqliteDatabase& database, const Row& row) {
  TSqliteStatement insert(
      database,
      "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
      "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime) values(:RegisterId, :CardNo, "
      ":RoomNo, 1, :LastCheckInTime, :CheckInTime, :CheckOutTime, :IsCopy, :GuestName, "
      ":OpratingTime)");
  // A parameter left unbound is a null.
  insert.BindText(":RegisterId", row.RegisterId)
      .BindText(":CardNo", row.CardNo)
      .BindText(":RoomNo", row.RoomNo)
      .BindInteger(":IsCopy", row.IsCopy);
  // Binds a time only when it is present, leaving the parameter null otherwise; the TDateTime goes
  // in as a real number.
  const auto time = [&](const char* name, const std::optional<plat::TDateTime>& value) {
    if (value)
      insert.BindReal(name, *value);
  };
  time(":OpratingTime", row.OpratingTime);
  time(":CheckInTime", row.CheckInTime);
  time(":CheckOutTime", row.CheckOutTime);
  time(":LastCheckInTime", row.LastCheckInTime);
  if (row.GuestName)
    insert.BindText(":GuestName", *row.GuestName);
  insert.Execute();
}

// A night at a small hotel: cards 11 to 16, inserted in the order they were made
// except the last, which has no time.
const std::vector<Row>& Night() {
  // Card 12 copies card 11's stay. Card 14's name holds a comma, quotes and a line break, and the
  // card lacks a last check-in and a register id. Card 15's name and register id start with = and
  // -. Card 16 has no times and no name, and it lists after all the timed cards.
  static const std::vector<Row> rows = {
      {At(5, 1, 14), "11", "01020301", Gbk("张三"), At(5, 1, 14), At(5, 3, 12), At(5, 1, 14), 0,
       "R-1"},
      {At(5, 1, 23, 30), "12", "01020301", Gbk("张三"), At(5, 1, 14), At(5, 3, 12), At(5, 1, 14), 1,
       "R-1"},
      {At(5, 2, 2, 15), "13", "02030301", Gbk("李四"), At(5, 2, 2), At(5, 4, 12), At(5, 2, 2), 0,
       "R-2"},
      {At(5, 2, 9), "14", "01020302", "Smith, \"Jr\"\nII", At(5, 2, 9), At(5, 5, 12), std::nullopt,
       0, ""},
      {At(5, 3, 8), "15", "01020303", "=HYPERLINK(\"http://x\")", At(5, 3, 8), At(5, 4, 12),
       At(5, 3, 8), 0, "-2+3"},
      {std::nullopt, "16", "01020304", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0,
       ""},
  };
  return rows;
}

void MakeDatabase(const std::string& path, const std::vector<Row>& rows) {
  testing_support::CreateClientDatabase(path);
  TSqliteDatabase database(path, TSqliteOpen::ReadWrite);
  for (const Row& row : rows)
    Insert(database, row);
}

ProcessResult Records(const std::string& dir, std::vector<std::string> args) {
  // --dir comes first and each test's own arguments follow it.
  args.insert(args.begin(), {"--dir", dir});
  return testing_support::RunProcess(testing_support::BinDir() + "doorlock-records", args);
}

// RFC 4180 fields of each record, so that a line break inside a quoted field is no
// new record; what the output cannot be read as fails the test.
std::vector<Strings> ParseCsv(const std::string& text) {
  // Fields collect in `fields` until a CR LF ends the record; for example "a""b",c followed by CR
  // LF gives the record {a"b, c}.
  std::vector<Strings> records;
  Strings fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one literal quote; a single quote ends the
      // quoting.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && field.empty()) {
      // A quote opens quoting only at the start of a field; anywhere else it is kept as text.
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Only CR LF ends a record; a bare LF, quoted or not, stays in the field, which is how card
      // 14's two-line name stays in one record.
      fields.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(fields));
      fields.clear();
      ++i;
    } else {
      field += c;
    }
  }
  EXPECT_FALSE(quoted) << "an unterminated quote";
  // Anything after the last CR LF, even one lone field, means the output did not end its final
  // record.
  EXPECT_TRUE(field.empty() && fields.empty()) << "the last record has no CR LF";
  return records;
}

// The card numbers of a CSV listing, in its order, after checking its header.
Strings CardNumbers(const std::string& csv) {
  const std::vector<Strings> records = ParseCsv(csv);
  Strings numbers;
  if (records.empty()) {
    ADD_FAILURE() << "no header";
    return numbers;
  }
  EXPECT_EQ(records[0],
            (Strings{"OpratingTime", "CardNo", "RoomNo", "GuestName", "CheckInTime", "CheckOutTime",
                     "LastCheckInTime", "IsCopy", "RegisterId", "CardType"}));
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_EQ(records[i].size(), 10u) << csv;
    // A short record still takes a slot, so one malformed row does not shift the card numbers
    // after it in the comparison.
    numbers.push_back(records[i].size() > 1 ? records[i][1] : "");
  }
  return numbers;
}

class RecordsTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder holding a fresh Client.mdb with the night's rows; dir
  // is built before SetUp runs.
  void SetUp() override { MakeDatabase(dir.File("Client.mdb"), Night()); }

  TempDir dir;
};

}  // namespace

// With no filter the rows come newest first by OpratingTime, with card 16 last because it has no
// time; every time is in ISO form and every record ends in CR LF.
TEST_F(RecordsTest, CsvIsUtf8WithIsoTimesNewestFirstAndQuotedWhereItMustBe) {
  const ProcessResult run = Records(dir.Path(), {"--csv"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out,
            "OpratingTime,CardNo,RoomNo,GuestName,CheckInTime,CheckOutTime,LastCheckInTime,"
            "IsCopy,RegisterId,CardType\r\n"
            // A text a spreadsheet would run as a formula is kept from it.
            "2024-05-03T08:00:00,15,01020303,\"'=HYPERLINK(\"\"http://x\"\")\","
            "2024-05-03T08:00:00,2024-05-04T12:00:00,2024-05-03T08:00:00,0,'-2+3,1\r\n"
            "2024-05-02T09:00:00,14,01020302,\"Smith, \"\"Jr\"\"\nII\",2024-05-02T09:00:00,"
            "2024-05-05T12:00:00,,0,,1\r\n"
            "2024-05-02T02:15:00,13,02030301,李四,2024-05-02T02:00:00,2024-05-04T12:00:00,"
            "2024-05-02T02:00:00,0,R-2,1\r\n"
            "2024-05-01T23:30:00,12,01020301,张三,2024-05-01T14:00:00,2024-05-03T12:00:00,"
            "2024-05-01T14:00:00,1,R-1,1\r\n"
            "2024-05-01T14:00:00,11,01020301,张三,2024-05-01T14:00:00,2024-05-03T12:00:00,"
            "2024-05-01T14:00:00,0,R-1,1\r\n"
            ",16,01020304,,,,,0,,1\r\n");
}

TEST_F(RecordsTest, FiltersByRoomTimeSpanAndCount) {
  // A room argument matches the end of the room code, so 0301 finds 01020301 and 02030301. --to
  // leaves out its own moment, so 09:00 excludes card 14, which was made at 09:00. A date alone
  // means midnight of that day, and any time filter drops card 16.
  const std::vector<std::pair<Strings, Strings>> cases = {
      {{}, {"15", "14", "13", "12", "11", "16"}},
      // A room number alone finds it on every building and floor; the whole code, one room.
      {{"--room", "0301"}, {"13", "12", "11"}},
      {{"--room", "01020301"}, {"12", "11"}},
      {{"--room", "9999"}, {}},
      // Last night: from 18:00 up to, not including, 08:00.
      {{"--from", "2024-05-01 18:00", "--to", "2024-05-02 08:00"}, {"13", "12"}},
      {{"--from", "2024-05-02"}, {"15", "14", "13"}},
      {{"--to", "2024-05-02 09:00:00"}, {"13", "12", "11"}},
      {{"--from", "2024-05-02T09:00:00"}, {"15", "14"}},  // as the CSV writes times
      {{"--from=2024-05-01", "--to=2024-05-02", "--room=0301"}, {"12", "11"}},
      {{"--limit", "2"}, {"15", "14"}},
      {{"--room", "0302", "--limit", "5"}, {"14"}},
  };
  // Each case runs the program afresh against the same database; the trace names the case's
  // arguments when it fails.
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(DescribeArguments(args));
    Strings all = args;
    all.push_back("--csv");
    const ProcessResult run = Records(dir.Path(), all);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(CardNumbers(run.Out), expected) << run.Out;
  }
}

TEST_F(RecordsTest, JsonHasTypedValuesAndNulls) {
  // A limit of 1 keeps only the newest of room 01020301's two cards, which is 12; IsCopy comes out
  // as a boolean and CardType as a number.
  const ProcessResult two = Records(dir.Path(), {"--json", "--room", "01020301", "--limit", "1"});
  EXPECT_EQ(two.ExitCode, 0) << two.Err;
  EXPECT_EQ(two.Out,
            "[\n"
            "{\"OpratingTime\":\"2024-05-01T23:30:00\",\"CardNo\":\"12\",\"RoomNo\":\"01020301\","
            "\"GuestName\":\"张三\",\"CheckInTime\":\"2024-05-01T14:00:00\","
            "\"CheckOutTime\":\"2024-05-03T12:00:00\",\"LastCheckInTime\":\"2024-05-01T14:00:00\","
            "\"IsCopy\":true,\"RegisterId\":\"R-1\",\"CardType\":1}\n"
            "]\n");
  // Card 14 shows escapes for its quotes and line break, a null for the missing last check-in and
  // an empty string for its empty register id.
  const ProcessResult nulls = Records(dir.Path(), {"--json", "--room", "0302"});
  EXPECT_EQ(nulls.Out,
            "[\n"
            "{\"OpratingTime\":\"2024-05-02T09:00:00\",\"CardNo\":\"14\",\"RoomNo\":\"01020302\","
            "\"GuestName\":\"Smith, \\\"Jr\\\"\\nII\",\"CheckInTime\":\"2024-05-02T09:00:00\","
            "\"CheckOutTime\":\"2024-05-05T12:00:00\",\"LastCheckInTime\":null,"
            "\"IsCopy\":false,\"RegisterId\":\"\",\"CardType\":1}\n"
            "]\n");
  EXPECT_EQ(Records(dir.Path(), {"--json", "--room", "9999"}).Out, "[]\n");
}

TEST_F(RecordsTest, TheTableLinesUpColumnsWithChineseNamesTwoPlacesWide) {
  // Without --csv or --json the output is a table; room 0301 gives a header and three rows.
  const ProcessResult run = Records(dir.Path(), {"--room", "0301"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  const Strings lines = testing_support::SplitLines(run.Out);
  ASSERT_EQ(lines.size(), 4u) << run.Out;
  EXPECT_TRUE(lines[0].starts_with("OpratingTime         CardNo  RoomNo    GuestName  "))
      << lines[0];
  EXPECT_TRUE(lines[3].starts_with("2024-05-01 14:00:00  11      01020301  张三       "))
      << lines[3];
  // After the name (two characters, six bytes, four places) the next column starts
  // where the header's does.
  const std::size_t header = lines[0].find("CheckInTime");
  // Starting at byte 20 skips the OpratingTime value at the head of the line, so the find lands on
  // the CheckInTime value.
  EXPECT_EQ(lines[3].find("2024-05-01 14:00:00", 20), header + 2) << run.Out;
}

TEST_F(RecordsTest, AnEmptyDatabaseGivesTheHeaderOnly) {
  // A database made here has the tables but, unlike the fixture's, no rows.
  TempDir empty;
  testing_support::CreateClientDatabase(empty.File("Client.mdb"));
  const ProcessResult csv = Records(empty.Path(), {"--csv"});
  EXPECT_EQ(csv.ExitCode, 0) << csv.Err;
  EXPECT_EQ(CardNumbers(csv.Out), Strings{});
  const ProcessResult table = Records(empty.Path(), {});
  EXPECT_EQ(table.ExitCode, 0) << table.Err;
  // With no rows each column is exactly as wide as its header, and the columns are two spaces
  // apart.
  EXPECT_EQ(table.Out,
            "OpratingTime  CardNo  RoomNo  GuestName  CheckInTime  CheckOutTime  "
            "LastCheckInTime  IsCopy  RegisterId  CardType\n");
}

// The interface keeps Client.mdb open with a write-ahead log while it runs: the
// reader sees what was committed, makes no file, and holds up no write.
TEST_F(RecordsTest, WhileTheProgramWritesItReadsWhatWasCommittedAndDisturbsNothing) {
  const std::string path = dir.File("Client.mdb");
  TSqliteDatabase program(path, TSqliteOpen::ReadWrite);
  // WAL mode with automatic checkpoints off keeps committed rows in Client.mdb-wal rather than in
  // the main file, so the tool must read the log to see them.
  program.Execute("pragma journal_mode=WAL; pragma wal_autocheckpoint=0");
  TSqliteDatabase card(path, TSqliteOpen::ReadWrite);
  card.Execute("insert into T_IssueCardRecord(CardNo, RoomNo, OpratingTime) values('17', '0301', " +
               std::to_string(At(5, 4, 10)) + ")");
  // "begin immediate" takes the write lock at once, so card 18 stays uncommitted and the lock is
  // held while the tool runs.
  card.Execute("begin immediate");
  card.Execute("insert into T_IssueCardRecord(CardNo, RoomNo, OpratingTime) values('18', '0301', " +
               std::to_string(At(5, 4, 11)) + ")");
  const std::set<std::string> files = EntryNames(dir.Path());
  ASSERT_TRUE(files.contains("Client.mdb-wal"));

  // A zero timeout fails any wait on a lock, so success shows the read needed none; card 17,
  // committed to the log, is listed, and the uncommitted 18 is not.
  const ProcessResult during = Records(dir.Path(), {"--csv", "--timeout", "0"});
  EXPECT_EQ(during.ExitCode, 0) << during.Err;
  EXPECT_EQ(CardNumbers(during.Out), (Strings{"17", "15", "14", "13", "12", "11", "16"}));
  card.Execute("commit");  // not held up by the reader
  EXPECT_EQ(CardNumbers(Records(dir.Path(), {"--csv"}).Out),
            (Strings{"18", "17", "15", "14", "13", "12", "11", "16"}));
  // The reader added no file in either run.
  EXPECT_EQ(EntryNames(dir.Path()), files);
}

// With the program stopped, SQLite would make Client.mdb-wal and -shm to read the
// file and leave them behind, owned by whoever read it.
TEST_F(RecordsTest, WithTheProgramStoppedItReadsTheFileAsItStandsAndMakesNothingBesideIt) {
  const std::string path = dir.File("Client.mdb");
  {
    // Closing this, the only connection, checkpoints the log into Client.mdb and deletes it, so
    // only the main file is left, still in WAL mode.
    TSqliteDatabase program(path, TSqliteOpen::ReadWrite);
    program.Execute("pragma journal_mode=WAL");
    program.Execute("insert into T_IssueCardRecord(CardNo, OpratingTime) values('17', " +
                    std::to_string(At(5, 4, 10)) + ")");
  }
  const std::set<std::string> files = EntryNames(dir.Path());
  ASSERT_EQ(files, std::set<std::string>{"Client.mdb"});
  // The bytes are kept to show that the tool changed nothing in the file.
  const std::string bytes = ReadFile(path);

  const ProcessResult run = Records(dir.Path(), {"--csv"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(CardNumbers(run.Out), (Strings{"17", "15", "14", "13", "12", "11", "16"}));
  EXPECT_EQ(EntryNames(dir.Path()), files);
  EXPECT_EQ(ReadFile(path), bytes);
}

TEST_F(RecordsTest, AFileThatCannotBeReadGetsItsOwnMessageAndStatus) {
  struct Case {
    const char* Name;
    std::function<void(const std::string& path)> Arrange;
    int Status;
    std::string Message;  // after "doorlock-records: " and the file's path
  };
  // Another program's connection, for as long as the case runs.
  std::unique_ptr<TSqliteDatabase> holder;
  // held makes a full database and leaves a connection in holder that has run `sql`, so the lock
  // outlasts Arrange and lasts while the tool runs.
  const auto held = [&holder](const char* sql) {
    return [&holder, sql](const std::string& path) {
      MakeDatabase(path, Night());
      holder = std::make_unique<TSqliteDatabase>(path, TSqliteOpen::ReadWrite);
      holder->Execute(sql);
    };
  };
  // A missing path and a folder share one status, content that is no readable card table gets
  // another, and a lock gets a third, whose message says to try again. With locking_mode
  // EXCLUSIVE, a WAL connection keeps its lock after its write.
  const std::vector<Case> cases = {
      {"no file", [](const std::string&) {}, 66, ": No such file or directory"},
      {"a folder of that name",
       [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); }, 66,
       ": not a file"},
      {"a text file", [](const std::string& path) { WriteFile(path, "[DoorlockOption]\n"); }, 65,
       ": file is not a database"},
      {"an empty file", [](const std::string& path) { WriteFile(path, ""); }, 65,
       " holds no card records of the door lock interface: no such table: T_IssueCardRecord"},
      {"another program's database",
       [](const std::string& path) {
         TSqliteDatabase(path, TSqliteOpen::Create).Execute("create table Guests(Name text)");
       },
       65, " holds no card records of the door lock interface: no such table: T_IssueCardRecord"},
      {"a table without the guest's name",
       [](const std::string& path) {
         TSqliteDatabase(path, TSqliteOpen::Create)
             .Execute("create table T_IssueCardRecord(CardNo text, RoomNo text)");
       },
       65, " holds no card records of the door lock interface: no such column: OpratingTime"},
      {"a copy cut short",
       [](const std::string& path) {
         std::vector<Row> many;
         // 400 rows with 200-byte names spread the table over many pages, so cutting the file in
         // half drops pages the schema still refers to.
         for (int i = 0; i < 400; ++i)
           many.push_back({At(5, 1, 14), std::to_string(i), "0301", std::string(200, 'x'),
                           At(5, 1, 14), At(5, 3, 12), At(5, 1, 14), 0, ""});
         MakeDatabase(path, many);
         std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
       },
       65, ": database disk image is malformed"},
      {"locked by another program", held("begin exclusive"), 75,
       ": database is locked by another program (waited 0.2 s): try again"},
      {"held by a program in exclusive mode",
       held("pragma journal_mode=WAL; pragma locking_mode=EXCLUSIVE; "
            "insert into T_Room(RoomNo) values('0301')"),
       75, ": database is locked by another program (waited 0.2 s): try again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir folder;
    const std::string path = folder.File("Client.mdb");
    c.Arrange(path);
    const ProcessResult run = Records(folder.Path(), {"--csv", "--timeout", "0.2"});
    // The other connection closes before the checks, and before the folder goes away at the end of
    // the iteration.
    holder.reset();
    EXPECT_EQ(run.ExitCode, c.Status) << run.Err;
    EXPECT_EQ(run.Out.find("CardNo,"), std::string::npos) << run.Out;  // not even a header
    EXPECT_TRUE(run.Err.starts_with("doorlock-records: " + path + c.Message + "\n")) << run.Err;
  }
}

TEST_F(RecordsTest, AFileTheAccountMayNotReadNamesTheGroupThatMay) {
  // AnyUser and mode 0755 let the unprivileged child enter the folder; the file gets mode 0, so
  // only root could read it.
  TempDir folder(TempDir::Reach::AnyUser);
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
  MakeDatabase(folder.File("Client.mdb"), Night());
  ASSERT_EQ(::chmod(folder.File("Client.mdb").c_str(), 0), 0);
  std::string result;
  const int status = testing_support::RunUnprivileged(
      [&] {
        const ProcessResult run = Records(folder.Path(), {"--csv"});
        // The child reports the tool's status, output and errors on its standard error, which the
        // two-argument RunUnprivileged hands back in result.
        std::fprintf(stderr, "%d|%s|%s", run.ExitCode, run.Out.c_str(), run.Err.c_str());
        return true;
      },
      result);
  // A child that kept root would read the file and prove nothing, so the test stops there.
  ASSERT_NE(status, testing_support::kCannotDropPrivileges);
  EXPECT_EQ(result, "77||doorlock-records: " + folder.File("Client.mdb") +
                        ": Permission denied\n"
                        "doorlock-records: on an installation from the package, members of the "
                        "group doorlock may read it\n");
}

TEST_F(RecordsTest, AWrongCommandLineGetsTheUsageAndStatus64) {
  // Covered here are missing and empty values, dates that do not parse or that run backwards,
  // limits that are zero or not a number, two formats at once, a value on a flag, a negative
  // timeout, an unknown option and a stray word.
  const std::vector<Strings> wrong = {{"--room"},
                                      {"--room", ""},
                                      {"--from", "yesterday"},
                                      {"--to", "2024-13-01"},
                                      {"--from", "2024-05-02", "--to", "2024-05-01"},
                                      {"--limit", "0"},
                                      {"--limit", "x"},
                                      {"--csv", "--json"},
                                      {"--csv=1"},
                                      {"--timeout", "-1"},
                                      {"--bogus"},
                                      {"list"}};
  for (const Strings& args : wrong) {
    SCOPED_TRACE(DescribeArguments(args));
    const ProcessResult run = Records(dir.Path(), args);
    EXPECT_EQ(run.ExitCode, 64);
    EXPECT_EQ(run.Out, "");
    // The usage follows the error message after a blank line, and nothing goes to standard output.
    EXPECT_NE(run.Err.find("\n\nUsage: doorlock-records [OPTIONS]\n"), std::string::npos)
        << run.Err;
  }
  const ProcessResult help = Records(dir.Path(), {"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_TRUE(help.Out.starts_with("Usage: doorlock-records [OPTIONS]\n")) << help.Out;
}
