/*
 * End-to-end tests of the two Vesk door-lock drivers against the simulated encoder. Each fixture
 * owns a SimulatedEncoder whose directory holds the shared state; TVeskDoorlock runs through the
 * IC32 library and TVeskV9Doorlock through RFL32 and Project2, and each test checks both the
 * drivers' log lines and what the encoder-sim tool reports. Between driver calls, tool verbs
 * (insert, remove, disconnect, connect, fail, reset) arrange the encoder; fail makes a named
 * library function return a code. Other tests call library functions directly, from several
 * threads, or from an unprivileged account, to check handles, concurrent updates and file errors.
 */
#include "tests/encoders/SimulatedEncoder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "encoders/VeskDoorlockUnit.h"
#include "encoders/VeskV9DoorlockUnit.h"
#include "platform/DateTime.h"
#include "tests/support/RecordingLibraries.h"
#include "tests/support/Unprivileged.h"

using namespace std::string_literals;
using testing_support::Gbk;
using testing_support::ReadFile;
using testing_support::SimulatedEncoder;
using Status = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

namespace {

// What status reports for a fresh directory and again after reset: connected, a blank card with a
// preset number, empty card fields and zero counters.
const Status kResetStatus = {{"connected", "1"}, {"card", "blank"},  {"card_no", "10597059"},
                             {"hotel", ""},      {"room", ""},       {"start", ""},
                             {"end", ""},        {"cancelled", "0"}, {"beeps", "0"}};

class SimulatedEncoderTest : public ::testing::Test {
 protected:
  // The IC port handle belongs to the process, not to a driver object, so each test starts from
  // handle 0 instead of one a previous test opened.
  SimulatedEncoderTest() { ResetVeskPortHandle(); }

  // Both start fields get start and both end fields get end; for an IC card only the end reaches
  // the card, so status shows start as empty.
  bool IssueIC(std::int64_t& cardNo, const std::string& roomNo = "01") {
    return ic.IssueCard("", "00", "01", roomNo, "Test", start, start, end, end, false, cardNo);
  }
  // The V9 driver writes start as well, which status shows to the minute.
  bool IssueV9(std::int64_t& cardNo) {
    return v9.IssueCard("", "00", "01", "01", "Test", start, start, end, end, false, cardNo);
  }
  Strings Log() const { return sim.Globals.LogTexts(); }

