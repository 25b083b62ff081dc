// The request handler on its own: what each request is answered and logged, and what
// it hands the card-issue core (its settings, the request's times moved by the
// delays). It writes to a connection that keeps the answer, as no socket is needed for
// that; tests/doorlock/ServedRequestTest.cpp sends requests to the real server.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "encoders/BaseDoorlockUnit.h"
#include "host/SysOptionUnit.h"
#include "platform/TextCodec.h"
#include "records/DoorlockRecordManagerUnit.h"
#include "tests/support/ClientDatabase.h"
#include "tests/support/CollectingConnection.h"
#include "tests/support/CoreGlobals.h"
#include "tests/support/FakeDoorlock.h"
#include "tests/support/TestClient.h"

using namespace testing_support;
using Rows = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

namespace {

// A new card, the last argument being the copy flag; its 14:00 check-in and 12:00 check-out are
// what the delay tests move.
const std::string kIssue = IssueCardRequest("01", "02", "0301", "王小明", "2024-05-02", "14:00:00",
                                            "2024-05-03", "12:00:00", "0");

// The store and driver are lent to the globals' objects, which is where the handler finds them.
class RequestHandlerTest : public ::testing::Test {
 protected:
  RequestHandlerTest() {
    CreateClientDatabase(dbPath);
    store.DatabasePath = dbPath;
    store.Open();
    globals.Objects().LendRecordStore(&store);
    globals.Objects().LendDriver(&driver);
  }

  // The answer to a request as the server hands it over (decoded, without its 0x00
  // byte); empty when there is none. An error ends the request, as in the server.
  std::string Handle(const std::string& request) {
    // Exceptions are swallowed as the server does; a request may write at most one answer.
    CollectingConnection connection;
    try {
      TDoorlockMessageHandler().HandleMessage(connection, DecodeRequest(request));
    } catch (const std::exception&) {
    }
    EXPECT_LE(connection.Writes.size(), 1u);
    return connection.Writes.empty() ? std::string() : connection.Writes.front();
  }
  Rows Rooms() { return QueryRows(dbPath, "select RoomNo, LastCheckInTime from T_Room"); }
  Rows Records(const std::string& columns) {
    // Ordered by RecordId so rows come back in the order the issues were made.
    return QueryRows(dbPath, "select " + columns + " from T_IssueCardRecord order by RecordId");
  }
  // The log without the request's own text, which follows the first line.
  Lines LogLines() {
    // The line after the received-message line is the request text and is dropped, so an answered
    // request adds exactly four lines: received, operation, outcome, done.
    Lines lines = globals.LogTexts();
    Lines result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      result.push_back(lines[i]);
      if (lines[i] == Gbk("收到消息: "))
        ++i;  // skip the request line
    }
    return result;
  }

  CoreGlobals globals;
  std::string dbPath = globals.Dir().File("Client.mdb");
  TDoorlockRecordManager store;
  FakeDoorlock driver;
};

}  // namespace

