// The complete program, started from a directory of its own as an installation
// runs it, driven over TCP with the command-line client, and stopped by a signal.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "tests/support/ClientDatabase.h"
#include "tests/support/Installation.h"
#include "tests/support/LogText.h"
#include "tests/support/NotifySocket.h"
#include "tests/support/TestClient.h"

using namespace testing_support;
using Rows = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

namespace {

// True only when some element equals `line` exactly; a line that merely contains it does not
// count.
bool Contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Builds the client's printed reply as three labelled lines, each ending in a newline;
// Answer("200", "发卡成功", 42) gives "ResultCode: 200\nResultMessage: 发卡成功\nCardNo: 42\n".
std::string Answer(const std::string& code, const std::string& message, long long cardNo) {
  return "ResultCode: " + code + "\nResultMessage: " + message +
         "\nCardNo: " + std::to_string(cardNo) + "\n";
}

// Checks that both files the program writes are whole: the day's log must end in CRLF, so its last
// line was finished, and SQLite's integrity check of Client.mdb must return the single row "ok".
void ExpectFilesWhole(const Installation& install) {
  const std::string log = DayLogs(install.Dir());
  // ASSERT rather than EXPECT, because the substr below throws std::out_of_range on an empty
  // string.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  EXPECT_EQ(QueryRows(install.File("Client.mdb"), "pragma integrity_check"), Rows{{"ok"}});
}

}  // namespace

// IC driver with the counter at 41. One issue takes the next number, 42, and writes it back to
// Option.ini. The simulated encoder then holds a card with the hotel id, the room as
// building-floor-room with leading zeros dropped from building and floor, and the checkout time to
// the minute.
TEST(Program, IssuesReadsAndErasesAnIcCard) {
  Installation install;
  const int port = FreePort();
  install.WriteOptions(port,
                       "DoorlockType=IC\nPortName=COM1\nHotelId=KPVZ4729\n"
                       "CurrentCardNo=41\nUseNativeDoorlockDb=1\nSaveDoorlockRecord=1\n");
  ASSERT_TRUE(install.Start(port)) << install.ProgramStderr();

  const ProcessResult issued =
      install.Client({"--port", std::to_string(port), "issue", "--building", "01", "--floor", "02",
                      "--room", "0301", "--guest", "张三", "--checkin", "2024-05-01 14:00:00",
                      "--checkout", "2030-05-03 12:00:00"});
  EXPECT_EQ(issued.Out, Answer("200", "发卡成功", 42)) << issued.Err;
  // Read while the program still runs, so 42 must already be in Option.ini by the time the answer
  // has arrived.
  EXPECT_EQ(
      plat::TIniFile(install.File("Option.ini")).ReadInteger("DoorlockOption", "CurrentCardNo", 0),
      42);
  std::map<std::string, std::string> card = install.EncoderSimStatus();
  EXPECT_EQ(card["card"], "IC");
  EXPECT_EQ(card["card_no"], "42");
  EXPECT_EQ(card["hotel"], "KPVZ4729");
  EXPECT_EQ(card["room"], "1-2-0301");
  EXPECT_EQ(card["end"], "2030-05-03 12:00");
  EXPECT_EQ(card["cancelled"], "0");

  const std::string port_ = std::to_string(port);
  EXPECT_EQ(install.Client({"--port", port_, "read"}).Out, Answer("200", "读卡成功", 42));
  // The erase answer carries card number 0, and its message ends in a space that the comparison
  // requires exactly.
  EXPECT_EQ(install.Client({"--port", port_, "erase"}).Out, Answer("200", "注销卡成功 ", 0));
  EXPECT_EQ(install.EncoderSimStatus()["cancelled"], "1");

  // The database and log are inspected only after the program has exited with status 0.
  EXPECT_EQ(install.Stop(), 0);
  const std::string db = install.File("Client.mdb");
  // One T_Room row, keyed by building, floor and room run together. The check-in time only has to
  // exceed 45000 and is not matched exactly.
  EXPECT_EQ(QueryRows(db, "select RoomNo, LastCheckInTime > 45000 from T_Room"),
            (Rows{{"01020301", "1"}}));
  // The guest name reaches the database as GBK bytes although the client sent UTF-8. An ordinary
  // issue stores CardType 1 and IsCopy 0.
  EXPECT_EQ(
      QueryRows(db, "select CardNo, RoomNo, CardType, IsCopy, GuestName from T_IssueCardRecord"),
      (Rows{{"42", "01020301", "1", "0", plat::Utf8ToGbk("张三")}}));

  // The whole log in order: the port opened at start, then for each request the received text on a
  // line of its own, the action, its outcome and the closing line. The issue also logs the room it
  // created.
  EXPECT_EQ(
      install.LogLines(),
      (Lines{"串口打开成功: COM1", "收到消息: ",
             "<DoorRequest type=\"IssueCard\"><RequestID></RequestID><RegisterId></RegisterId>"
             "<RoomBuildingCode>01</RoomBuildingCode><RoomFloorCode>02</RoomFloorCode>"
             "<RoomNo>0301</RoomNo><GuestName>张三</GuestName><CheckInDate>2024-05-01"
             "</CheckInDate><CheckInTime>14:00:00</CheckInTime><CheckOutDate>2030-05-03"
             "</CheckOutDate><CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy>"
             "</DoorRequest>",
             "执行操作->", "发卡成功,卡号为:42", "新建房间01020301", "房间(0301)发卡成功",
             "完成一次操作", "收到消息: ", "<DoorRequest type=\"ReadCard\"></DoorRequest>",
             "执行操作->", "读卡成功,卡号为:42", "读卡成功，卡号为：42", "完成一次操作",
             "收到消息: ", "<DoorRequest type=\"EraseCard\"></DoorRequest>", "执行操作->",
             "注销卡成功", "完成一次操作"}));
  ExpectFilesWhole(install);
}

