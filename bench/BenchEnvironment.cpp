/*
 * Builds the benchmark's hotel: an encoder driver that succeeds at once, a scratch program folder
 * whose Option.ini turns on the room table and the issue records, and helpers that fill a
 * Client.mdb and write framed requests. FillDatabase and the request builders both get their rooms
 * from RoomOf, so rooms named in requests match rows in the filled database. Each request is UTF-8
 * XML followed by one 0x00 byte, the byte the load generator reads up to.
 */
#include "bench/BenchEnvironment.h"

#include <cstdio>
#include <string_view>

#include "encoders/CardNumber.h"
#include "host/LogFileUnit.h"
#include "host/OptionUnit.h"
#include "platform/DateTime.h"
#include "platform/TextCodec.h"
#include "records/SqliteDatabase.h"

namespace bench {

// All room, guest and date arguments are ignored. Each call takes the next number from NextCardNo
// and logs it, so every issued card still steps the counter and adds one log line.
bool TInstantDoorlock::IssueCard(const std::string&, const std::string&, const std::string&,
                                 const std::string&, const std::string&, plat::TDateTime,
                                 plat::TDateTime, plat::TDateTime, plat::TDateTime, bool,
                                 std::int64_t& CardNo) {
  CardNo = NextCardNo();
  WriteLog("Card written: " + std::to_string(CardNo));
  return true;
}

// No card is read: the card number reported is the counter held in the loaded options.
bool TInstantDoorlock::ReadCard(std::int64_t& CardNo) {
  CardNo = Option->Values().CurrentCardNo;
  WriteLog("Card read: " + std::to_string(CardNo));
  return true;
}

namespace {

// Port 0: the server takes any free port, so the benchmark never clashes with a
// running interface.
constexpr const char* kHotelOptions =
    "[DoorlockOption]\n"
    "DoorlockType=IC\n"
    "PortName=COM1\n"
    "HotelId=KPVZ4729\n"
    "CurrentCardNo=1\n"
    "DelayMinutes=10\n"
    "DelayMinutes2=30\n"
    "UseNativeDoorlockDb=1\n"
    "SaveDoorlockRecord=1\n"
    "[SysOption]\n"
    "Password=qelvim\n"
    "DoorlockPortNo=0\n";

// Gives "R" and seven zero-padded digits, so 5 gives "R0000005" and 100003 gives "R0100003". Any
// int fits the 16-byte buffer.
std::string RegisterIdOf(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "R%07d", number);
  return text;
}

// Built once and shared. FillDatabase converts it to GBK for the database, and IssueCardRequest
// sends it unchanged in UTF-8.
const std::string& GuestNameUtf8() {
  static const std::string name = "张伟";
  return name;
}

// The scratch program gets the hotel's Option.ini and an empty client database.
testing_support::ScratchSetup HotelSetup() {
  testing_support::ScratchSetup setup;
  setup.OptionIni = kHotelOptions;
  setup.ClientDatabase = true;
  setup.Name = "doorlock-bench";
  return setup;
}

}  // namespace

TBenchEnvironment::TBenchEnvironment() : program_(HotelSetup()) {
  // doorlock_ is declared before program_, so it is built before the program objects borrow it and
  // destroyed after they are gone.
  program_.Objects().LendDriver(&doorlock_);
}

