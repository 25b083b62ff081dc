/*
 * Exercises TDoorlockRecordManager, which keeps rooms' last check-in times and issue-card records
 * in the SQLite file Client.mdb. A store is given DatabasePath, then opened, then read and written
 * through its lookup, update and insert calls. Failures go to the log captured by CoreGlobals, and
 * none reaches the caller. The tests cover missing rows and tables, a file that is deleted,
 * replaced or not a database, backups made by copying the one file, a reader holding the
 * write-ahead log back, and concurrent callers. Expected log lines are GBK, built with Gbk.
 */
#include "records/DoorlockRecordManagerUnit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/BinDir.h"
#include "tests/support/ClientDatabase.h"
#include "tests/support/CoreGlobals.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/WaitUntil.h"

using testing_support::CoreGlobals;
using testing_support::CreateClientDatabase;
using testing_support::ExecuteSql;
using testing_support::Gbk;
using testing_support::QueryRows;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Builds an empty Client.mdb in the globals' directory and opens the store on it, setting
// DatabasePath before Open.
class RecordStoreTest : public ::testing::Test {
 protected:
  RecordStoreTest() {
    CreateClientDatabase(dbPath);
    store.DatabasePath = dbPath;
    store.Open();
  }

  // Rowid order, which here is insertion order.
  Rows Rooms() {
    return QueryRows(dbPath, "select RoomNo, LastCheckInTime from T_Room order by rowid");
  }

  CoreGlobals globals;
  std::string dbPath = globals.Dir().File("Client.mdb");
  TDoorlockRecordManager store;
};

}  // namespace

TEST_F(RecordStoreTest, ARoomWithoutAStoredTimeReadsAsZero) {
  ExecuteSql(dbPath,
             "insert into T_Room values ('null-time', NULL);"
             "insert into T_Room values ('zero-time', 0);");
  // No row, a NULL time and a stored 0 all read as 0, and none of them is logged.
  EXPECT_EQ(store.GetLastCheckInTime("no-row"), 0.0);
  EXPECT_EQ(store.GetLastCheckInTime("null-time"), 0.0);
  EXPECT_EQ(store.GetLastCheckInTime("zero-time"), 0.0);
  EXPECT_TRUE(globals.LogTexts().empty());
}

TEST_F(RecordStoreTest, UpdateAddsAMissingRoomAndLogsIt) {
  const std::string room = Gbk("A座") + "0101";
  // The first update finds no row, so it inserts one and logs the new room.
  store.UpdateLastCheckInTime(room, 45413.5);
  EXPECT_EQ(Rooms(), (Rows{{room, "45413.5"}}));
  EXPECT_EQ(globals.LogTexts(), std::vector<std::string>{Gbk("新建房间") + room});
  EXPECT_DOUBLE_EQ(store.GetLastCheckInTime(room), 45413.5);

  store.UpdateLastCheckInTime(room, 45414.25);  // now it changes the row
  EXPECT_EQ(Rooms(), (Rows{{room, "45414.25"}}));
  // Still the single line from the insert.
  EXPECT_EQ(globals.LogTexts().size(), 1u);
}

TEST_F(RecordStoreTest, SeveralRowsOfOneRoom) {
  store.AddRoom("000101", 10.0);
  store.AddRoom("000101", 20.0);  // always inserts
  EXPECT_EQ(Rooms().size(), 2u);
  EXPECT_DOUBLE_EQ(store.GetLastCheckInTime("000101"), 10.0);  // the first row
  store.UpdateLastCheckInTime("000101", 30.0);                 // changes both, adds none
  EXPECT_EQ(Rooms(), (Rows{{"000101", "30.0"}, {"000101", "30.0"}}));
  // AddRoom logs every insert, the duplicate included.
  EXPECT_EQ(globals.LogTexts(),
            (std::vector<std::string>{Gbk("新建房间") + "000101", Gbk("新建房间") + "000101"}));
}

TEST_F(RecordStoreTest, ARoomCodeWithQuotesIsLookedUpLikeAnyOther) {
  // The quotes are part of the value, so this looks up a room with that exact code.
  const std::string room = "1' or '1'='1";
  store.AddRoom("000101", 10.0);
  EXPECT_EQ(store.GetLastCheckInTime(room), 0.0);  // matches nothing, changes nothing
  store.UpdateLastCheckInTime(room, 40.0);
  EXPECT_DOUBLE_EQ(store.GetLastCheckInTime(room), 40.0);
  EXPECT_DOUBLE_EQ(store.GetLastCheckInTime("000101"), 10.0);
  EXPECT_EQ(globals.LogTexts(),
            (std::vector<std::string>{Gbk("新建房间") + "000101", Gbk("新建房间") + room}));
}