// An RF-V9 card's number is the serial of the card inserted beforehand, 0x0000ABCD, not the
// counter. The counter still moves, ending at 2.
TEST(Program, IssuesReadsAndErasesAnRfV9Card) {
  Installation install;
  const int port = FreePort();
  install.WriteOptions(port, "DoorlockType=RF-V9\nHotelId=12345\n");
  // The card is put into the simulated encoder before any request, so the issue below finds it
  // there.
  ASSERT_EQ(install.EncoderSim({"insert", "--serial", "0x0000ABCD"}).ExitCode, 0);
  ASSERT_TRUE(install.Start(port)) << install.ProgramStderr();
  const std::string p = std::to_string(port);

  EXPECT_EQ(install
                .Client({"--port", p, "issue", "--building", "01", "--floor", "02", "--room",
                         "0301", "--checkout", "2030-05-03 12:00:00"})
                .Out,
            Answer("200", "发卡成功", 0xABCD));
  std::map<std::string, std::string> card = install.EncoderSimStatus();
  EXPECT_EQ(card["card"], "RF-V9");
  EXPECT_EQ(card["hotel"], "12345");
  // Unlike IC, RF-V9 writes the room as the three codes run together.
  EXPECT_EQ(card["room"], "01020301");
  EXPECT_EQ(card["end"], "2030-05-03 12:00");
  EXPECT_EQ(
      plat::TIniFile(install.File("Option.ini")).ReadInteger("DoorlockOption", "CurrentCardNo", 0),
      2);
  EXPECT_EQ(install.Client({"--port", p, "read"}).Out, Answer("200", "读卡成功", 0xABCD));
  EXPECT_EQ(install.Client({"--port", p, "erase"}).Out, Answer("200", "注销卡成功 ", 0));
  EXPECT_EQ(install.EncoderSimStatus()["cancelled"], "1");
  // SIGINT here, to show that this signal also ends the program with status 0.
  EXPECT_EQ(install.Stop(SIGINT), 0);

  const Lines log = install.LogLines();
  // COM1 is opened although no PortName was set.
  EXPECT_EQ(log.at(0), "串口打开成功: COM1");
  // The log prints the card number in decimal: 0xABCD is 43981.
  EXPECT_TRUE(Contains(log, "发卡成功,卡号为:43981"));
  EXPECT_TRUE(Contains(log, "读卡成功，卡号为：43981"));
  EXPECT_TRUE(Contains(log, "注销卡成功"));
  ExpectFilesWhole(install);
}

