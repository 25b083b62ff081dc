// The RF-V9 writing library, forwarded to the maker's RFL32.dll.
#include <type_traits>

#include "encoders/RFL32V9.h"
#include "encoders/bridge/BridgeExport.h"

using bridge::Call;
using bridge::kCallFailed;
using namespace bridge::functions;

namespace {

// The failure value of the 16-bit functions. kCallFailed, -99, fits in std::int16_t, so RoomCard
// and LogoutCard report the same -99 as the 32-bit functions.
constexpr std::int16_t kWriteFailed = kCallFailed;

}  // namespace

BRIDGE_EXPORT std::int32_t ENCODER_CALL OpenPort() {
  return Call<kRfOpenPort>(kCallFailed);
}

BRIDGE_EXPORT std::int32_t ENCODER_CALL Buzzer() {
  return Call<kBuzzer>(kCallFailed);
}

BRIDGE_EXPORT std::int16_t ENCODER_CALL RoomCard(std::int32_t HotelId, std::int32_t CardSlot,
                                                 std::int32_t Arg3, std::int32_t Arg4,
                                                 std::int32_t Arg5, char* StartTime, char* EndTime,
                                                 char* RoomCode, std::uint8_t RoomByte,
                                                 std::uint8_t Arg10, std::uint8_t Arg11,
                                                 char* Buffer) {
  // kWriteFailed goes first as the failure value, and the twelve arguments follow in the DLL's own
  // order.
  return Call<kRoomCard>(kWriteFailed, HotelId, CardSlot, Arg3, Arg4, Arg5, StartTime, EndTime,
                         RoomCode, RoomByte, Arg10, Arg11, Buffer);
}

BRIDGE_EXPORT std::int16_t ENCODER_CALL LogoutCard(std::int32_t HotelId, std::int32_t Arg2,
                                                   char* Buffer) {
  return Call<kLogoutCard>(kWriteFailed, HotelId, Arg2, Buffer);
}

// Each export must have exactly the type that the RFL32 header gives the maker's function. A
// changed parameter or return type then stops the build, instead of shifting arguments at run
// time.
static_assert(std::is_same_v<decltype(&OpenPort), RFL32::TOpenPort>);
static_assert(std::is_same_v<decltype(&Buzzer), RFL32::TBuzzer>);
static_assert(std::is_same_v<decltype(&RoomCard), RFL32::TRoomCard>);
static_assert(std::is_same_v<decltype(&LogoutCard), RFL32::TLogoutCard>);