TEST_F(RecordStoreTest, AddIssueCardRecordStoresEveryColumnWithItsKind) {
  // CardNo is passed as a string and stays text even when it is all digits. CardType is stored as
  // an integer and the times as reals, and true is stored as 1.
  store.AddIssueCardRecord("R-7", "16777213", "000101", 1, 45413.5, 45413.25, 45415.5, true,
                           Gbk("王小明"), 45413.75);
  store.AddIssueCardRecord("", "0", "000101", 1, 1.0, 2.0, 3.0, false, "Test", 4.0);
  EXPECT_EQ(QueryRows(dbPath,
                      "select RegisterId, CardNo, typeof(CardNo), RoomNo, CardType, "
                      "typeof(CardType), LastCheckInTime, typeof(LastCheckInTime), CheckInTime, "
                      "CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord "
                      "order by RecordId"),
            (Rows{{"R-7", "16777213", "text", "000101", "1", "integer", "45413.5", "real",
                   "45413.25", "45415.5", "1", Gbk("王小明"), "45413.75"},
                  {"", "0", "text", "000101", "1", "integer", "1.0", "real", "2.0", "3.0", "0",
                   "Test", "4.0"}}));
  EXPECT_TRUE(globals.LogTexts().empty());  // nothing is logged on success
}

TEST_F(RecordStoreTest, FailuresAreLoggedAndNeverReachTheCaller) {
  ExecuteSql(dbPath, "drop table T_IssueCardRecord; drop table T_Room;");
  EXPECT_EQ(store.GetLastCheckInTime("000101"), 0.0);
  store.UpdateLastCheckInTime("000101", 1.0);
  store.AddRoom("000101", 1.0);
  store.AddIssueCardRecord("", "1", "000101", 1, 1, 1, 1, false, "Test", 1);
  // The three T_Room messages come from the lookup, the update and AddRoom. The lookup still
  // returned 0.
  EXPECT_EQ(globals.LogTexts(), (std::vector<std::string>{
                                    "no such table: T_Room", "no such table: T_Room",
                                    "no such table: T_Room", "no such table: T_IssueCardRecord"}));
}

TEST(RecordStoreStartup, AMissingDatabaseIsLoggedAtEveryTryUntilItAppears) {
  CoreGlobals globals;
  const std::string dir = globals.Dir().Path();
  // Creates the global store on dir + "Client.mdb".
  globals.Objects().OpenRecordStore();
  ASSERT_NE(DoorlockRecordManager, nullptr);
  EXPECT_EQ(DoorlockRecordManager->DatabasePath, dir + "Client.mdb");
  EXPECT_FALSE(testing_support::FileExists(dir + "Client.mdb"));  // never created by the store

  DoorlockRecordManager->AddRoom("000101", 1.0);
  const std::string failure = "unable to open database file: " + dir + "Client.mdb";
  // Two lines: one from opening at start-up and one from AddRoom.
  EXPECT_EQ(globals.LogTexts(), (std::vector<std::string>{failure, failure}));

  CreateClientDatabase(dir + "Client.mdb");
  // The file is now present, and this call uses it with no new Open.
  DoorlockRecordManager->AddRoom("000101", 1.0);
  EXPECT_EQ(globals.LogTexts().back(), Gbk("新建房间") + "000101");
  EXPECT_EQ(QueryRows(dir + "Client.mdb", "select count(*) from T_Room"), (Rows{{"1"}}));
}

TEST(RecordStoreStartup, AFileThatIsNoDatabaseIsReportedAtOpening) {
  CoreGlobals globals;
  const std::string path = globals.Dir().File("Client.mdb");
  // 4096 bytes of 'x', which lack a database header.
  testing_support::WriteFile(path, std::string(4096, 'x'));
  TDoorlockRecordManager store;
  store.DatabasePath = path;
  store.Open();
  EXPECT_EQ(globals.LogTexts(), std::vector<std::string>{"file is not a database: " + path});
}

TEST_F(RecordStoreTest, ADeletedDatabaseIsNoticedAndOpenedAgainWhenItIsBack) {
  store.AddRoom("000101", 1.0);
  ASSERT_TRUE(std::filesystem::remove(dbPath));
  store.AddRoom("000102", 2.0);  // not into the deleted file
  const std::string failure = "unable to open database file: " + dbPath;
  // The new-room line is from the first AddRoom; the second logged the open failure instead.
  EXPECT_EQ(globals.LogTexts(), (std::vector<std::string>{Gbk("新建房间") + "000101", failure}));

  CreateClientDatabase(dbPath);
  store.AddRoom("000103", 3.0);
  // 000101 went with the deleted file, and 000102 was never written.
  EXPECT_EQ(Rooms(), (Rows{{"000103", "3.0"}}));
  EXPECT_EQ(globals.LogTexts().back(), Gbk("新建房间") + "000103");
}

