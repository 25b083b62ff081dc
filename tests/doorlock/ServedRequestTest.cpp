// Requests sent over 127.0.0.1 to the real listening server, handled with a
// recording driver: what the server adds to the request handler
// (reading one framed request, decoding it, writing the answer back).
// tests/doorlock/RequestHandlerTest.cpp has the handler's own cases.
#include <gtest/gtest.h>

#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "host/DoorlockServerUnit.h"
#include "platform/TextCodec.h"
#include "tests/support/CoreGlobals.h"
#include "tests/support/FakeDoorlock.h"
#include "tests/support/TestClient.h"

using namespace testing_support;
using Lines = std::vector<std::string>;

namespace {

const std::string kIssue = IssueCardRequest("01", "02", "0301", "王小明", "2024-05-02", "14:00:00",
                                            "2024-05-03", "12:00:00", "0");

std::string Framed(const std::string& request) {
  return request + std::string(1, '\0');
}

class ServedRequestTest : public ::testing::Test {
 protected:
  ServedRequestTest() {
    globals.Objects().LendDriver(&driver);
    server.SetDefaultPort(0);
    server.Activate();
  }
  ~ServedRequestTest() override { server.Deactivate(); }

  std::string Send(const std::string& bytes) {
    std::string response = Exchange(server.BoundPort(), bytes);
    // The handler's driver calls end inside this lock: taking it orders them before
    // whatever the test reads or changes next.
    std::lock_guard sync(DoorlockMutex());
    return response;
  }

  CoreGlobals globals;  // without a record store: no table is switched on
  FakeDoorlock driver;
  TDoorlockServer server;
};

}  // namespace

TEST_F(ServedRequestTest, AnIssuedCardIsAnsweredAndLogged) {
  EXPECT_EQ(Send(Framed(kIssue)), FramedResponse("200", "发卡成功", 4711));
  const Lines log = globals.LogTexts();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], Gbk("收到消息: "));
  EXPECT_EQ(log[1], plat::Utf8ToGbk(kIssue));  // the request, on a line of its own
  EXPECT_EQ(log[2], Gbk("执行操作->"));
  EXPECT_EQ(log[3], Gbk("房间(0301)发卡成功"));
  EXPECT_EQ(log[4], Gbk("完成一次操作"));
  ASSERT_EQ(driver.issues.size(), 1u);
  const FakeDoorlock::Issue& issue = driver.issues[0];
  EXPECT_EQ(issue.Texts(), (Lines{"R1", "01", "02", "0301", Gbk("王小明")}));
  EXPECT_FALSE(issue.IsCopy);
}

TEST_F(ServedRequestTest, RequestIdIsNeverCopiedAndOnlyOneRequestIsRead) {
  // Position 0 carries an identifier; whatever follows the 0x00 byte is ignored.
  const std::string response = Send(Framed(kIssue) + Framed("<r type=\"EraseCard\"/>"));
  EXPECT_EQ(response, FramedResponse("200", "发卡成功", 4711));
  EXPECT_EQ(driver.calls, Lines{"IssueCard"});
}

TEST_F(ServedRequestTest, FramingLimits) {
  // Exactly 16384 bytes before the 0x00 byte are read and handled.
  std::string request = "<r type=\"ReadCard\">";
  const std::string tail = "</r>";
  request += std::string(16384 - request.size() - tail.size(), ' ') + tail;
  ASSERT_EQ(request.size(), 16384u);
  EXPECT_EQ(Send(Framed(request)), FramedResponse("200", "读卡成功", 4711));

  // 16385 bytes without a 0x00 byte: closed without a response and without a log line.
  const std::size_t lines = globals.LogTexts().size();
  EXPECT_EQ(Send(std::string(16385, 'x')), "");
  // A client that ends its side before the 0x00 byte.
  EXPECT_EQ(Send("<r type=\"ReadCard\"/>"), "");
  EXPECT_EQ(globals.LogTexts().size(), lines);
  EXPECT_EQ(driver.calls, Lines{"ReadCard"});
}