// With no Option.ini the program listens on 8886 and runs the IC driver on COM1. The test is
// skipped rather than failed when something on this machine already answers on that port.
TEST(Program, WithoutAnOptionFileRunsTheIcDriverOnTheDefaults) {
  if (TestClient(8886).Connected())
    GTEST_SKIP() << "port 8886 is taken on this machine";
  Installation install;
  ASSERT_TRUE(install.Start(8886)) << install.ProgramStderr();
  EXPECT_NE(install.ProgramStderr().find("the window is not shown"), std::string::npos);
  EXPECT_FALSE(FileExists(install.File("Option.ini")));  // nothing written before a card
  // The client without --port reaches the program on 8886, and the default counter yields card 2.
  EXPECT_EQ(install.Client({"issue"}).Out, Answer("200", "发卡成功", 2));
  EXPECT_EQ(install.Stop(), 0);
  // Written at the first card with the defaults and counter 2; keys absent from this expected
  // text, such as the record options, are not added.
  EXPECT_EQ(ReadFile(install.File("Option.ini")),
            "[DoorlockOption]\nDoorlockType=IC\nPortName=COM1\nHotelId=KPVZ4729\n"
            "CurrentCardNo=2\n");
  EXPECT_EQ(install.LogLines().at(0), "串口打开成功: COM1");
}

TEST(Program, WithoutClientMdbStillServesAndLogsTheDatabasesMessage) {
  // The installation comes without Client.mdb, and the options set only record saving and the
  // port.
  Installation install(/*withDatabase=*/false);
  const int port = FreePort();
  WriteFile(install.File("Option.ini"),
            "[DoorlockOption]\nSaveDoorlockRecord=1\n[SysOption]\n"
            "DoorlockPortNo=" +
                std::to_string(port) + "\n");
  ASSERT_TRUE(install.Start(port)) << install.ProgramStderr();
  EXPECT_EQ(install.Client({"--port", std::to_string(port), "issue"}).Out,
            Answer("200", "发卡成功", 2));
  EXPECT_EQ(install.Stop(), 0);
  const std::string failure = "unable to open database file: " + install.File("Client.mdb");
  const Lines log = install.LogLines();
  // The same open failure is logged once at start-up and once again when the record is written.
  EXPECT_EQ(std::count(log.begin(), log.end(), failure), 2);  // at start-up and at the record
  // The program never creates the database file itself.
  EXPECT_FALSE(FileExists(install.File("Client.mdb")));
}

// Type names match case-sensitively: "ic" is not IC, so no driver runs, COM1 is never opened, and
// a read answers 500 while the client exits with 1.
TEST(Program, AnUnknownLockTypeRunsWithoutADriverAndSaysSo) {
  Installation install;
  const int port = FreePort();
  install.WriteOptions(port, "DoorlockType=ic\n");
  ASSERT_TRUE(install.Start(port)) << install.ProgramStderr();
  const ProcessResult read = install.Client({"--port", std::to_string(port), "read"});
  EXPECT_EQ(read.Out, Answer("500", "读卡失败", 0));
  EXPECT_EQ(read.ExitCode, 1);
  EXPECT_EQ(install.Stop(), 0);
  const Lines log = install.LogLines();
  EXPECT_EQ(log.at(0), "未知的门锁类型，不使用门锁: ic");
  EXPECT_FALSE(Contains(log, "串口打开成功: COM1"));
}

TEST(Program, AMissingLibraryStopsTheStartAndNamesIt) {
  // Each library is removed in turn, in a fresh installation.
  for (const char* library : {"libIC32.so", "libRFL32.so", "libProject2.so"}) {
    Installation install;
    std::filesystem::remove(install.File(library));
    const ProcessResult run = install.RunToExit();
    EXPECT_NE(run.ExitCode, 0) << library;
    EXPECT_NE(run.Err.find(library), std::string::npos) << run.Err;
    // Nothing was touched: no settings, no log, no encoder state.
    for (const auto& entry : std::filesystem::directory_iterator(install.Dir())) {
      const std::string name = entry.path().filename();
      EXPECT_TRUE(name == "doorlock-interface" || name == "encoder-sim" || name == "Client.mdb" ||
                  name.rfind("lib", 0) == 0)
          << name;
    }
  }
}