// As an operator puts a copy in place: written beside it, then moved over it.
TEST_F(RecordStoreTest, AnotherFilePutInPlaceIsTheOneUsedFromTheNextOperation) {
  store.AddRoom("old-room", 1.0);  // the old file's rows are still in its write-ahead log
  const std::string copy = globals.Dir().File("copy.mdb");
  CreateClientDatabase(copy);
  ExecuteSql(copy, "insert into T_Room values ('new-room', 45413.5)");
  ASSERT_EQ(std::rename(copy.c_str(), dbPath.c_str()), 0);

  EXPECT_DOUBLE_EQ(store.GetLastCheckInTime("new-room"), 45413.5);
  // old-room lived only in the replaced file and reads as 0.
  EXPECT_EQ(store.GetLastCheckInTime("old-room"), 0.0);
  store.AddRoom("added", 2.0);
  EXPECT_EQ(Rooms(), (Rows{{"new-room", "45413.5"}, {"added", "2.0"}}));
  EXPECT_EQ(QueryRows(dbPath, "pragma integrity_check"), (Rows{{"ok"}}));

  // A file that is no database put there is reported as at start-up.
  testing_support::WriteFile(copy, std::string(4096, 'x'));
  ASSERT_EQ(std::rename(copy.c_str(), dbPath.c_str()), 0);
  store.AddRoom("lost", 3.0);
  EXPECT_EQ(globals.LogTexts().back(), "file is not a database: " + dbPath);
}

namespace {

// The card numbers recorded in the file at `path`, opened on its own as a backup is.
std::vector<std::string> Cards(const std::string& path) {
  TSqliteDatabase database(path, TSqliteOpen::ReadWrite);
  TSqliteStatement query(database, "select CardNo from T_IssueCardRecord order by RecordId");
  std::vector<std::string> cards;
  // Step returns false once no row is left.
  while (query.Step())
    cards.push_back(query.ColumnText(0));
  return cards;
}

std::int64_t ModifiedNanoseconds(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return -1;
  // Modification time in nanoseconds, -1 when stat fails; 2 s and 5 ns give 2000000005.
  return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

// Until a file written now carries a later time than `path`, as an operator's copy
// made after the program's last write does, however coarse the file system's clock.
void WaitForTheFileClockToPass(const std::string& path, const std::string& probe) {
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        // Rewriting the probe on each try stamps it with the current time.
        WriteFile(probe, "x");
        return ModifiedNanoseconds(probe) > ModifiedNanoseconds(path);
      },
      std::chrono::seconds(10)))
      << "the file system's clock stands still";
}

}  // namespace

