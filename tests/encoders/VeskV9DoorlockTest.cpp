/*
 * Tests the door lock driver against recording libraries that log each call's name, integer
 * arguments and buffers, and return whatever results the test sets. Each test starts from a
 * cleared global Recorder and a numeric hotel code in the global Option. It then checks the call
 * order, the recorded arguments, the log texts and the card counter saved to the option file.
 * IssueCard converts the hotel code, steps and saves the counter, converts the room code, writes
 * the card, beeps and reads the card back, while ReadCard reads, beeps and only then parses the
 * number. Conversion failures surface as plat::EConvertError and are matched by their exact
 * message.
 */
#include "encoders/VeskV9DoorlockUnit.h"

#include <gtest/gtest.h>

#include "platform/DateTime.h"
#include "platform/Errors.h"
#include "tests/support/CoreGlobals.h"
#include "tests/support/RecordingLibraries.h"

using namespace std::string_literals;
using testing_support::CoreGlobals;
using testing_support::Gbk;
using testing_support::Recorder;
using testing_support::RecordingProject2;
using testing_support::RecordingRFL32;
using Strings = std::vector<std::string>;
using Args = std::vector<std::int64_t>;

namespace {

// Card data whose characters 7 to 14 are `digits`.
std::string CardData(const std::string& digits) {
  // The six-character prefix fills characters 1 to 6, so `digits` starts at 7 and the suffix after
  // them is not part of the number; CardData("0000002A") gives "SIMV9G0000002A|C=0".
  return "SIMV9G" + digits + "|C=0";
}

// Every test shares the global Recorder and Option, so the fixture resets both; tests that loop
// over cases clear Recorder again per case so Functions() and Only() see one operation at a time.
class VeskV9DoorlockTest : public ::testing::Test {
 protected:
  VeskV9DoorlockTest() {
    Recorder = {};
    // A numeric hotel code, because issue and erase convert it to an integer before anything else
    // and raise on text such as the one the hotel-code test sets.
    Option->HotelId = "12345";
  }

  // An issue as both callers make it: the start in both start arguments, the end in both end
  // arguments.
  bool Issue(const std::string& building, const std::string& floor, const std::string& room,
             std::int64_t& cardNo) {
    return driver.IssueCard("", building, floor, room, "Test", start, start, end, end, false,
                            cardNo);
  }

  // Loads the option file afresh rather than reading the in-memory Option, so the result proves
  // the stepped counter was written to disk.
  std::int64_t SavedCardNo() const {
    TOption saved(globals.OptionPath());
    saved.Load();
    return saved.CurrentCardNo;
  }

