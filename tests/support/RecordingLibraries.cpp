/*
 * Recording versions of the IC32, RFL32 and Project2 function tables a driver is given. Each
 * function appends a TLibraryCall to the global Recorder with its scalar arguments, copies of its
 * buffers and whether the driver lock was held at that moment, then returns the result a test
 * stored in Recorder. A test resets Recorder, hands a driver the tables from RecordingIC32,
 * RecordingRFL32 or RecordingProject2, runs it, and then reads Calls directly or through Functions
 * and Only.
 */
#include "tests/support/RecordingLibraries.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <stdexcept>

#include "encoders/BaseDoorlockUnit.h"

namespace testing_support {

// Every recording function appends to this one object, so Calls keeps growing until a test resets
// it.
TLibraryRecorder Recorder;

namespace {

// The whole fixed-size buffer is copied, zero bytes and padding included, so a test can compare
// every byte; a null buffer is recorded as the text "<null>".
std::string Bytes(const char* buffer, std::size_t size) {
  return buffer == nullptr ? std::string("<null>") : std::string(buffer, size);
}

// The text up to and with its zero byte.
std::string Terminated(const char* text) {
  // Keeping the terminator lets a test see where the text ended: "101" is recorded as four bytes.
  return text == nullptr ? std::string("<null>") : std::string(text, std::strlen(text) + 1);
}

void Record(std::string function, std::vector<std::int64_t> args,
            std::vector<std::string> buffers = {}) {
  // DriverLockHeld is asked while the library call is still running, so the record shows whether
  // the driver held its lock around this very call.
  Recorder.Calls.push_back(
      {std::move(function), std::move(args), std::move(buffers), DriverLockHeld()});
}

std::int32_t ENCODER_CALL IC32OpenPort(std::int32_t PortNo) {
  Record("IC32.OpenPort", {PortNo});
  return Recorder.OpenPortResult;
}

std::int32_t ENCODER_CALL IC32ClosePort(std::int32_t Handle) {
  Record("IC32.ClosePort", {Handle});
  return Recorder.ClosePortResult;
}

std::int16_t ENCODER_CALL IC32GuestCard(std::int32_t Handle, std::int32_t CardNo, char* HotelCode,
                                        char* EndTime, char* Room) {
  Record("IC32.GuestCard", {Handle, CardNo},
         {Bytes(HotelCode, IC32::HotelCodeSize), Bytes(EndTime, IC32::EndTimeSize),
          Bytes(Room, IC32::RoomSize)});
  return Recorder.GuestCardResult;
}

std::int32_t ENCODER_CALL IC32ReturnCardNo(std::int32_t Handle) {
  Record("IC32.ReturnCardNo", {Handle});
  return Recorder.ReturnCardNoResult;
}

std::int16_t ENCODER_CALL IC32CardClear(std::int32_t Handle) {
  Record("IC32.CardClear", {Handle});
  return Recorder.CardClearResult;
}

std::int32_t ENCODER_CALL RFL32OpenPort() {
  Record("RFL32.OpenPort", {});
  return Recorder.RFOpenPortResult;
}

std::int32_t ENCODER_CALL RFL32Buzzer() {
  Record("RFL32.Buzzer", {});
  return Recorder.BuzzerResult;
}

std::int16_t ENCODER_CALL RFL32RoomCard(std::int32_t HotelId, std::int32_t CardSlot,
                                        std::int32_t Arg3, std::int32_t Arg4, std::int32_t Arg5,
                                        char* StartTime, char* EndTime, char* RoomCode,
                                        std::uint8_t RoomByte, std::uint8_t Arg10,
                                        std::uint8_t Arg11, char* Buffer) {
  // The unsigned byte arguments are widened into the same 64-bit list as the others. RoomCode has
  // no size constant here, so it is copied up to its zero byte; the other three buffers are copied
  // at their declared sizes.
  Record("RFL32.RoomCard", {HotelId, CardSlot, Arg3, Arg4, Arg5, RoomByte, Arg10, Arg11},
         {Bytes(StartTime, RFL32::TimeTextSize), Bytes(EndTime, RFL32::TimeTextSize),
          Terminated(RoomCode), Bytes(Buffer, RFL32::RoomCardBufferSize)});
  return Recorder.RoomCardResult;
}

std::int16_t ENCODER_CALL RFL32LogoutCard(std::int32_t HotelId, std::int32_t Arg2, char* Buffer) {
  Record("RFL32.LogoutCard", {HotelId, Arg2}, {Bytes(Buffer, RFL32::LogoutCardBufferSize)});
  return Recorder.LogoutCardResult;
}

std::int32_t ENCODER_CALL Project2ReadCardData(char* CardData) {
  // The buffer is recorded before it is filled, so Buffers shows what the driver passed in, not
  // what it got back.
  Record("Project2.ReadCardData", {}, {Bytes(CardData, Project2::CardDataSize)});
  // At most CardDataSize bytes are copied, with no zero byte added; a shorter CardData leaves the
  // rest of the buffer as the driver had it.
  const std::size_t size = std::min(Recorder.CardData.size(), Project2::CardDataSize);
  std::memcpy(CardData, Recorder.CardData.data(), size);
  return Recorder.ReadCardDataResult;
}

}  // namespace

bool DriverLockHeld() {
  // The try runs on a new thread, and get() waits for its answer. The unique_lock releases the
  // mutex before that thread ends, so asking leaves the lock as it was. The try fails while any
  // thread holds the lock, the caller's own thread included.
  return !std::async(std::launch::async, [] {
            std::unique_lock lock(DoorlockMutex(), std::try_to_lock);
            return lock.owns_lock();
          }).get();
}

std::vector<std::string> TLibraryRecorder::Functions() const {
  std::vector<std::string> names;
  for (const TLibraryCall& call : Calls)
    names.push_back(call.Function);
  return names;
}

const TLibraryCall& TLibraryRecorder::Only(const std::string& function) const {
  const TLibraryCall* found = nullptr;
  for (const TLibraryCall& call : Calls) {
    if (call.Function != function)
      continue;
    if (found != nullptr)
      throw std::logic_error(function + " was called more than once");
    found = &call;
  }
  if (found == nullptr)
    throw std::logic_error(function + " was not called");
  return *found;
}

// The functions are listed in the order the table type takes them.
TIC32Functions RecordingIC32() {
  return {IC32OpenPort, IC32ClosePort, IC32GuestCard, IC32ReturnCardNo, IC32CardClear};
}

TRFL32Functions RecordingRFL32() {
  return {RFL32OpenPort, RFL32Buzzer, RFL32RoomCard, RFL32LogoutCard};
}

TProject2Functions RecordingProject2() {
  return {Project2ReadCardData};
}

}  // namespace testing_support