// Each case lends its own freshly set driver; the fixture's driver is lent back at the end.
TEST_F(RequestHandlerTest, EachOutcomeOfEachType) {
  const std::string read = "<DoorRequest type=\"ReadCard\"/>";
  const std::string erase = "<DoorRequest type=\"EraseCard\"></DoorRequest>";
  struct Case {
    const char* name;
    std::function<void(FakeDoorlock&)> setUp;
    std::string request;
    std::string response;
    std::string outcomeLine;
  } cases[] = {
      {"issue fails, number left", [](FakeDoorlock& d) { d.issueResult = false; }, kIssue,
       FramedResponse("500", "发卡失败", 4711), "房间(0301)发卡失败"},
      {"issue fails, no number",
       [](FakeDoorlock& d) {
         d.issueResult = false;
         d.setCardNoOnFailure = false;
       },
       kIssue, FramedResponse("500", "发卡失败", 0), "房间(0301)发卡失败"},
      {"read", [](FakeDoorlock& d) { d.readCardNo = -16777213; }, read,
       FramedResponse("200", "读卡成功", -16777213), "读卡成功，卡号为：-16777213"},
      {"read card 0", [](FakeDoorlock& d) { d.readCardNo = 0; }, read,
       FramedResponse("200", "读卡成功", 0), "读卡成功，卡号为：0"},
      {"read fails", [](FakeDoorlock& d) { d.readResult = false; }, read,
       FramedResponse("500", "读卡失败", 0), "读卡失败"},
      {"erase", [](FakeDoorlock&) {}, erase, FramedResponse("200", "注销卡成功 ", 0), "注销卡成功"},
      {"erase fails", [](FakeDoorlock& d) { d.eraseResult = false; }, erase,
       FramedResponse("500", "注销卡失败 ", 0), "注销卡失败"},
  };
  for (const Case& c : cases) {
    FakeDoorlock fresh;
    c.setUp(fresh);
    globals.Objects().LendDriver(&fresh);
    // Counts the log before the request so only the lines it adds are checked.
    const std::size_t before = LogLines().size();
    EXPECT_EQ(Handle(c.request), c.response) << c.name;
    const Lines log = LogLines();
    ASSERT_EQ(log.size(), before + 4) << c.name;
    EXPECT_EQ(log[before + 1], Gbk("执行操作->")) << c.name;
    EXPECT_EQ(log[before + 2], Gbk(c.outcomeLine)) << c.name;
    EXPECT_EQ(log[before + 3], Gbk("完成一次操作")) << c.name;
  }
  globals.Objects().LendDriver(&driver);
}

// With no driver lent, each type is answered 500 with number 0 and the fixture's driver is never
// called.
TEST_F(RequestHandlerTest, WithoutADriverEveryOperationFails) {
  globals.Objects().LendDriver(nullptr);
  EXPECT_EQ(Handle(kIssue), FramedResponse("500", "发卡失败", 0));
  EXPECT_EQ(Handle("<r type=\"ReadCard\"/>"), FramedResponse("500", "读卡失败", 0));
  EXPECT_EQ(Handle("<r type=\"EraseCard\"/>"), FramedResponse("500", "注销卡失败 ", 0));
  EXPECT_TRUE(driver.calls.empty());
}

// Spaces, tabs, CR and LF around the type are dropped, but a lower-case type matches nothing, gets
// no answer and is still logged as done.
TEST_F(RequestHandlerTest, TypeIsTrimmedButComparedExactly) {
  EXPECT_EQ(Handle("<r type=\" \tReadCard\r\n\"/>"), FramedResponse("200", "读卡成功", 4711));
  EXPECT_EQ(Handle("<r type=\"readcard\"/>"), "");
  EXPECT_EQ(LogLines().back(), Gbk("完成一次操作"));
}

// Unparsable input logs only the received line; an unknown or missing type logs operation and done
// with no outcome; an issue whose fields are rejected stops after the operation line.
TEST_F(RequestHandlerTest, RequestsThatGetNoResponse) {
  const std::string tenChildren =
      "<DoorRequest type=\"IssueCard\"><a/><b>R</b><c>01</c><d>02</d><e>03</e><f>G</f>"
      "<g>2024-05-02</g><h>14:00:00</h><i>2024-05-03</i><j>12:00:00</j></DoorRequest>";
  const Lines parsedOnly = {Gbk("收到消息: ")};
  const Lines stopped = {Gbk("收到消息: "), Gbk("执行操作->")};
  const Lines unknown = {Gbk("收到消息: "), Gbk("执行操作->"), Gbk("完成一次操作")};
  const struct {
    const char* name;
    std::string bytes;
    Lines log;
  } cases[] = {
      {"broken UTF-8", ("<r type=\"ReadCard\">\xC3\x41</r>"), parsedOnly},
      {"empty", (""), parsedOnly},
      {"no root", ("just text"), parsedOnly},
      {"not well formed", ("<r type=\"ReadCard\">"), parsedOnly},
      {"unknown type", ("<r type=\"Format\"/>"), unknown},
      {"no type", ("<r/>"), unknown},
      {"lower case type", ("<r type=\"readcard\"/>"), unknown},
      {"ten children", (tenChildren), stopped},
      {"check-in not a date",
       (IssueCardRequest("01", "02", "03", "G", "2024-13-02", "", "2024-05-03", "", "0")), stopped},
      {"check-out time not a time",
       (IssueCardRequest("01", "02", "03", "G", "2024-05-02", "", "2024-05-03", "noon", "0")),
       stopped},
  };
  for (const auto& c : cases) {
    const std::size_t before = LogLines().size();
    EXPECT_EQ(Handle(c.bytes), "") << c.name;
    const Lines log = LogLines();
    EXPECT_EQ(Lines(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()), c.log) << c.name;
  }
  // No case reached the driver or added a room.
  EXPECT_TRUE(driver.calls.empty());
  EXPECT_EQ(Rooms(), Rows{});
}

