// The IC encoder library, forwarded to the maker's IC32.dll.
#include <type_traits>

#include "encoders/IC32.h"
#include "encoders/bridge/BridgeExport.h"

using bridge::Call;
using bridge::kCallFailed;
using namespace bridge::functions;

namespace {

// The failures the IC driver knows: no port handle, no card number read.
constexpr std::int32_t kNoHandle = 0;
// These are the results each export returns when the call cannot be forwarded. ClosePort,
// GuestCard and CardClear use kCallFailed, narrowed to 16 bits for the functions that return a
// short.
constexpr std::int32_t kNoCardNo = 0;

}  // namespace

// Call's static_assert stops the build when the number of arguments differs from the slot count in
// the layout.
BRIDGE_EXPORT std::int32_t ENCODER_CALL OpenPort(std::int32_t PortNo) {
  return Call<kIcOpenPort>(kNoHandle, PortNo);
}

BRIDGE_EXPORT std::int32_t ENCODER_CALL ClosePort(std::int32_t Handle) {
  return Call<kIcClosePort>(kCallFailed, Handle);
}

BRIDGE_EXPORT std::int16_t ENCODER_CALL GuestCard(std::int32_t Handle, std::int32_t CardNo,
                                                  char* HotelCode, char* EndTime, char* Room) {
  return Call<kGuestCard>(static_cast<std::int16_t>(kCallFailed), Handle, CardNo, HotelCode,
                          EndTime, Room);
}

BRIDGE_EXPORT std::int32_t ENCODER_CALL ReturnCardNo(std::int32_t Handle) {
  return Call<kReturnCardNo>(kNoCardNo, Handle);
}

BRIDGE_EXPORT std::int16_t ENCODER_CALL CardClear(std::int32_t Handle) {
  return Call<kCardClear>(static_cast<std::int16_t>(kCallFailed), Handle);
}

// The build stops if any export's signature differs from the function pointer type the drivers use
// for it.
static_assert(std::is_same_v<decltype(&OpenPort), IC32::TOpenPort>);
static_assert(std::is_same_v<decltype(&ClosePort), IC32::TClosePort>);
static_assert(std::is_same_v<decltype(&GuestCard), IC32::TGuestCard>);
static_assert(std::is_same_v<decltype(&ReturnCardNo), IC32::TReturnCardNo>);
static_assert(std::is_same_v<decltype(&CardClear), IC32::TCardClear>);