void FillDatabase(const std::string& path, int rooms, int records) {
  TSqliteDatabase db(path, TSqliteOpen::ReadWrite);
  const std::string guest = plat::Utf8ToGbk(GuestNameUtf8());
  const plat::TDateTime now = plat::Now();
  // One explicit transaction around every insert, so a million rows cost one commit instead of one
  // commit per row.
  db.Execute("begin");
  {
    // Every room gets a last check-in one day before now.
    TSqliteStatement room(db, "insert into T_Room(RoomNo, LastCheckInTime) values(:RoomNo, :Time)");
    for (int i = 0; i < rooms; ++i)
      room.BindText(":RoomNo", RoomOf(i).Code()).BindReal(":Time", now - 1).Execute();
    TSqliteStatement record(
        db,
        "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
        "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime) "
        "values(:RegisterId, :CardNo, :RoomNo, 1, :LastCheckInTime, :CheckInTime, "
        ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");
    // Record i goes to room i modulo the hotel's size, and every fourth record is a copy. With
    // 1,000,000 records, each of the 10,000 rooms gets 100 rows.
    for (int i = 0; i < records; ++i) {
      // Spread over about three years of stays.
      const double issued = now - 1000.0 + 1000.0 * i / records;
      // The issue time steps evenly from now - 1000 towards now. With 1,000 records, record 500 is
      // issued at now - 500. Each stay checks out a day and a half after it was issued.
      record.BindText(":RegisterId", RegisterIdOf(i))
          .BindText(":CardNo", std::to_string(i % kCardNoModulus + 1))
          .BindText(":RoomNo", RoomOf(i % kHotelRooms).Code())
          .BindReal(":LastCheckInTime", issued)
          .BindReal(":CheckInTime", issued)
          .BindReal(":CheckOutTime", issued + 1.5)
          .BindInteger(":IsCopy", i % 4 == 0 ? 1 : 0)
          .BindText(":GuestName", guest)
          .BindReal(":OpratingTime", issued)
          .Execute();
    }
  }
  // The commit runs after the block has destroyed both statements, so no statement is still open
  // when the transaction ends.
  db.Execute("commit");
}

std::unique_ptr<TDoorlockRecordManager> OpenStore(const std::string& path) {
  auto store = std::make_unique<TDoorlockRecordManager>();
  store->DatabasePath = path;
  store->Open();
  return store;
}

// Index 2345 gives building 2345/2000+1 = 2, floor 23%20+1 = 4 and room 46. That yields the fields
// "2", "04" and "0446", and the code "2040446". Index 0 gives "1010101".
TRoom RoomOf(int index) {
  const int building = index / 2000 + 1;
  const int floor = index / 100 % 20 + 1;
  const int number = index % 100 + 1;
  char floorText[8];
  char numberText[8];
  std::snprintf(floorText, sizeof floorText, "%02d", floor);
  std::snprintf(numberText, sizeof numberText, "%02d%02d", floor, number);
  return TRoom{std::to_string(building), floorText, numberText};
}

// The '\0' is appended as a separate char because a string built from the literal alone would stop
// before it.
std::string ReadCardRequest() {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><DoorRequest type="ReadCard"/>)") +
         '\0';
}

std::string IssueCardRequest(int index, bool isCopy) {
  const plat::TDateTime today = plat::Now();
  const TRoom room = RoomOf(index);
  // Writes <name>value</name> with the value as it stands, with no escaping.
  const auto field = [](std::string_view name, std::string_view value) {
    std::string element;
    element.append("<").append(name).append(">").append(value);
    element.append("</").append(name).append(">");
    return element;
  };
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><DoorRequest type="IssueCard">)";
  xml += field("RequestID", std::to_string(index));
  xml += field("RegisterId", RegisterIdOf(100000 + index));
  xml += field("RoomBuildingCode", room.Building);
  xml += field("RoomFloorCode", room.Floor);
  xml += field("RoomNo", room.Number);
  xml += field("GuestName", GuestNameUtf8());
  xml += field("CheckInDate", plat::FormatDateTime("yyyy-mm-dd", today));
  xml += field("CheckInTime", "14:00:00");
  xml += field("CheckOutDate", plat::FormatDateTime("yyyy-mm-dd", today + 1));
  xml += field("CheckOutTime", "12:00:00");
  xml += field("IsCopy", isCopy ? "1" : "0");
  xml += "</DoorRequest>";
  // The 0x00 byte ends the frame. The server and ReadResponse both treat it as the end of one
  // message.
  xml.push_back('\0');
  return xml;
}

// With stride 37, request i names room 37·i modulo 10,000: rooms 0, 37, 74, 111, and so on.
// Request 3 (room 111) and every fourth request after it is a copy.
std::vector<std::string> IssueCardRequests(int count, int stride) {
  std::vector<std::string> requests;
  requests.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    requests.push_back(IssueCardRequest(i * stride % kHotelRooms, i % 4 == 3));
  return requests;
}

}  // namespace bench