namespace {

// Minute precision with zero seconds, matching the request's whole-minute times after the delays.
plat::TDateTime At(int y, int m, int d, int h, int n) {
  return plat::EncodeDateTime(y, m, d, h, n);
}

}  // namespace

// DelayMinutes 10 moves the start from 14:00 to 13:50 and DelayMinutes2 30 moves the end from
// 12:00 to 12:30; with the own table off no room row is made.
TEST_F(RequestHandlerTest, WithoutTheRoomTableTheCardCarriesTheRequestsTimesMoved) {
  SysOption->DelayMinutes = 10;
  SysOption->DelayMinutes2 = 30;
  ASSERT_EQ(Handle(kIssue), FramedResponse("200", "发卡成功", 4711));
  const FakeDoorlock::Issue& issue = driver.issues.at(0);
  EXPECT_DOUBLE_EQ(issue.StartDate, At(2024, 5, 2, 13, 50));
  EXPECT_DOUBLE_EQ(issue.StartTime, At(2024, 5, 2, 13, 50));
  EXPECT_DOUBLE_EQ(issue.EndDate, At(2024, 5, 3, 12, 30));
  EXPECT_DOUBLE_EQ(issue.EndTime, At(2024, 5, 3, 12, 30));
  EXPECT_EQ(Rooms(), Rows{});
}

// With the own table on, the request's 14:00 is ignored and the start is now less 15 minutes; the
// end stays at the request's 12:00 here.
TEST_F(RequestHandlerTest, WithTheRoomTableANewCardStartsNowLessTheDelay) {
  SysOption->UseNativeDoorlockDb = true;
  SysOption->DelayMinutes = 15;
  const plat::TDateTime before = plat::IncMinutes(plat::Now(), -15);
  ASSERT_EQ(Handle(kIssue), FramedResponse("200", "发卡成功", 4711));
  const plat::TDateTime after = plat::IncMinutes(plat::Now(), -15);
  const FakeDoorlock::Issue& issue = driver.issues.at(0);
  EXPECT_GE(issue.StartDate, before);
  EXPECT_LE(issue.StartDate, after);
  EXPECT_DOUBLE_EQ(issue.EndDate, At(2024, 5, 3, 12, 0));
}

// "True" is read as the copy flag; the room is known, so the card starts at its stored 1 May
// 09:00.
TEST_F(RequestHandlerTest, TheCopyFlagOfTheRequestIssuesACopy) {
  SysOption->UseNativeDoorlockDb = true;
  SysOption->DelayMinutes = 15;
  store.AddRoom("01020301", At(2024, 5, 1, 9, 0));
  const std::string copy = IssueCardRequest("01", "02", "0301", "G", "2024-05-02", "14:00:00",
                                            "2024-05-03", "12:00:00", "True");
  ASSERT_EQ(Handle(copy), FramedResponse("200", "发卡成功", 4711));
  EXPECT_TRUE(driver.issues.at(0).IsCopy);
  EXPECT_DOUBLE_EQ(driver.issues.at(0).StartDate, At(2024, 5, 1, 9, 0));  // the room's time
}

