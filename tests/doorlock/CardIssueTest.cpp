// The card-issue core that the request handler and the test dialog share, against a
// recording driver and a real Client.mdb: the whole decision table of a card's start,
// the room table and the record lives here; each caller's tests keep only what the
// caller adds (its settings, its answer).
#include "doorlock/CardIssueUnit.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "records/DoorlockRecordManagerUnit.h"
#include "tests/support/ClientDatabase.h"
#include "tests/support/CoreGlobals.h"
#include "tests/support/FakeDoorlock.h"
#include "tests/support/RecordingLibraries.h"

using namespace testing_support;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// Each test gets a fresh Client.mdb in the globals' directory, a record manager opened on it, a
// recording driver and a guest card for room 0301 checking in on the 2nd and out on the 3rd.
class CardIssueTest : public ::testing::Test {
 protected:
  // The database file is created before the store is pointed at it and opened, so every test
  // starts from empty tables.
  CardIssueTest() {
    CreateClientDatabase(dbPath);
    store.DatabasePath = dbPath;
    store.Open();
    issue.RegisterId = "R7";
    // Building, floor and room number join into the room key "01020301" that the tests expect in
    // T_Room and in each record.
    issue.RoomBuildingCode = "01";
    issue.RoomFloorCode = "02";
    issue.RoomNo = "0301";
    issue.GuestName = "G";
    // Times no minute step lands on exactly: a delay applied by mistake shows.
    issue.CheckInTime = plat::EncodeDateTime(2024, 5, 2, 13, 50, 7) + 0.123 / 86400;
    issue.CheckOutTime = plat::EncodeDateTime(2024, 5, 3, 12, 30, 9) + 0.456 / 86400;
  }

  // The records, their times compared bit for bit with the issue's and `start`
  // (SQL text).
  Rows Records(const std::string& start) {
    // The three comparisons come back as 1 or 0, so an expected row ends in "1", "1", "1" only
    // when LastCheckInTime equals `start` and both of the issue's times were stored unchanged.
    return QueryRows(dbPath,
                     "select RegisterId, CardNo, RoomNo, CardType, IsCopy, GuestName, "
                     "LastCheckInTime = " +
                         start + ", CheckInTime = " + Sql(issue.CheckInTime) +
                         ", CheckOutTime = " + Sql(issue.CheckOutTime) + " from T_IssueCardRecord");
  }
  // Each room with whether its stored time passes `test` (SQL).
  Rows Rooms(const std::string& test) {
    // With `test` set to "1" this lists every room with a constant 1, showing only which rooms
    // exist.
    return QueryRows(dbPath, "select RoomNo, " + test + " from T_Room");
  }

  CoreGlobals globals;
  // Initialised from `globals`, so `globals` must stay declared above it.
  std::string dbPath = globals.Dir().File("Client.mdb");
  TDoorlockRecordManager store;
  // Unless a test changes it, the driver's issue succeeds and hands back card number 4711.
  FakeDoorlock driver;
  TCardIssue issue;
};

// Where the card's start comes from, and what T_Room holds for the room afterwards.
enum class StartFrom { CheckIn, Now, Stored };
// None: no row for the room; Stored: the row keeps the time added before the issue; Start: the row
// holds the card's start.
enum class RoomAfter { None, Stored, Start };

