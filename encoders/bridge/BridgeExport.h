#pragma once

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "encoders/EncoderCall.h"
#include "encoders/bridge/BridgeFunctions.h"
#include "encoders/bridge/EncoderBridge.h"

// The bridge libraries export only the maker's functions.
#define BRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

namespace bridge {

// An argument's 32-bit slot: signed values keep their bits, bytes are widened with
// zeros as the Windows calling convention leaves them.
inline std::uint32_t Slot(std::int32_t value) {
  return static_cast<std::uint32_t>(value);
}
inline std::uint32_t Slot(std::uint8_t value) {
  return value;
}

constexpr std::size_t BufferCount(const TFunctionLayout& function) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < function.Count; ++i)
    count += function.Slots[i].Kind != TSlotKind::Value ? 1 : 0;
  return count;
}

template <const TFunctionLayout& F, std::size_t I, typename TArg>
void Put(TArg arg, std::uint32_t* slots, TArgBuffer* buffers, std::size_t& buffer) {
  constexpr TSlotLayout kSlot = F.Slots[I];
  if constexpr (std::is_pointer_v<TArg>) {
    static_assert(kSlot.Kind != TSlotKind::Value, "a pointer where the layout has a value");
    buffers[buffer++] = {static_cast<std::uint8_t>(I), arg, SlotBytes(kSlot, arg)};
  } else {
    static_assert(kSlot.Kind == TSlotKind::Value, "a value where the layout has a buffer");
    slots[I] = Slot(arg);
  }
}

template <const TFunctionLayout& F, typename TResult, typename... TArgs, std::size_t... I>
TResult CallWith(TResult failure, std::index_sequence<I...>, TArgs... args) {
  std::array<std::uint32_t, F.Count> slots{};
  std::array<TArgBuffer, BufferCount(F)> buffers{};
  [[maybe_unused]] std::size_t buffer = 0;  // none for a function without buffers
  (Put<F, I>(args, slots.data(), buffers.data(), buffer), ...);
  return static_cast<TResult>(Forward(F, slots, buffers, static_cast<std::uint32_t>(failure)));
}

// Forwards the call of function F with its arguments; `failure` when it could not be made.
template <const TFunctionLayout& F, typename TResult, typename... TArgs>
TResult Call(TResult failure, TArgs... args) {
  static_assert(sizeof...(TArgs) == F.Count, "the layout has another number of slots");
  return CallWith<F>(failure, std::index_sequence_for<TArgs...>(), args...);
}

}  // namespace bridge