// Adding the unknown room is logged between the operation line and the outcome, even though the
// write then fails.
TEST_F(RequestHandlerTest, AFailedCopyForAnUnknownRoomLogsTheNewRoomBeforeTheOutcome) {
  SysOption->UseNativeDoorlockDb = true;
  driver.issueResult = false;
  const std::string copy = IssueCardRequest("01", "02", "0301", "G", "2024-05-02", "14:00:00",
                                            "2024-05-03", "12:00:00", "1");
  ASSERT_EQ(Handle(copy), FramedResponse("500", "发卡失败", 4711));
  EXPECT_EQ(LogLines(), (Lines{Gbk("收到消息: "), Gbk("执行操作->"), Gbk("新建房间01020301"),
                               Gbk("房间(0301)发卡失败"), Gbk("完成一次操作")}));
}

// Both the successful card and the failed copy are recorded; the copy's extra empty argument shows
// up as an empty RegisterId where kIssue's is R1.
TEST_F(RequestHandlerTest, EveryIssueThatReachesTheDriverIsRecorded) {
  SysOption->SaveDoorlockRecord = true;
  SysOption->DelayMinutes = 10;
  SysOption->DelayMinutes2 = 30;
  ASSERT_EQ(Handle(kIssue), FramedResponse("200", "发卡成功", 4711));
  driver.issueResult = false;
  driver.issueCardNo = 4712;
  const std::string copy = IssueCardRequest("01", "02", "0301", "G", "2024-05-02", "14:00:00",
                                            "2024-05-03", "12:00:00", "1", "");
  ASSERT_EQ(Handle(copy), FramedResponse("500", "发卡失败", 4712));
  // The recorded check-in is 14:00 less the 10-minute delay, compared with a tolerance since the
  // times are stored as day fractions.
  const std::string in = Sql(At(2024, 5, 2, 13, 50));
  EXPECT_EQ(Records("RegisterId, CardNo, RoomNo, CardType, IsCopy, GuestName, "
                    "LastCheckInTime = CheckInTime, abs(CheckInTime - " +
                    in +
                    ") < 1e-9, "
                    "abs(CheckOutTime - " +
                    Sql(At(2024, 5, 3, 12, 30)) +
                    ") < 1e-9, "
                    "OpratingTime > 45000"),
            (Rows{{"R1", "4711", "01020301", "1", "0", Gbk("王小明"), "1", "1", "1", "1"},
                  {"", "4712", "01020301", "1", "1", "G", "1", "1", "1", "1"}}));
}

// A throwing driver leaves no answer, a log ending at the operation line and no record, and the
// next request is answered normally.
TEST_F(RequestHandlerTest, ADriverErrorEndsTheRequestWithoutAResponseOrRecord) {
  SysOption->SaveDoorlockRecord = true;
  driver.onIssue = [] { throw std::runtime_error("'A' is not a valid integer value"); };
  EXPECT_EQ(Handle(kIssue), "");
  EXPECT_EQ(LogLines(), (Lines{Gbk("收到消息: "), Gbk("执行操作->")}));
  EXPECT_EQ(Records("count(*)"), Rows{{"0"}});
  driver.onIssue = nullptr;
  EXPECT_EQ(Handle(kIssue), FramedResponse("200", "发卡成功", 4711));  // still serving
}

namespace {

// Every write throws, as a connection whose peer has gone.
class BrokenConnection : public TConnection {
 public:
  void Write(std::string_view) override { throw std::runtime_error("Broken pipe"); }
};

}  // namespace

// The write's exception does not leave HandleMessage, and the done line is still logged.
TEST(DoorlockMessageHandler, ALostResponseStillEndsTheRequestInTheLog) {
  CoreGlobals globals;
  FakeDoorlock driver;
  globals.Objects().LendDriver(&driver);
  BrokenConnection connection;
  TDoorlockMessageHandler handler;
  EXPECT_NO_THROW(handler.HandleMessage(connection, "<r type=\"EraseCard\"/>"));
  EXPECT_EQ(globals.LogTexts().back(), Gbk("完成一次操作"));
}
