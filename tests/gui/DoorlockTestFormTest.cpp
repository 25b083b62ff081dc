// The door lock test dialog against a recording driver and a real Client.mdb.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <cmath>

#include "encoders/BaseDoorlockUnit.h"
#include "host/SysOptionUnit.h"
#include "platform/DateTime.h"
#include "platform/Errors.h"
#include "records/DoorlockRecordManagerUnit.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/ClientDatabase.h"
#include "tests/support/FakeDoorlock.h"
#include "tests/support/RecordingLibraries.h"
#include "tools/DoorlockTestFormUnit.h"

using namespace gui_testing;
using testing_support::CreateClientDatabase;
using testing_support::DriverLockHeld;
using testing_support::ExecuteSql;
using testing_support::FakeDoorlock;
using testing_support::QueryRows;

namespace {

// One second in TDateTime units, where a day is 1.0; used as the tolerance for texts cut to whole
// seconds.
constexpr double kSecond = 1.0 / 86400;
const QString kCheckIn = QStringLiteral("2020-01-02 03:04:05");
const QString kCheckOut = QStringLiteral("2020-01-04 12:00:00");

class DoorlockTestFormTest : public GuiTest {
 protected:
  // A fresh Client.mdb per test; the record store is opened on it and the fake driver lent before
  // the form is shown, so the buttons reach both.
  DoorlockTestFormTest() {
    CreateClientDatabase(dbPath);
    globals.Objects().OpenRecordStore();
    globals.Objects().LendDriver(&driver);
    form.show();
  }

  QLineEdit& Edit(const char* name) { return Child<QLineEdit>(form, name); }
  void Press(const char* button) { Click(Child<QPushButton>(form, button)); }