// One case per line of the decision table; a case's name reads as own-table setting, copy or new
// card, whether the room was known and whether the driver wrote the card.
TEST_F(CardIssueTest, TheStartTheRoomTableAndTheRecordOfEveryKindOfIssue) {
  // Earlier than both check-in and now, so a start taken from the room table cannot be mistaken
  // for either.
  const plat::TDateTime stored = plat::EncodeDateTime(2024, 4, 30, 9, 15, 0);
  const struct {
    const char* name;
    // useNative and isCopy go into the issue; roomKnown adds the room with `stored` beforehand;
    // written is the driver's result; cardNoOnFailure says whether a failing driver still sets the
    // number.
    bool useNative, isCopy, roomKnown, written, cardNoOnFailure;
    StartFrom start;
    RoomAfter room;
  } cases[] = {
      {"own db off", false, false, false, true, true, StartFrom::CheckIn, RoomAfter::None},
      {"own db off, copy", false, true, true, true, true, StartFrom::CheckIn, RoomAfter::Stored},
      {"own db off, not written", false, false, true, false, true, StartFrom::CheckIn,
       RoomAfter::Stored},
      {"new card", true, false, false, true, true, StartFrom::Now, RoomAfter::Start},
      {"new card, known room", true, false, true, true, true, StartFrom::Now, RoomAfter::Start},
      {"new card not written", true, false, false, false, false, StartFrom::Now, RoomAfter::None},
      {"new card not written, known room", true, false, true, false, true, StartFrom::Now,
       RoomAfter::Stored},
      {"copy, unknown room", true, true, false, true, true, StartFrom::Now, RoomAfter::Start},
      {"copy, unknown room, not written", true, true, false, false, true, StartFrom::Now,
       RoomAfter::Start},
      {"copy, known room", true, true, true, true, true, StartFrom::Stored, RoomAfter::Stored},
      {"copy, known room, not written", true, true, true, false, false, StartFrom::Stored,
       RoomAfter::Stored},
  };
  // The fixture's database and driver are reused, so each case empties both tables and the
  // driver's issue list first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExecuteSql(dbPath, "delete from T_Room; delete from T_IssueCardRecord;");
    if (c.roomKnown)
      store.AddRoom("01020301", stored);
    issue.IsCopy = c.isCopy;
    driver.issues.clear();
    driver.issueResult = c.written;
    driver.setCardNoOnFailure = c.cardNoOnFailure;
    // A copy's room the table does not know is added before the card is written.
    Rows roomsAtWrite;
    // Snapshots T_Room at the moment the driver writes, so the test can tell a room added before
    // the write from one added after it.
    driver.onIssue = [&] { roomsAtWrite = Rooms("1"); };

    std::int64_t cardNo = 0;
    const plat::TDateTime before = plat::IncMinutes(plat::Now(), -30);
    // The settings are the delay in minutes, the own-room-table switch and the record switch; with
    // a 30-minute delay a start taken at 10:00 must fall between `before` and `after`, about 9:30.
    EXPECT_EQ(IssueGuestCard(issue, {30, c.useNative, true}, &driver, &store, cardNo), c.written);
    const plat::TDateTime after = plat::IncMinutes(plat::Now(), -30);

    ASSERT_EQ(driver.issues.size(), 1u);
    const FakeDoorlock::Issue& written = driver.issues[0];
    EXPECT_EQ(written.IsCopy, c.isCopy);
    // The card carries the start in both its date and time fields, and the check-out unchanged in
    // both end fields.
    EXPECT_EQ(written.StartTime, written.StartDate);
    EXPECT_EQ(written.EndDate, issue.CheckOutTime);
    EXPECT_EQ(written.EndTime, issue.CheckOutTime);
    const plat::TDateTime start = written.StartDate;
    switch (c.start) {
      case StartFrom::CheckIn:
        EXPECT_EQ(start, issue.CheckInTime);
        break;
      case StartFrom::Stored:
        EXPECT_EQ(start, stored);
        break;
      case StartFrom::Now:
        EXPECT_GE(start, before);
        EXPECT_LE(start, after);
        break;
    }
    // The number is 4711 when the card was written or the driver sets it on failure; otherwise it
    // stays at the caller's 0.
    EXPECT_EQ(cardNo, c.written || c.cardNoOnFailure ? 4711 : 0);
    const Rows room = {{"01020301", "1"}};
    // A known room was there already; for a copy with the own table on, an unknown room is added
    // before the write; in every other case T_Room is empty when the card is written.
    EXPECT_EQ(roomsAtWrite, c.roomKnown || (c.useNative && c.isCopy) ? room : Rows{});

    switch (c.room) {
      case RoomAfter::None:
        EXPECT_EQ(Rooms("1"), Rows{});
        break;
      case RoomAfter::Stored:
        EXPECT_EQ(Rooms("LastCheckInTime = " + Sql(stored)), room);
        break;
      case RoomAfter::Start:
        EXPECT_EQ(Rooms("LastCheckInTime = " + Sql(start)), room);
        break;
    }
    // Recorded whether written or not, with the number as the driver left it.
    EXPECT_EQ(Records(Sql(start)), (Rows{{"R7", std::to_string(cardNo), "01020301", "1",
                                          c.isCopy ? "1" : "0", "G", "1", "1", "1"}}));
  }
}

// With the own table off the 45-minute delay leaves the caller's times alone; with it on, the
// start becomes now less 45 minutes and the room is stored with that start.
TEST_F(CardIssueTest, TheCallersTimesAreFinalAndTheDelayMovesOnlyAStartTakenNow) {
  std::int64_t cardNo = 0;
  ASSERT_TRUE(IssueGuestCard(issue, {45, false, true}, &driver, &store, cardNo));
  ASSERT_EQ(driver.issues.size(), 1u);
  EXPECT_EQ(driver.issues[0].StartDate, issue.CheckInTime);
  EXPECT_EQ(driver.issues[0].StartTime, issue.CheckInTime);
  EXPECT_EQ(driver.issues[0].EndDate, issue.CheckOutTime);
  EXPECT_EQ(driver.issues[0].EndTime, issue.CheckOutTime);
  EXPECT_EQ(Records(Sql(issue.CheckInTime)),
            (Rows{{"R7", "4711", "01020301", "1", "0", "G", "1", "1", "1"}}));
  // With the own table off nothing is written to T_Room.
  EXPECT_EQ(Rooms("1"), Rows{});

  // Clears the first record so the next Records call sees only the second issue.
  ExecuteSql(dbPath, "delete from T_IssueCardRecord");
  const plat::TDateTime before = plat::IncMinutes(plat::Now(), -45);
  ASSERT_TRUE(IssueGuestCard(issue, {45, true, true}, &driver, &store, cardNo));
  const plat::TDateTime after = plat::IncMinutes(plat::Now(), -45);
  // The driver keeps both issues, so the second one is at index 1.
  const plat::TDateTime start = driver.issues.at(1).StartDate;
  EXPECT_GE(start, before);
  EXPECT_LE(start, after);
  EXPECT_EQ(driver.issues[1].EndDate, issue.CheckOutTime);
  EXPECT_EQ(Records(Sql(start)), (Rows{{"R7", "4711", "01020301", "1", "0", "G", "1", "1", "1"}}));
  EXPECT_EQ(Rooms("LastCheckInTime = " + Sql(start)), (Rows{{"01020301", "1"}}));
}

