#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "encoders/IC32.h"
#include "encoders/RFL32V9.h"

// The maker's functions as the bridge carries them: each argument fills one 32-bit
// slot, which holds a value or points to a buffer. The bridge libraries, the recording
// DLLs and the tests all take the slot layouts from here. Compiled for Linux and for
// 32-bit Windows, so it uses nothing but the standard library.
namespace bridge {

enum class TSlotKind : std::uint8_t {
  Value,   // a number, in the whole slot
  Buffer,  // a pointer to `Size` bytes, which travel both ways
  Text,    // a pointer to a zero-terminated text, which travels with its zero byte
};

struct TSlotLayout {
  TSlotKind Kind = TSlotKind::Value;
  std::uint16_t Size = 0;
};

// The widest function, RoomCard, takes twelve.
inline constexpr std::size_t kMaxFunctionSlots = 12;

struct TFunctionLayout {
  std::string_view Library;  // "IC32", "RFL32", "Project2"
  std::string_view Name;     // the export's plain name
  std::size_t Count = 0;     // slots
  TSlotLayout Slots[kMaxFunctionSlots] = {};
  // Closing a port that no host opened needs no host: such a call starts none.
  bool ClosesPort = false;
};

namespace layout {

inline constexpr TSlotLayout V{};
inline constexpr TSlotLayout T{TSlotKind::Text, 0};
constexpr TSlotLayout B(std::size_t size) {
  return {TSlotKind::Buffer, static_cast<std::uint16_t>(size)};
}

}  // namespace layout

namespace functions {

using namespace layout;

inline constexpr TFunctionLayout kIcOpenPort{"IC32", "OpenPort", 1, {V}};
inline constexpr TFunctionLayout kIcClosePort{"IC32", "ClosePort", 1, {V}, true};
inline constexpr TFunctionLayout kGuestCard{
    "IC32",
    "GuestCard",
    5,
    {V, V, B(IC32::HotelCodeSize), B(IC32::EndTimeSize), B(IC32::RoomSize)}};
inline constexpr TFunctionLayout kReturnCardNo{"IC32", "ReturnCardNo", 1, {V}};
inline constexpr TFunctionLayout kCardClear{"IC32", "CardClear", 1, {V}};

inline constexpr TFunctionLayout kRfOpenPort{"RFL32", "OpenPort", 0, {}};
inline constexpr TFunctionLayout kBuzzer{"RFL32", "Buzzer", 0, {}};
inline constexpr TFunctionLayout kRoomCard{
    "RFL32",
    "RoomCard",
    12,
    {V, V, V, V, V, B(RFL32::TimeTextSize), B(RFL32::TimeTextSize), T, V, V, V,
     B(RFL32::RoomCardBufferSize)}};
inline constexpr TFunctionLayout kLogoutCard{
    "RFL32", "LogoutCard", 3, {V, V, B(RFL32::LogoutCardBufferSize)}};

inline constexpr TFunctionLayout kReadCardData{
    "Project2", "ReadCardData", 1, {B(Project2::CardDataSize)}};

inline constexpr const TFunctionLayout* kAll[] = {
    &kIcOpenPort, &kIcClosePort, &kGuestCard, &kReturnCardNo, &kCardClear,
    &kRfOpenPort, &kBuzzer,      &kRoomCard,  &kLogoutCard,   &kReadCardData,
};

}  // namespace functions

// The stdcall decoration of an export taking `slots` arguments: "name@N", N its bytes.
inline std::string DecoratedName(std::string_view name, std::size_t slots) {
  return std::string(name) + "@" + std::to_string(4 * slots);
}

// The names the export may have, in the order they are looked for: plain, decorated,
// and decorated with the compiler's underscore.
inline std::array<std::string, 3> ExportNames(std::string_view name, std::size_t slots) {
  const std::string decorated = DecoratedName(name, slots);
  return {std::string(name), decorated, "_" + decorated};
}

// The bytes that travel for a buffer or text slot pointing to `data`: a text with its
// zero byte (none for a null text), a buffer its whole size.
inline std::size_t SlotBytes(const TSlotLayout& slot, const char* data) {
  if (slot.Kind == TSlotKind::Text)
    return data != nullptr ? std::strlen(data) + 1 : 0;
  return slot.Size;
}

// The layout of `library`.`name`; null for a function the drivers do not call.
constexpr const TFunctionLayout* FindFunction(std::string_view library, std::string_view name) {
  for (const TFunctionLayout* function : functions::kAll) {
    if (function->Library == library && function->Name == name)
      return function;
  }
  return nullptr;
}

}  // namespace bridge