TEST(Program, OnlyTheHostsOfAllowedClientsAreServed) {
  // The NUL that ends a request is appended separately, because a string literal would stop at an
  // embedded \0.
  const std::string read = std::string("<DoorRequest type=\"ReadCard\"/>") + '\0';
  const struct {
    const char* setting;  // the line in [SysOption], if any
    bool otherServed;     // 127.0.0.2, standing for another host on the network
    Lines expectedLog;    // the lines about who may connect
  } cases[] = {
      {"", true, {}},
      {"AllowedClients=\n", true, {}},
      {"AllowedClients=127.0.0.1\n", false, {"拒绝连接，地址不在AllowedClients中: 127.0.0.2"}},
      {"AllowedClients=127.0.0.0/30, 192.168.1.20\n", true, {}},
      {"AllowedClients=127.0.0.2, 192.168.1.300\n",
       false,
       {"AllowedClients中的地址无法识别，只允许127.0.0.1连接: 192.168.1.300",
        "拒绝连接，地址不在AllowedClients中: 127.0.0.2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    Installation install;
    const int port = FreePort();
    WriteFile(install.File("Option.ini"),
              "[SysOption]\nDoorlockPortNo=" + std::to_string(port) + "\n" + c.setting);
    ASSERT_TRUE(install.Start(port)) << install.ProgramStderr();
    // Three tries from the same host, so the log check below can show that one refused host is
    // logged once.
    for (int attempt = 0; attempt < 3; ++attempt) {
      TestClient other(port, "127.0.0.2");
      ASSERT_TRUE(other.Connected());
      other.Send(read);
      EXPECT_EQ(other.ReadAll().empty(), !c.otherServed);
    }
    // This computer is always let in, by a list that names it or by one that fails.
    EXPECT_NE(Exchange(port, read), "");
    EXPECT_EQ(install.Stop(), 0);
    Lines about;
    // Keeps only the lines about the allow list.
    for (const std::string& line : install.LogLines()) {
      if (line.find("AllowedClients") != std::string::npos)
        about.push_back(line);
    }
    EXPECT_EQ(about, c.expectedLog);  // a host refused three times is logged once
  }
}

// NOTIFY_SOCKET and WATCHDOG_USEC are the service manager's notification variables. With 400000
// microseconds, that is 0.4 s, the program must send WATCHDOG=1 at least three times while the
// test waits.
TEST(Program, UnderAServiceManagerItSaysReadyOnceListeningAndFeedsTheWatchdog) {
  Installation install;
  const int port = FreePort();
  install.WriteOptions(port);
  NotifySocket manager(install.File("notify"));
  install.Launch({"NOTIFY_SOCKET=" + manager.Path(), "WATCHDOG_USEC=400000"});
  ASSERT_TRUE(manager.Receive("READY=1")) << install.ProgramStderr();
  EXPECT_TRUE(TestClient(port).Connected());  // listening when it said so
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(manager.Receive("WATCHDOG=1"));
  EXPECT_EQ(install.Client({"--port", std::to_string(port), "issue"}).ExitCode, 0);
  EXPECT_EQ(install.Stop(), 0);
  EXPECT_TRUE(manager.Receive("STOPPING=1"));

  // A port it cannot listen on: it never says it is ready, and ends with status 1.
  const HeldPort held;
  // The second installation is pointed at a port the test holds open, so listening fails.
  Installation second;
  second.WriteOptions(held.Port());
  NotifySocket secondManager(second.File("notify"));
  second.Launch({"NOTIFY_SOCKET=" + secondManager.Path()});
  EXPECT_EQ(second.WaitForExit(), 1) << second.ProgramStderr();
  // Next with a zero timeout takes only messages already queued, so the loop ends at the first
  // empty read, and none may carry READY=1.
  while (const std::optional<std::string> message = secondManager.Next(std::chrono::seconds(0)))
    EXPECT_FALSE(HasLine(*message, "READY=1")) << *message;
}