  std::string dbPath = globals.Dir().File("Client.mdb");
  FakeDoorlock driver;
  TDoorlockTestForm form;
};

TEST_F(DoorlockTestFormTest, OpensWithTheDefaultRoomAndAStayFromAnHourBackToTwoDaysOn) {
  // The form is built between the two clock reads, so its default times must fall inside that
  // window, shifted by their offsets.
  const plat::TDateTime before = plat::Now();
  TDoorlockTestForm fresh;
  const plat::TDateTime after = plat::Now();
  auto& start = Child<QLineEdit>(fresh, "CheckInDateTimeTxt");
  auto& end = Child<QLineEdit>(fresh, "CheckOutDateTimeTxt");

  EXPECT_EQ(Child<QLineEdit>(fresh, "RoomBuildingCodeTxt").text(), QStringLiteral("00"));
  EXPECT_EQ(Child<QLineEdit>(fresh, "RoomFloorCodeTxt").text(), QStringLiteral("01"));
  EXPECT_EQ(Child<QLineEdit>(fresh, "RoomNoTxt").text(), QStringLiteral("01"));
  EXPECT_EQ(Child<QLineEdit>(fresh, "CardNoTxt").text(), QString());
  EXPECT_FALSE(Child<QCheckBox>(fresh, "IsCopyCheckBox").isChecked());
  const QRegularExpression toTheSecond(
      QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
  EXPECT_TRUE(toTheSecond.match(start.text()).hasMatch()) << start.text().toStdString();
  EXPECT_TRUE(toTheSecond.match(end.text()).hasMatch()) << end.text().toStdString();
  const plat::TDateTime startTime = plat::StrToDateTime(start.text().toStdString());
  const plat::TDateTime endTime = plat::StrToDateTime(end.text().toStdString());
  // The start is an hour before construction, allowing a second either way for the truncated text.
  EXPECT_GE(startTime, before - 1.0 / 24 - kSecond);
  EXPECT_LE(startTime, after - 1.0 / 24 + kSecond);
  // End minus start is 49 hours, an hour back plus two days on; rounding to whole seconds absorbs
  // floating-point error.
  EXPECT_EQ(std::llround((endTime - startTime) / kSecond), 49 * 3600);
}

// The dialog's own part of a write: the card it asks for (its fields, the typed times
// as they stand, the copy box, "Test" as the guest, no registration), the settings it
// passes, and the number it starts from. How the start, the room table and the record
// follow from them is the card-issue core's, tested in tests/doorlock/CardIssueTest.cpp.
TEST_F(DoorlockTestFormTest, WriteIssuesTheDialogsCardWithTheSystemSettings) {
  const struct {
    const char* name;
    bool useNative, isCopy, written;
  } cases[] = {
      {"typed times, a copy", false, true, true},
      {"room table on: the start is now less the delay; not written", true, false, false},
  };
  // Only DelayMinutes moves the start, and only when the room table is on; the first case shows
  // the typed check-in kept.
  SysOption->DelayMinutes = 30;
  SysOption->DelayMinutes2 = 90;  // never applied by the dialog
  SysOption->SaveDoorlockRecord = true;
  // With this off the fake leaves the card number alone on failure, so the record keeps the
  // dialog's starting 0.
  driver.setCardNoOnFailure = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both tables are emptied so each case finds exactly one record of its own.
    ExecuteSql(dbPath, "delete from T_Room; delete from T_IssueCardRecord;");
    SysOption->UseNativeDoorlockDb = c.useNative;
    driver.issues.clear();
    driver.issueResult = c.written;
    Edit("CheckInDateTimeTxt").setText(kCheckIn);
    Edit("CheckOutDateTimeTxt").setText(kCheckOut);
    Child<QCheckBox>(form, "IsCopyCheckBox").setChecked(c.isCopy);

    const plat::TDateTime before = plat::Now();
    Press("WriteCardBtn");
    const plat::TDateTime after = plat::Now();

    const plat::TDateTime checkIn = plat::StrToDateTime(kCheckIn.toStdString());
    const plat::TDateTime checkOut = plat::StrToDateTime(kCheckOut.toStdString());
    ASSERT_EQ(driver.issues.size(), 1u);
    const FakeDoorlock::Issue& issue = driver.issues[0];
    EXPECT_EQ(issue.Texts(), (std::vector<std::string>{"", "00", "01", "01", "Test"}));
    EXPECT_EQ(issue.IsCopy, c.isCopy);
    // The dialog passes one start value as both start date and start time, and the typed check-out
    // as both end values.
    EXPECT_EQ(issue.StartTime, issue.StartDate);
    EXPECT_EQ(issue.EndDate, checkOut);
    EXPECT_EQ(issue.EndTime, checkOut);
    const plat::TDateTime start = issue.StartDate;
    if (c.useNative) {
      // Now less the 30 minutes of DelayMinutes, bounded by the clock reads around the press with
      // 1e-9 of slack.
      EXPECT_GE(start, plat::IncMinutes(before, -30) - 1e-9);
      EXPECT_LE(start, plat::IncMinutes(after, -30) + 1e-9);
    } else {
      EXPECT_EQ(start, checkIn);
    }

    const auto records = QueryRows(
        dbPath,
        "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, "
        "IsCopy, GuestName, OpratingTime from T_IssueCardRecord");
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    EXPECT_EQ(r[0], "");
    EXPECT_EQ(r[1], c.written ? "4711" : "0");  // the dialog's number starts at 0
    EXPECT_EQ(r[2], "000101");
    EXPECT_EQ(r[3], "1");
    // LastCheckInTime holds the start actually used, while CheckInTime keeps the typed text even
    // when the start was moved.
    EXPECT_NEAR(std::stod(r[4]), start, 1e-8);
    EXPECT_NEAR(std::stod(r[5]), checkIn, 1e-8);
    EXPECT_NEAR(std::stod(r[6]), checkOut, 1e-8);
    EXPECT_EQ(r[7], c.isCopy ? "1" : "0");
    EXPECT_EQ(r[8], "Test");
    // OpratingTime is stamped during the press.
    EXPECT_GE(std::stod(r[9]), before - 1e-8);
    EXPECT_LE(std::stod(r[9]), after + 1e-8);
  }
  // Neither a failed write nor the room table produces a message box.
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(DoorlockTestFormTest, WithoutSaveDoorlockRecordNothingIsRecorded) {
  Press("WriteCardBtn");
  EXPECT_EQ(driver.issues.size(), 1u);
  // SaveDoorlockRecord is not set in this test, so the card is written but no record row appears.
  EXPECT_TRUE(QueryRows(dbPath, "select * from T_IssueCardRecord").empty());
}

TEST_F(DoorlockTestFormTest, ATextThatIsNoDateTimeStopsTheWriteBeforeAnythingIsDone) {
  SysOption->UseNativeDoorlockDb = true;
  SysOption->SaveDoorlockRecord = true;
  Child<QCheckBox>(form, "IsCopyCheckBox").setChecked(true);
  // A month of 13 and text that is no date at all; each box is put back to a valid time after the
  // press, so the next case fails only on its own box.
  const struct {
    const char* box;
    QString text;
  } cases[] = {{"CheckInDateTimeTxt", QStringLiteral("2020-13-01 10:00:00")},
               {"CheckOutDateTimeTxt", QStringLiteral("明天")}};
  for (const auto& c : cases) {
    Edit(c.box).setText(c.text);
    Press("WriteCardBtn");
    Edit(c.box).setText(kCheckIn);
    // The message quotes the offending text and uses the critical icon.
    EXPECT_EQ(messages.Texts().back(),
              QStringLiteral("'%1' is not a valid date and time").arg(c.text));
    EXPECT_EQ(messages.Messages().back().icon, QMessageBox::Critical);
  }
  EXPECT_TRUE(form.isVisible());
  // Although the room table and copy are on, the parse fails before the room is added, the driver
  // is called or a record is saved.
  EXPECT_TRUE(driver.calls.empty());
  EXPECT_TRUE(QueryRows(dbPath, "select * from T_Room").empty());
  EXPECT_TRUE(QueryRows(dbPath, "select * from T_IssueCardRecord").empty());
}

TEST_F(DoorlockTestFormTest, ADriverErrorStopsTheWriteButTheRoomAddedForTheCopyStays) {
  SysOption->UseNativeDoorlockDb = true;
  SysOption->SaveDoorlockRecord = true;
  Child<QCheckBox>(form, "IsCopyCheckBox").setChecked(true);
  Edit("RoomBuildingCodeTxt").setText(QString());
  // The fake throws as a driver would on an empty building code; the dialog shows the exception
  // text and stays open.
  driver.onIssue = [] { throw plat::EConvertError("'' is not a valid integer value"); };
  Press("WriteCardBtn");
  EXPECT_EQ(messages.Texts(), std::vector{QStringLiteral("'' is not a valid integer value")});
  EXPECT_TRUE(form.isVisible());
  const auto rooms = QueryRows(dbPath, "select RoomNo from T_Room");
  ASSERT_EQ(rooms.size(), 1u);
  // The room for the copy was added before the driver call, from the empty building plus floor 01
  // and room 01, and it is not rolled back.
  EXPECT_EQ(rooms[0][0], "0101");
  EXPECT_TRUE(QueryRows(dbPath, "select * from T_IssueCardRecord").empty());
}

TEST_F(DoorlockTestFormTest, ReadShowsTheCardNumberOrZero) {
  // A failed read shows 0 whatever number the driver holds; "stale" proves the box is rewritten
  // each time.
  const struct {
    bool read;
    std::int64_t cardNo;
    QString shown;
  } cases[] = {{true, 123, QStringLiteral("123")},
               {true, 16777213, QStringLiteral("16777213")},
               {false, 55, QStringLiteral("0")}};
  for (const auto& c : cases) {
    driver.readResult = c.read;
    driver.readCardNo = c.cardNo;
    Edit("CardNoTxt").setText(QStringLiteral("stale"));
    Press("ReadCardBtn");
    EXPECT_EQ(Edit("CardNoTxt").text(), c.shown);
  }
}

TEST_F(DoorlockTestFormTest, ThePortBuzzerAndEraseButtonsCallTheDriver) {
  for (const char* button : {"OpenPortBtn", "beepBtn", "ClosePortBtn", "EraseCardBtn"}) {
    Press(button);
  }
  // One driver call per button, in press order, and none of them closes the dialog.
  EXPECT_EQ(driver.calls, (std::vector<std::string>{"OpenPort", "Beep", "ClosePort", "EraseCard"}));
  EXPECT_TRUE(form.isVisible());
}

TEST_F(DoorlockTestFormTest, EnterPressesTheFocusedButtonAndNothingElse) {
  const struct {
    const char* focus;
    Qt::Key key;
    std::vector<std::string> calls;
  } cases[] = {
      {"OpenPortBtn", Qt::Key_Return, {"OpenPort"}},
      {"beepBtn", Qt::Key_Enter, {"Beep"}},
      {"ClosePortBtn", Qt::Key_Return, {"ClosePort"}},
      {"WriteCardBtn", Qt::Key_Return, {"IssueCard"}},
      {"ReadCardBtn", Qt::Key_Return, {"ReadCard"}},
      {"EraseCardBtn", Qt::Key_Enter, {"EraseCard"}},
      // The dialog has no default button: Enter elsewhere presses none.
      {"RoomNoTxt", Qt::Key_Return, {}},
      {"CheckOutDateTimeTxt", Qt::Key_Enter, {}},
      {"IsCopyCheckBox", Qt::Key_Return, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.focus);
    driver.calls.clear();
    driver.readCardNo = 77;
    // The card box is cleared each round and only a read fills it, with the fake's 77.
    Edit("CardNoTxt").clear();
    // Focus is set with the tab reason and then checked by name, so Enter goes to the intended
    // widget.
    Child<QWidget>(form, c.focus).setFocus(Qt::TabFocusReason);
    ASSERT_EQ(FocusName(form), c.focus);
    PressEnter(form, c.key);
    EXPECT_EQ(driver.calls, c.calls);
    EXPECT_EQ(Edit("CardNoTxt").text(),
              c.calls == std::vector<std::string>{"ReadCard"} ? QStringLiteral("77") : QString());
  }
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(DoorlockTestFormTest, CardOperationsHoldTheDriverAgainstRequests) {
  bool heldDuringIssue = false;
  bool heldDuringRead = false;
  // The hooks run inside the driver calls, so they see whether the dialog took the driver lock
  // around them.
  driver.onIssue = [&] { heldDuringIssue = DriverLockHeld(); };
  driver.onRead = [&] { heldDuringRead = DriverLockHeld(); };
  Press("WriteCardBtn");
  Press("ReadCardBtn");
  EXPECT_TRUE(heldDuringIssue);
  EXPECT_TRUE(heldDuringRead);
  // The lock is released again once the buttons return.
  EXPECT_FALSE(DriverLockHeld());
}

TEST_F(DoorlockTestFormTest, WithoutADriverOrAStoreTheButtonsDoNoHarm) {
  // With neither lent, every button does nothing and shows no message, and a read shows 0.
  globals.Objects().LendDriver(nullptr);
  globals.Objects().LendRecordStore(nullptr);
  SysOption->UseNativeDoorlockDb = true;
  SysOption->SaveDoorlockRecord = true;
  Child<QCheckBox>(form, "IsCopyCheckBox").setChecked(true);
  for (const char* button :
       {"OpenPortBtn", "beepBtn", "ClosePortBtn", "WriteCardBtn", "ReadCardBtn", "EraseCardBtn"}) {
    Press(button);
  }
  EXPECT_EQ(Edit("CardNoTxt").text(), QStringLiteral("0"));
  EXPECT_TRUE(messages.Messages().empty());

  globals.Objects().LendDriver(&driver);
  Press("WriteCardBtn");  // the store is unset: the card is still written
  EXPECT_EQ(driver.issues.size(), 1u);
}

}  // namespace