  // Expects `call` to raise a conversion error with `message`.
  template <typename TCall>
  void ExpectConvertError(TCall call, const std::string& message) {
    try {
      call();
      ADD_FAILURE() << "no conversion error";
    } catch (const plat::EConvertError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }

  CoreGlobals globals;
  TVeskV9Doorlock driver{RecordingRFL32(), RecordingProject2()};
  // The 59 seconds show that seconds are dropped: the time texts stop at minutes, as in
  // "2405011430".
  const plat::TDateTime start = plat::EncodeDateTime(2024, 5, 1, 14, 30, 59);
  const plat::TDateTime end = plat::EncodeDateTime(2024, 5, 3, 12, 0);
};

TEST_F(VeskV9DoorlockTest, OpenPortTakesOnlyZeroAsReadyAndBeepsThen) {
  // Only 0 opens the port; 1, -1 and the largest int32 all count as failure and skip the buzzer.
  const struct {
    std::int32_t result;
    bool ready;
  } cases[] = {{0, true}, {1, false}, {-1, false}, {2147483647, false}};
  Option->PortName = "USB";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    Recorder = {};
    Recorder.RFOpenPortResult = c.result;
    EXPECT_EQ(driver.OpenPort(), c.ready);
    EXPECT_EQ(Recorder.Functions(),
              c.ready ? (Strings{"RFL32.OpenPort", "RFL32.Buzzer"}) : Strings{"RFL32.OpenPort"});
    EXPECT_EQ(globals.LogTexts().back(),
              Gbk(c.ready ? "串口打开成功: " : "串口打开失败: ") + "USB");
  }
}

TEST_F(VeskV9DoorlockTest, IssueSendsTheTwelveArgumentsAndReadsTheNumberBack) {
  // The counter starts at 31 so the step to 32 wraps the slot to 0, and the card reads back 0x2A =
  // 42, a number unrelated to the counter.
  Option->CurrentCardNo = 31;
  Recorder.CardData = CardData("0000002A");
  std::int64_t cardNo = -1;
  EXPECT_TRUE(Issue("00", "01", "01", cardNo));

  EXPECT_EQ(Recorder.Functions(),
            (Strings{"RFL32.RoomCard", "RFL32.Buzzer", "Project2.ReadCardData"}));
  const auto& call = Recorder.Only("RFL32.RoomCard");
  // Hotel, slot (32 modulo 16), 201, 1, 0, then the bytes of arguments 9 to 11.
  EXPECT_EQ(call.Args, (Args{12345, 0, 201, 1, 0, 101, 0, 0}));
  // Start and end as yyMMddhhmm, the room code building+floor+room as text, and a zeroed 41-byte
  // buffer, each NUL-terminated.
  EXPECT_EQ(call.Buffers,
            (Strings{"2405011430\0"s, "2405031200\0"s, "000101\0"s, std::string(41, '\0')}));
  EXPECT_EQ(Recorder.Only("Project2.ReadCardData").Buffers[0], std::string(151, '\0'));
  // Saved is the stepped counter 32, not the 42 read from the card.
  EXPECT_EQ(SavedCardNo(), 32);
  EXPECT_EQ(cardNo, 42);
  EXPECT_EQ(globals.LogTexts(), Strings{Gbk("发卡成功,卡号为:") + "42"});
}

TEST_F(VeskV9DoorlockTest, TimeTextsTakeTheDateFromTheFirstAndTheTimeOfDayFromTheSecond) {
  const plat::TDateTime startDate = plat::EncodeDateTime(2009, 1, 2, 8, 0);
  const plat::TDateTime startTime = plat::EncodeDateTime(2023, 12, 31, 23, 45, 59);
  const plat::TDateTime endDate = plat::EncodeDateTime(2100, 11, 30, 0, 0);
  const plat::TDateTime endTime = plat::EncodeDateTime(1999, 6, 7, 0, 5);
  std::int64_t cardNo = 0;
  EXPECT_TRUE(driver.IssueCard("", "0", "1", "01", "", startDate, startTime, endDate, endTime,
                               false, cardNo));
  const auto& buffers = Recorder.Only("RFL32.RoomCard").Buffers;
  // 2009-01-02 comes from startDate and 23:45 from startTime; startTime's own date and its 59
  // seconds are ignored.
  EXPECT_EQ(buffers[0], "0901022345\0"s);
  // The year 2100 gives "00" because only two year digits are kept; 00:05 comes from endTime,
  // whose 1999 date is ignored.
  EXPECT_EQ(buffers[1], "0011300005\0"s);
}

TEST_F(VeskV9DoorlockTest, TheRoomCodeGoesAsTextAndItsLowByte) {
  // The code is the three texts joined; its integer value keeps only the low byte, and hex
  // ("0x1FF" = 511, low byte 255) and a leading space are both accepted.
  const struct {
    std::string building, floor, room, text;
    std::int64_t byte;
  } cases[] = {
      {"0", "03", "00", "00300", 44},  // 300 - 256
      {"1", "2", "345", "12345", 57},  // 12345 = 0x3039
      {"-", "0", "1", "-01", 255},     // -1
      {"", "", "0x1FF", "0x1FF", 255}, {" 1", "0", "1", " 101", 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Recorder = {};
    std::int64_t cardNo = 0;
    EXPECT_TRUE(Issue(c.building, c.floor, c.room, cardNo));
    const auto& call = Recorder.Only("RFL32.RoomCard");
    EXPECT_EQ(call.Buffers[2], c.text + '\0');
    EXPECT_EQ(call.Args[5], c.byte);
  }
}

TEST_F(VeskV9DoorlockTest, TheCardSlotIsTheCounterStepModuloSixteen) {
  // The saved counter is the old one plus one, reduced modulo 16777214 (16777213 steps to 0); the
  // slot is that result modulo 16 with the sign kept, so -3 steps to -2 and gives slot -2.
  const struct {
    std::int64_t counter, saved, slot;
  } cases[] = {{31, 32, 0}, {0, 1, 1}, {46, 47, 15}, {16777213, 0, 0}, {-3, -2, -2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    Recorder = {};
    Option->CurrentCardNo = c.counter;
    std::int64_t cardNo = 0;
    EXPECT_TRUE(Issue("0", "1", "01", cardNo));
    EXPECT_EQ(Recorder.Only("RFL32.RoomCard").Args[1], c.slot);
    EXPECT_EQ(SavedCardNo(), c.saved);
  }
}

TEST_F(VeskV9DoorlockTest, AHotelCodeThatIsNoNumberStopsIssueAndEraseBeforeAnything) {
  Option->HotelId = "KPVZ4729";  // the default
  Option->CurrentCardNo = 5;
  std::int64_t cardNo = 77;
  // The hotel code is converted first, so the counter is not stepped, the option file is never
  // written, and no library call or log line happens.
  ExpectConvertError([&] { Issue("0", "1", "01", cardNo); },
                     "'KPVZ4729' is not a valid integer value");
  ExpectConvertError([&] { driver.EraseCard(); }, "'KPVZ4729' is not a valid integer value");
  EXPECT_EQ(cardNo, 77);
  EXPECT_EQ(Option->CurrentCardNo, 5);
  EXPECT_FALSE(testing_support::FileExists(globals.OptionPath()));
  EXPECT_TRUE(Recorder.Calls.empty());
  EXPECT_TRUE(globals.LogTexts().empty());
}

TEST_F(VeskV9DoorlockTest, ARoomCodeThatIsNoNumberRaisesAfterTheCounterStep) {
  // A letter, a ten-digit code too large to convert, and the empty code all raise, and the message
  // quotes the joined code.
  const struct {
    std::string building, floor, room;
  } cases[] = {{"A", "01", "01"}, {"99", "99", "999999"}, {"", "", ""}};
  for (const auto& c : cases) {
    const std::string roomCode = c.building + c.floor + c.room;
    SCOPED_TRACE(roomCode);
    Recorder = {};
    Option->CurrentCardNo = 8;
    std::int64_t cardNo = 77;
    ExpectConvertError([&] { Issue(c.building, c.floor, c.room, cardNo); },
                       "'" + roomCode + "' is not a valid integer value");
    // The counter was stepped and saved to 9 before the room code was converted, so a failed
    // conversion still uses up a number.
    EXPECT_EQ(SavedCardNo(), 9);
    EXPECT_EQ(cardNo, 77);
    EXPECT_TRUE(Recorder.Calls.empty());
    EXPECT_TRUE(globals.LogTexts().empty());
  }
}

TEST_F(VeskV9DoorlockTest, AFailedWriteLogsItsSignedCodeAndLeavesTheCardNumber) {
  // The code is logged as a signed 16-bit value, so -2 appears as "-2".
  for (const std::int16_t code : {std::int16_t{3}, std::int16_t{-2}}) {
    SCOPED_TRACE(code);
    Recorder = {};
    Recorder.RoomCardResult = code;
    std::int64_t cardNo = 77;
    EXPECT_FALSE(Issue("0", "1", "01", cardNo));
    EXPECT_EQ(cardNo, 77);
    EXPECT_EQ(Recorder.Functions(), Strings{"RFL32.RoomCard"});  // no beep, no read
    EXPECT_EQ(globals.LogTexts().back(), Gbk("发卡失败") + std::to_string(code));
  }
}

TEST_F(VeskV9DoorlockTest, CardDataCharactersSevenToFourteenAreTheHexadecimalNumber) {
  // The eight characters after the prefix are parsed as hexadecimal into a signed 32-bit value and
  // reduced modulo 16777214 with the sign kept: 7FFFFFFF is 2147483647 - 128 * 16777214 = 255.
  const struct {
    std::string data;
    std::int64_t cardNo;
  } cases[] = {
      {CardData("0000000A"), 10},
      {CardData("FFFFFFFF"), -1},
      {CardData("10000000"), 32},  // 268435456 - 16 * 16777214
      {CardData("7FFFFFFF"), 255},
      {CardData("80000000"), -256},  // the remainder keeps the sign
      {CardData("00fffffe"), 0},
      {"SIMV9GABC", 2748},  // fewer characters, fewer digits
      {"SIMV9G1", 1},
      // The whole buffer without a terminator: nothing past it is read.
      {"SIMV9G0000000B" + std::string(137, 'x'), 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    Recorder = {};
    Recorder.CardData = c.data;
    std::int64_t cardNo = 0;
    EXPECT_TRUE(driver.ReadCard(cardNo));
    EXPECT_EQ(cardNo, c.cardNo);
    EXPECT_EQ(Recorder.Functions(), (Strings{"Project2.ReadCardData", "RFL32.Buzzer"}));
    EXPECT_EQ(globals.LogTexts().back(), Gbk("读卡成功,卡号为:") + std::to_string(c.cardNo));
  }
}

TEST_F(VeskV9DoorlockTest, CardDataThatIsNoNumberRaisesAfterTheBuzzer) {
  const struct {
    // The messages show the digits converted with a "$" prefix; a space or minus makes them
    // invalid, and no digits leave just "$".
    std::string data, message;
  } cases[] = {
      {"SIMV9G0000000G", "'$0000000G' is not a valid integer value"},
      {"SIMV9G -000001", "'$ -000001' is not a valid integer value"},
      {"SIMV9G", "'$' is not a valid integer value"},
      {"", "'$' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    Recorder = {};
    Recorder.CardData = c.data;
    std::int64_t cardNo = 77;
    ExpectConvertError([&] { driver.ReadCard(cardNo); }, c.message);
    EXPECT_EQ(cardNo, 77);
    // The buzzer has already sounded when the conversion fails, and no log line is written.
    EXPECT_EQ(Recorder.Functions(), (Strings{"Project2.ReadCardData", "RFL32.Buzzer"}));
    EXPECT_TRUE(globals.LogTexts().empty());
  }

  // After a write, too: the card is written and the buzzer sounded, but no number is set.
  Recorder = {};
  // Issue still converts the card data with the read result at 0, which ReadCard alone treats as
  // failure.
  Recorder.ReadCardDataResult = 0;
  Recorder.CardData = "";
  std::int64_t cardNo = 77;
  ExpectConvertError([&] { Issue("0", "1", "01", cardNo); }, "'$' is not a valid integer value");
  EXPECT_EQ(cardNo, 77);
  EXPECT_EQ(Recorder.Functions(),
            (Strings{"RFL32.RoomCard", "RFL32.Buzzer", "Project2.ReadCardData"}));
  EXPECT_TRUE(globals.LogTexts().empty());
}

TEST_F(VeskV9DoorlockTest, AReadOtherThanOneFailsWithItsCodeAndLeavesTheCardNumber) {
  // Only 1 is a successful read; the raw result is appended to the failure log text.
  for (const std::int32_t result : {0, 2, -3}) {
    SCOPED_TRACE(result);
    Recorder = {};
    Recorder.ReadCardDataResult = result;
    std::int64_t cardNo = 77;
    EXPECT_FALSE(driver.ReadCard(cardNo));
    EXPECT_EQ(cardNo, 77);
    EXPECT_EQ(Recorder.Functions(), Strings{"Project2.ReadCardData"});
    EXPECT_EQ(globals.LogTexts().back(), Gbk("读卡失败") + std::to_string(result));
  }
}

TEST_F(VeskV9DoorlockTest, EraseCancelsWithTheHotelNumberAndLogsEitherWay) {
  EXPECT_TRUE(driver.EraseCard());
  EXPECT_EQ(Recorder.Functions(), (Strings{"RFL32.LogoutCard", "RFL32.Buzzer"}));
  const auto& call = Recorder.Only("RFL32.LogoutCard");
  EXPECT_EQ(call.Args, (Args{12345, 0}));
  EXPECT_EQ(call.Buffers, Strings{std::string(44, '\0')});

  Recorder = {};
  Recorder.LogoutCardResult = -1;
  EXPECT_FALSE(driver.EraseCard());
  EXPECT_EQ(Recorder.Functions(), Strings{"RFL32.LogoutCard"});
  // Each erase logs one line, success then failure, and a failed erase skips the buzzer.
  EXPECT_EQ(globals.LogTexts(), (Strings{Gbk("注销卡成功"), Gbk("注销卡失败")}));
}

TEST_F(VeskV9DoorlockTest, CloseDoesNothingAndAWriteStillReachesTheLibrary) {
  EXPECT_TRUE(driver.ClosePort());
  EXPECT_TRUE(Recorder.Calls.empty());
  std::int64_t cardNo = 0;
  EXPECT_TRUE(Issue("0", "1", "01", cardNo));
  Recorder.BuzzerResult = -1;  // not looked at
  driver.Beep();
  EXPECT_EQ(Recorder.Functions(),
            (Strings{"RFL32.RoomCard", "RFL32.Buzzer", "Project2.ReadCardData", "RFL32.Buzzer"}));
  EXPECT_EQ(globals.LogTexts().size(), 1u);
}

TEST_F(VeskV9DoorlockTest, LibraryCallsRunUnderTheDriverLockButTheOptionsDialogDoesNot) {
  std::int64_t cardNo = 0;
  driver.OpenPort();
  driver.ClosePort();
  driver.Beep();
  Issue("0", "1", "01", cardNo);
  driver.ReadCard(cardNo);
  driver.EraseCard();
  // Open 2 (port and buzzer), close 0, beep 1, issue 3, read 2, erase 2.
  ASSERT_EQ(Recorder.Calls.size(), 10u);
  for (const auto& call : Recorder.Calls)
    EXPECT_TRUE(call.DriverLocked) << call.Function;

  bool lockedWhileShown = true;
  // The hook records whether the driver lock is held while the options dialog is shown.
  SetShowOptionsHook([&] { lockedWhileShown = testing_support::DriverLockHeld(); });
  driver.ShowOptions();
  SetShowOptionsHook(nullptr);
  EXPECT_FALSE(lockedWhileShown);
}

}  // namespace