// What an operator does with a database kept in one file, with the plain tools: copy
// it for a backup while the program runs, and put a backup back in one of the ways
// `mv`, `rm` and `cp` offer.
TEST(RecordStoreBackup, APlainCopyIsAWholeBackupAndEveryWayOfPuttingOneBackTakesEffect) {
  using Put = std::function<void(const std::string& backup, const std::string& live)>;
  using CardNos = std::vector<std::string>;
  // Every way of putting the backup back leaves cards 1, 2 and 3 from the backup plus card 6
  // issued afterwards. Cards 4 and 5, written after the backup, are lost. Without a put, all six
  // remain.
  const struct {
    const char* how;
    Put put;
    CardNos expected;
  } cases[] = {
      {"not put back", nullptr, {"1", "2", "3", "4", "5", "6"}},
      {"moved over it",
       [](const std::string& backup, const std::string& live) {
         // Written beside the live file, then renamed over it in one step.
         WriteFile(live + ".new", ReadFile(backup));
         ASSERT_EQ(std::rename((live + ".new").c_str(), live.c_str()), 0);
       },
       {"1", "2", "3", "6"}},
      {"deleted, then copied",
       [](const std::string& backup, const std::string& live) {
         ASSERT_TRUE(std::filesystem::remove(live));
         WriteFile(live, ReadFile(backup));
       },
       {"1", "2", "3", "6"}},
      {"copied over it in place",  // the same inode, and as a rule the same size
       [](const std::string& backup, const std::string& live) {
         WriteFile(live, ReadFile(backup));
       },
       {"1", "2", "3", "6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    CoreGlobals globals;
    const std::string live = globals.Dir().File("Client.mdb");
    CreateClientDatabase(live);
    TDoorlockRecordManager store;
    store.DatabasePath = live;
    store.Open();
    // Each issue updates room 0101 and records a card, so only the first creates the room and logs
    // it.
    const auto issue = [&store](const std::string& card) {
      store.UpdateLastCheckInTime("0101", 45413.5);
      store.AddIssueCardRecord("", card, "0101", 1, 45413.5, 45413.5, 45415.5, false, "G", 45413.5);
    };
    issue("1");
    issue("2");
    issue("3");
    const std::string backup = globals.Dir().File("backup.mdb");
    WriteFile(backup, ReadFile(live));  // the file alone, nothing beside it
    // The main file, copied alone, already holds all three records.
    EXPECT_EQ(Cards(backup), (CardNos{"1", "2", "3"}));

    issue("4");
    issue("5");
    if (c.put) {
      WaitForTheFileClockToPass(live, globals.Dir().File("probe"));
      c.put(backup, live);
    }
    issue("6");
    EXPECT_EQ(Cards(live), c.expected);
    EXPECT_EQ(QueryRows(live, "pragma integrity_check"), (Rows{{"ok"}}));
    // One room row whichever way the backup was put back.
    EXPECT_EQ(QueryRows(live, "select RoomNo from T_Room"), (Rows{{"0101"}}));
    EXPECT_EQ(globals.LogTexts(), std::vector<std::string>{Gbk("新建房间") + "0101"});
  }
}

// A records tool paused in the middle of its rows (its output piped into a pager)
// holds the write-ahead log back; it must hold up no request, and once it is done the
// file must hold every record by itself again without waiting for one.
TEST_F(RecordStoreTest, AReaderHoldsTheFileBackOnlyWhileItReads) {
  const std::string& live = dbPath;
  const auto issue = [this](const std::string& card) {
    store.AddIssueCardRecord("", card, "0101", 1, 45413.5, 45413.5, 45415.5, false, "G", 45413.5);
  };
  issue("1");
  {
    // A separate read-only connection, stepped once below, is left in the middle of its query.
    TSqliteDatabase reader(live, TSqliteOpen::ReadOnly);
    TSqliteStatement rows(reader, "select CardNo from T_IssueCardRecord");
    ASSERT_TRUE(rows.Step());
    // Writes still succeed while the reader is mid-query.
    issue("2");
    issue("3");
    // A fresh connection sees all three records.
    EXPECT_EQ(QueryRows(live, "select count(*) from T_IssueCardRecord"), (Rows{{"3"}}));
  }
  const std::string copy = globals.Dir().File("copy.mdb");
  std::vector<std::string> copied;
  // Copies the main file alone until it holds all three records, for up to ten seconds, with no
  // further write to prompt it.
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] {
        WriteFile(copy, ReadFile(live));
        try {
          copied = Cards(copy);
        } catch (const ESqliteError&) {
          copied.clear();  // taken while the log was being emptied into it
        }
        return copied == std::vector<std::string>{"1", "2", "3"};
      },
      std::chrono::seconds(10)))
      << copied.size() << " records in the copy";
  EXPECT_TRUE(globals.LogTexts().empty());
}

TEST(RecordStoreStartup, ThePathInTheLogIsGbkLikeEveryLine) {
  CoreGlobals globals;
  // The directory does not exist, so opening fails; the path contains non-ASCII characters.
  const std::string path = globals.Dir().File("客房/Client.mdb");
  TDoorlockRecordManager store;
  store.DatabasePath = path;
  store.Open();
  // Only the path is converted to GBK; the message before it is ASCII.
  EXPECT_EQ(globals.LogTexts(),
            std::vector<std::string>{"unable to open database file: " + Gbk(path)});
}

TEST_F(RecordStoreTest, ManyThreadsLoseNoRow) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Thread t writes room "room" + t and cards t*25+i, so thread 3 records cards 75 to 99.
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string room = "room" + std::to_string(t);
        store.UpdateLastCheckInTime(room, t * 100.0 + i);
        store.AddIssueCardRecord("", std::to_string(t * kPerThread + i), room, 1, 0, 0, 0, false,
                                 "Test", 0);
        // Only this thread writes its room, so the value just written must read back.
        EXPECT_DOUBLE_EQ(store.GetLastCheckInTime(room), t * 100.0 + i);
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(QueryRows(dbPath, "select count(*), count(distinct CardNo) from T_IssueCardRecord"),
            (Rows{{"200", "200"}}));
  // Each room was added once, by its own thread's first update.
  EXPECT_EQ(QueryRows(dbPath, "select count(*), count(distinct RoomNo) from T_Room"),
            (Rows{{"8", "8"}}));
}

TEST(ClientDatabase, TheBuiltDatabaseHoldsBothTables) {
  // Runs the sqlite3 command-line tool on the Client.mdb in the build's binary directory and lists
  // its tables.
  const testing_support::ProcessResult run =
      testing_support::RunProcess("sqlite3", {testing_support::BinDir() + "Client.mdb", ".tables"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Out.find("T_IssueCardRecord"), std::string::npos);
  EXPECT_NE(run.Out.find("T_Room"), std::string::npos);
}