  // sim is declared before ic and v9, so its Libraries exist when the drivers take their function
  // tables.
  SimulatedEncoder sim;
  TVeskDoorlock ic{sim.Libraries.IC32()};
  TVeskV9Doorlock v9{sim.Libraries.RFL32(), sim.Libraries.Project2()};
  // The 59 seconds are dropped when written: status shows 14:30.
  const plat::TDateTime start = plat::EncodeDateTime(2024, 5, 1, 14, 30, 59);
  const plat::TDateTime end = plat::EncodeDateTime(2024, 5, 3, 12, 0);
};

TEST_F(SimulatedEncoderTest, AnICCardIsIssuedReadAndErasedEndToEnd) {
  Option->PortName = "COM2";
  // The IC driver numbers a card by stepping this counter, so 41 gives the 42 checked below.
  Option->CurrentCardNo = 41;
  ASSERT_TRUE(ic.OpenPort());
  std::int64_t cardNo = 0;
  ASSERT_TRUE(IssueIC(cardNo));
  EXPECT_EQ(cardNo, 42);
  // Building "00" and floor "01" travel as the bytes 0 and 1 and the room as text, which status
  // shows as 0-1-01.
  EXPECT_EQ(sim.Status(), (Status{{"connected", "1"},
                                  {"card", "IC"},
                                  {"card_no", "42"},
                                  {"hotel", "KPVZ4729"},
                                  {"room", "0-1-01"},
                                  {"start", ""},
                                  {"end", "2024-05-03 12:00"},
                                  {"cancelled", "0"},
                                  {"beeps", "0"}}));

  std::int64_t read = 0;
  ASSERT_TRUE(ic.ReadCard(read));
  EXPECT_EQ(read, 42);
  ASSERT_TRUE(ic.EraseCard());
  EXPECT_EQ(sim.Status()["cancelled"], "1");

  ic.ClosePort();
  EXPECT_FALSE(ic.ReadCard(read));  // a closed port refuses its old handle
  // Erasing and closing add no line; the read after closing logs the zero number it got.
  EXPECT_EQ(Log(), (Strings{Gbk("串口打开成功: COM2"), Gbk("发卡成功,卡号为:42"),
                            Gbk("读卡成功,卡号为:42"), Gbk("读卡失败0")}));
}

TEST_F(SimulatedEncoderTest, AnRFV9CardIsIssuedReadAndErasedEndToEnd) {
  // A V9 card's number is its serial, so inserting a card with a known serial fixes the number
  // expected below.
  sim.Do({"insert", "--serial", "0x0000ABCD"});
  Option->HotelId = "12345";
  Option->PortName = "USB";
  ASSERT_TRUE(v9.OpenPort());
  std::int64_t cardNo = 0;
  ASSERT_TRUE(IssueV9(cardNo));
  EXPECT_EQ(cardNo, 0xABCD);  // the card's own serial
  // The V9 calls also sound the buzzer: beeps is 2 here and reaches 4 once reading and erasing
  // have run.
  EXPECT_EQ(sim.Status(), (Status{{"connected", "1"},
                                  {"card", "RF-V9"},
                                  {"card_no", "43981"},
                                  {"hotel", "12345"},
                                  {"room", "000101"},
                                  {"start", "2024-05-01 14:30"},
                                  {"end", "2024-05-03 12:00"},
                                  {"cancelled", "0"},
                                  {"beeps", "2"}}));

  std::int64_t read = 0;
  ASSERT_TRUE(v9.ReadCard(read));
  EXPECT_EQ(read, 43981);
  ASSERT_TRUE(v9.EraseCard());
  const Status status = sim.Status();
  EXPECT_EQ(status.at("cancelled"), "1");
  EXPECT_EQ(status.at("beeps"), "4");
  EXPECT_EQ(Log(), (Strings{Gbk("串口打开成功: USB"), Gbk("发卡成功,卡号为:43981"),
                            Gbk("读卡成功,卡号为:43981"), Gbk("注销卡成功")}));
}

// Reset must undo each change made here, including the armed ReadCardData failure, which status
// has no key for and which the final read checks.
TEST_F(SimulatedEncoderTest, AFreshDirectoryAndResetAreTheSameEncoder) {
  EXPECT_EQ(sim.Status(), kResetStatus);
  sim.Do({"disconnect"});
  sim.Do({"fail", "ReadCardData", "9"});
  sim.Do({"remove"});
  v9.Beep();
  EXPECT_NE(sim.Status(), kResetStatus);
  sim.Do({"reset"});
  EXPECT_EQ(sim.Status(), kResetStatus);
  std::int64_t cardNo = 0;
  EXPECT_TRUE(v9.ReadCard(cardNo));  // the failure is gone too
}

TEST_F(SimulatedEncoderTest, ADisconnectedEncoderAnswersNothing) {
  Option->HotelId = "12345";
  ASSERT_TRUE(ic.OpenPort());
  sim.Do({"disconnect"});
  EXPECT_EQ(sim.Status()["connected"], "0");
  std::int64_t cardNo = 0;
  // While disconnected, opening fails for both drivers, the V9 issue and read log -1, and the beep
  // is not counted.
  EXPECT_FALSE(ic.OpenPort());
  EXPECT_FALSE(v9.OpenPort());
  EXPECT_FALSE(IssueV9(cardNo));
  EXPECT_FALSE(v9.ReadCard(cardNo));
  v9.Beep();
  EXPECT_EQ(sim.Status()["beeps"], "0");

  sim.Do({"connect"});
  std::int64_t read = 0;
  EXPECT_FALSE(ic.ReadCard(read));  // the port was lost with the encoder
  EXPECT_TRUE(ic.OpenPort());
  EXPECT_TRUE(v9.OpenPort());
  // COM1 is the port name the globals leave by default; the IC read after reconnecting logs 0.
  EXPECT_EQ(Log(),
            (Strings{Gbk("串口打开成功: COM1"), Gbk("串口打开失败: COM1"),
                     Gbk("串口打开失败: COM1"), Gbk("发卡失败-1"), Gbk("读卡失败-1"),
                     Gbk("读卡失败0"), Gbk("串口打开成功: COM1"), Gbk("串口打开成功: COM1")}));
}

TEST_F(SimulatedEncoderTest, WithoutACardWritingReadingAndErasingFail) {
  Option->HotelId = "12345";
  sim.Do({"remove"});
  EXPECT_EQ(sim.Status(), (Status{{"connected", "1"},
                                  {"card", "none"},
                                  {"card_no", ""},
                                  {"hotel", ""},
                                  {"room", ""},
                                  {"start", ""},
                                  {"end", ""},
                                  {"cancelled", "0"},
                                  {"beeps", "0"}}));
  // With no card, opening still works; only the card calls fail.
  ASSERT_TRUE(ic.OpenPort());
  std::int64_t cardNo = 0;
  EXPECT_FALSE(IssueIC(cardNo));
  EXPECT_FALSE(ic.ReadCard(cardNo));
  EXPECT_FALSE(ic.EraseCard());
  EXPECT_FALSE(IssueV9(cardNo));
  EXPECT_FALSE(v9.ReadCard(cardNo));
  EXPECT_FALSE(v9.EraseCard());
  // The IC read logs the zero number it got and the IC erase logs nothing, while the V9 calls log
  // -3 and a failed erase.
  EXPECT_EQ(Log(), (Strings{Gbk("串口打开成功: COM1"), Gbk("发卡失败-3"), Gbk("读卡失败0"),
                            Gbk("发卡失败-3"), Gbk("读卡失败-3"), Gbk("注销卡失败")}));
  EXPECT_EQ(sim.Status()["card"], "none");
}

TEST_F(SimulatedEncoderTest, AFailureCodeIsReturnedWithoutEffectUntilCleared) {
  Option->HotelId = "12345";
  ASSERT_TRUE(ic.OpenPort());
  std::int64_t cardNo = 0;

  // fail takes a function with its library prefix or bare; the bare GuestCard 0 below also clears
  // the prefixed IC32.GuestCard failure.
  sim.Do({"fail", "IC32.GuestCard", "7"});
  EXPECT_FALSE(IssueIC(cardNo));
  sim.Do({"fail", "RoomCard", "-7"});
  EXPECT_FALSE(IssueV9(cardNo));
  // A failed write leaves the card blank.
  EXPECT_EQ(sim.Status()["card"], "blank");
  sim.Do({"fail", "GuestCard", "0"});
  // The failed IC issue above already stepped the counter, so this issue gets the number after it.
  EXPECT_TRUE(IssueIC(cardNo));

  sim.Do({"fail", "ReturnCardNo", "-9"});  // any non-zero number counts as a read
  EXPECT_TRUE(ic.ReadCard(cardNo));
  EXPECT_EQ(cardNo, -9);
  // A failure on the V9 library's own read is logged with its code.
  sim.Do({"fail", "Project2.ReadCardData", "5"});
  EXPECT_FALSE(v9.ReadCard(cardNo));

  sim.Do({"fail", "CardClear", "3"});
  sim.Do({"fail", "LogoutCard", "2"});
  EXPECT_FALSE(ic.EraseCard());
  EXPECT_FALSE(v9.EraseCard());
  // Neither erase took effect; only the V9 driver logs its failure.
  EXPECT_EQ(sim.Status()["cancelled"], "0");

  sim.Do({"fail", "Buzzer", "1"});
  v9.Beep();
  // The armed Buzzer failure keeps the count at 0.
  EXPECT_EQ(sim.Status()["beeps"], "0");

  sim.Do({"fail", "OpenPort", "-2"});  // both libraries' OpenPort
  EXPECT_FALSE(ic.OpenPort());
  EXPECT_FALSE(v9.OpenPort());
  // Clearing the prefixed IC32.OpenPort leaves the bare OpenPort failure in place for the V9
  // library.
  sim.Do({"fail", "IC32.OpenPort", "0"});
  EXPECT_TRUE(ic.OpenPort());
  EXPECT_FALSE(v9.OpenPort());

  EXPECT_EQ(Log(), (Strings{Gbk("串口打开成功: COM1"), Gbk("发卡失败7"), Gbk("发卡失败-7"),
                            Gbk("发卡成功,卡号为:4"), Gbk("读卡成功,卡号为:-9"), Gbk("读卡失败5"),
                            Gbk("注销卡失败"), Gbk("串口打开失败: COM1"), Gbk("串口打开失败: COM1"),
                            Gbk("串口打开成功: COM1"), Gbk("串口打开失败: COM1")}));
}

TEST_F(SimulatedEncoderTest, AnICPortAnswersOnlyToItsOpenHandle) {
  const TIC32Functions& lib = sim.Libraries.IC32();
  // The bytes after "12" are zero-initialized, which status relies on below.
  char hotel[8] = {'1', '2'};
  // Twelve digits plus the terminating NUL fill the array exactly.
  char endTime[13] = "202405031200";
  // Building 0 and floor 1 as bytes, then the room text.
  char room[8] = {0, 1, '0', '1'};
  // Ports 6 and -2 get no handle (0), while -1 and 5 each get a distinct handle of at least 1.
  EXPECT_EQ(lib.OpenPort(6), 0);
  EXPECT_EQ(lib.OpenPort(-2), 0);
  const std::int32_t first = lib.OpenPort(-1);
  const std::int32_t second = lib.OpenPort(5);
  EXPECT_GE(first, 1);
  EXPECT_GE(second, 1);
  EXPECT_NE(first, second);

  // After the second opening, the first handle gets a failed write and a zero card number; the
  // same write on the second handle succeeds and its number 5 reads back.
  EXPECT_NE(lib.GuestCard(first, 5, hotel, endTime, room), 0);
  EXPECT_EQ(lib.ReturnCardNo(first), 0);
  EXPECT_EQ(lib.GuestCard(second, 5, hotel, endTime, room), 0);
  EXPECT_EQ(lib.ReturnCardNo(second), 5);
  // Once the second handle is closed, it reads 0 and clearing fails.
  EXPECT_EQ(lib.ClosePort(second), 0);
  EXPECT_EQ(lib.ReturnCardNo(second), 0);
  EXPECT_NE(lib.CardClear(second), 0);
  EXPECT_EQ(sim.Status()["hotel"], "12");  // the field up to its first zero byte
}

TEST_F(SimulatedEncoderTest, AnRFV9CardNumberIsTakenFromTheSerial) {
  const struct {
    const char* serial;
    std::int64_t cardNo;
  } cases[] = {
      {"10", 10}, {"0xFFFFFFFF", -1}, {"0x10000000", 32}, {"16777214", 0}, {"4294967295", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    // Each insert replaces the previous card; there is no reset between rows.
    sim.Do({"insert", "--serial", c.serial});
    EXPECT_EQ(sim.Status()["card_no"], std::to_string(c.cardNo));
    std::int64_t cardNo = 0;
    EXPECT_TRUE(v9.ReadCard(cardNo));
    EXPECT_EQ(cardNo, c.cardNo);
  }
}

TEST_F(SimulatedEncoderTest, GbkBytesStayBytesInTheStateFileAndTheStatus) {
  Option->HotelId = Gbk("酒店");
  ASSERT_TRUE(ic.OpenPort());
  std::int64_t cardNo = 0;
  ASSERT_TRUE(IssueIC(cardNo, Gbk("贵宾")));
  const Status status = sim.Status();
  EXPECT_EQ(status.at("hotel"), Gbk("酒店"));
  // The room shows building and floor as numbers and the room bytes unchanged.
  EXPECT_EQ(status.at("room"), "0-1-" + Gbk("贵宾"));
  // Dir() ends with a separator, as this concatenation relies on it.
  const std::string state = ReadFile(sim.Dir() + "EncoderSim.ini");
  EXPECT_NE(state.find(Gbk("酒店")), std::string::npos);
  EXPECT_NE(state.find(Gbk("贵宾")), std::string::npos);
}

// Four threads call the buzzer 25 times each; the count must reach exactly 100, so no two calls
// may lose each other's update of the shared state.
TEST_F(SimulatedEncoderTest, ConcurrentCallsLoseNoChange) {
  constexpr int kThreads = 4;
  constexpr int kBeeps = 25;
  const RFL32::TBuzzer buzzer = sim.Libraries.RFL32().Buzzer;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([buzzer] {
      for (int i = 0; i < kBeeps; ++i)
        buzzer();
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(sim.Status()["beeps"], std::to_string(kThreads * kBeeps));
}

TEST_F(SimulatedEncoderTest, TheToolExplainsItselfAndRefusesWhatItCannotDo) {
  const testing_support::ProcessResult help = sim.Tool({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Out.find("usage: encoder-sim"), std::string::npos);

  // Each row is malformed: no verb, an unknown verb, an extra argument, a missing argument, an
  // unknown function, a code that is not a number or is too large, a negative, 33-bit or
  // upper-case 0X serial, a value without --serial, and --dir without a path.
  const std::vector<std::string> refused[] = {{},
                                              {"bogus"},
                                              {"status", "now"},
                                              {"fail"},
                                              {"fail", "NoSuch", "1"},
                                              {"fail", "GuestCard", "x"},
                                              {"fail", "GuestCard", "40000"},
                                              {"insert", "--serial", "-1"},
                                              {"insert", "--serial", "0x100000000"},
                                              {"insert", "--serial", "0XABCD"},
                                              {"insert", "5"},
                                              {"--dir"}};
  for (const std::vector<std::string>& arguments : refused) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const testing_support::ProcessResult result = sim.Tool(arguments);
    // Usage errors exit with 2 and print the usage text on either stream.
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_NE((result.Out + result.Err).find("usage: encoder-sim"), std::string::npos);
  }
  // The same 40000 that GuestCard refuses is within range for ReturnCardNo.
  EXPECT_EQ(sim.Tool({"fail", "ReturnCardNo", "40000"}).ExitCode, 0);  // a 32-bit result
  // A directory that does not exist is a runtime failure (exit 1), not a usage error.
  EXPECT_EQ(sim.Tool({"--dir", sim.Dir() + "missing", "status"}).ExitCode, 1);
}

// Another account's state or lock file (what a root shell leaves behind), or a folder
// the running account may not write: the driver only logs the number a call returns,
// so the simulator says on standard error which file and why.
TEST_F(SimulatedEncoderTest, AStateOrLockFileThatCannotBeOpenedIsNamedOnStandardError) {
  struct Case {
    const char* Name;
    std::function<void(const std::string& dir)> Arrange;
    std::string Failure;  // what could not be done to which file of the folder
  };
  const auto file = [](const std::string& path, mode_t mode) {
    testing_support::WriteFile(path, "");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  // With mode 0 the lock file cannot be opened; a 0555 folder lets no file be created, so the
  // absent lock file fails the same way.
  const std::vector<Case> cases = {
      {"a lock file of another account",
       [&](const std::string& dir) { file(dir + "EncoderSim.lock", 0); },
       "cannot open %EncoderSim.lock: Permission denied"},
      {"a folder the account may not write",
       [](const std::string& dir) { ASSERT_EQ(::chmod(dir.c_str(), 0555), 0); },
       "cannot open %EncoderSim.lock: Permission denied"},
      {"a state file it may not read",
       [&](const std::string& dir) {
         // The lock file is left open to all, so the failure reaches the state file.
         file(dir + "EncoderSim.lock", 0666);
         file(dir + "EncoderSim.ini", 0);
       },
       "cannot open %EncoderSim.ini: Permission denied"},
      {"a state file it may not write",
       [&](const std::string& dir) {
         file(dir + "EncoderSim.lock", 0666);
         // 0444 lets the state file be read but not written, so the failure comes when it is
         // written.
         file(dir + "EncoderSim.ini", 0444);
       },
       "cannot write %EncoderSim.ini: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Another account must be able to enter the folder and create files in it, so it is made
    // reachable and then opened to all with 0777.
    testing_support::TempDir dir(testing_support::TempDir::Reach::AnyUser);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    c.Arrange(dir.Path());

    // The library as the program calls it, as an account that owns none of the files.
    const TIC32Functions& library = sim.Libraries.IC32();
    std::string errors;
    const int status = testing_support::RunUnprivileged(
        [&] {
          ::setenv("ENCODER_SIM_DIR", dir.Path().c_str(), 1);
          // OpenPort returns 0 when it cannot get a handle.
          return library.OpenPort(0) == 0;  // no handle: the call failed
        },
        errors);
    ASSERT_NE(status, testing_support::kCannotDropPrivileges);
    EXPECT_EQ(status, 0);
    std::string failure = c.Failure;
    // % stands for the folder path, which ends with its separator.
    failure.replace(failure.find('%'), 1, dir.Path());
    // The message names the library and function that hit the file error, followed by the file and
    // the system's reason.
    EXPECT_EQ(errors, "simulated encoder (IC32.OpenPort): " + failure + "\n");
  }
}

// The tool showed a reset encoder for a state file it could not read.
TEST_F(SimulatedEncoderTest, TheToolRefusesAStateFileItCannotRead) {
  testing_support::TempDir dir(testing_support::TempDir::Reach::AnyUser);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
  // A state file with a card in it, so output that looked like a reset encoder would differ from
  // its contents.
  testing_support::WriteFile(dir.File("EncoderSim.ini"), "[Card]\nKind=IC\nCardNo=42\n");
  ASSERT_EQ(::chmod(dir.File("EncoderSim.ini").c_str(), 0), 0);
  std::string result;
  const int status = testing_support::RunUnprivileged(
      [&] {
        const testing_support::ProcessResult run = testing_support::RunProcess(
            testing_support::BinDir() + "encoder-sim", {"--dir", dir.Path(), "status"});
        // The exit code and both streams are joined with bars on standard error, which
        // RunUnprivileged collects into result.
        std::fprintf(stderr, "%d|%s|%s", run.ExitCode, run.Out.c_str(), run.Err.c_str());
        return true;
      },
      result);
  ASSERT_NE(status, testing_support::kCannotDropPrivileges);
  // Exit 1 with empty standard output, and the unreadable file named on standard error.
  EXPECT_EQ(result,
            "1||encoder-sim: cannot open " + dir.Path() + "EncoderSim.ini: Permission denied\n");
}

}  // namespace