// The card is written and the room added, but with the record switch off T_IssueCardRecord stays
// empty.
TEST_F(CardIssueTest, WithoutSaveDoorlockRecordNothingIsRecorded) {
  std::int64_t cardNo = 0;
  ASSERT_TRUE(IssueGuestCard(issue, {0, true, false}, &driver, &store, cardNo));
  EXPECT_EQ(driver.issues.size(), 1u);
  EXPECT_EQ(Rooms("1"), (Rows{{"01020301", "1"}}));
  EXPECT_EQ(QueryRows(dbPath, "select count(*) from T_IssueCardRecord"), Rows{{"0"}});
}

// With no driver the issue fails and the caller's 123 is kept, yet the copy's room is still added
// with a time taken now and the attempt is recorded.
TEST_F(CardIssueTest, WithoutADriverTheIssueIsStillRecordedWithTheNumberLeftAlone) {
  issue.IsCopy = true;
  std::int64_t cardNo = 123;
  const plat::TDateTime before = plat::Now();
  EXPECT_FALSE(IssueGuestCard(issue, {0, true, true}, nullptr, &store, cardNo));
  EXPECT_EQ(cardNo, 123);
  // The copy's room was unknown: it is added before the write, and stays.
  EXPECT_EQ(Rooms("LastCheckInTime >= " + Sql(before)), (Rows{{"01020301", "1"}}));
  // The start is known only as the room's stored time, so the record is compared against it
  // through a subquery.
  EXPECT_EQ(Records("(select LastCheckInTime from T_Room)"),
            (Rows{{"R7", "123", "01020301", "1", "1", "G", "1", "1", "1"}}));
}

// With no store the start is taken now, the driver still writes and returns 4711, and neither
// table is touched.
TEST_F(CardIssueTest, WithoutAStoreTheCardIsWrittenAndTheTableStepsLeftOut) {
  issue.IsCopy = true;
  std::int64_t cardNo = 0;
  const plat::TDateTime before = plat::Now();
  EXPECT_TRUE(IssueGuestCard(issue, {0, true, true}, &driver, nullptr, cardNo));
  ASSERT_EQ(driver.issues.size(), 1u);
  EXPECT_GE(driver.issues[0].StartDate, before);  // no stored time to copy
  EXPECT_EQ(cardNo, 4711);
  EXPECT_EQ(Rooms("1"), Rows{});
  EXPECT_EQ(QueryRows(dbPath, "select count(*) from T_IssueCardRecord"), Rows{{"0"}});
}

// The driver's exception passes out of IssueGuestCard; the room added before the write remains and
// no record is written.
TEST_F(CardIssueTest, ADriverErrorEndsTheIssueThereAndTheRoomAddedForACopyStays) {
  issue.IsCopy = true;
  driver.onIssue = [] { throw std::runtime_error("'A' is not a valid integer value"); };
  std::int64_t cardNo = 0;
  EXPECT_THROW(IssueGuestCard(issue, {0, true, true}, &driver, &store, cardNo), std::runtime_error);
  EXPECT_EQ(Rooms("1"), (Rows{{"01020301", "1"}}));
  EXPECT_EQ(QueryRows(dbPath, "select count(*) from T_IssueCardRecord"), Rows{{"0"}});
}

// The lock is checked from inside the driver's write and again after the call returns.
TEST_F(CardIssueTest, TheDriverLockIsHeldThroughoutTheIssue) {
  bool heldDuringIssue = false;
  driver.onIssue = [&] { heldDuringIssue = DriverLockHeld(); };
  std::int64_t cardNo = 0;
  ASSERT_TRUE(IssueGuestCard(issue, {0, true, true}, &driver, &store, cardNo));
  EXPECT_TRUE(heldDuringIssue);
  EXPECT_FALSE(DriverLockHeld());
}

}  // namespace
