// A stand-in for one of the maker's DLLs that writes down every call it receives: the
// function, each 32-bit argument slot as it arrived, and the bytes of every buffer
// at the call. Tests compare these lines with what the drivers passed on the Linux
// side. Built once per library (RECORD_IC32, RECORD_RFL32, RECORD_PROJECT2).
//
// Each call appends one line to record.txt beside the DLL:
//   <Library>.<Function> <slot> <slot> ... [| <hex bytes> | <hex bytes> ...]
// A pointer slot shows as "*" (or "null"); its bytes follow in argument order.
// When sleep-ms.txt lies beside the DLL, every call first sleeps that many
// milliseconds, so that tests can make a call outlast the bridge's limit; it writes
// sleeping.txt first, so that a test knows the call is under way. When com-port.txt
// lies beside IC32.dll, OpenPort(N) opens COM<N+1> and keeps it open until ClosePort,
// as the maker's DLL keeps its port.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>

#include "encoders/bridge/BridgeFunctions.h"

#define RECORD_EXPORT extern "C" __declspec(dllexport)

using namespace bridge::functions;

namespace {

HMODULE self = nullptr;

// Wide, so that a folder whose name the ANSI code page cannot spell works too.
std::filesystem::path Folder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(self, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
}

[[maybe_unused]] std::string Hex(const char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

void Pause() {
  std::ifstream in(Folder() / "sleep-ms.txt");
  DWORD ms = 0;
  if (in >> ms) {
    std::ofstream(Folder() / "sleeping.txt") << GetCurrentProcessId() << "\n";
    Sleep(ms);
  }
}

// Writes down a call of F with its slots as they arrived.
template <const bridge::TFunctionLayout& F, typename... TArgs>
void Record(TArgs... args) {
  static_assert(sizeof...(TArgs) == F.Count, "the layout has another number of slots");
  Pause();
  std::string line = std::string(F.Library) + "." + std::string(F.Name);
  std::string buffers;
  std::size_t index = 0;
  [[maybe_unused]] const auto put = [&](auto arg) {
    const bridge::TSlotLayout slot = F.Slots[index++];
    if constexpr (std::is_pointer_v<decltype(arg)>) {
      if (arg == nullptr) {
        line += " null";
        return;
      }
      line += " *";
      buffers += " | " + Hex(arg, bridge::SlotBytes(slot, arg));
    } else {
      char text[16];
      std::snprintf(text, sizeof text, " %08lX", static_cast<unsigned long>(arg));
      line += text;
    }
  };
  (put(args), ...);
  std::ofstream out(Folder() / "record.txt", std::ios::app | std::ios::binary);
  out << line << buffers << "\n";
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH)
    self = instance;
  return TRUE;
}

// Every argument is taken as its whole 32-bit slot, so that the record shows what the
// upper bytes of a byte argument carried too.
#if defined(RECORD_IC32)

HANDLE port = INVALID_HANDLE_VALUE;

RECORD_EXPORT std::int32_t __stdcall OpenPort(std::uint32_t PortNo) {
  Record<kIcOpenPort>(PortNo);
  if (std::ifstream(Folder() / "com-port.txt")) {
    const std::string name = "\\\\.\\COM" + std::to_string(PortNo + 1);
    port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    if (port == INVALID_HANDLE_VALUE)
      return 0;
  }
  return 7;
}

RECORD_EXPORT std::int32_t __stdcall ClosePort(std::uint32_t Handle) {
  Record<kIcClosePort>(Handle);
  if (port != INVALID_HANDLE_VALUE)
    CloseHandle(port);
  port = INVALID_HANDLE_VALUE;
  return 0;
}

#if !defined(RECORD_WITHOUT_GUESTCARD)
RECORD_EXPORT std::int16_t __stdcall GuestCard(std::uint32_t Handle, std::uint32_t CardNo,
                                               char* HotelCode, char* EndTime, char* Room) {
  Record<kGuestCard>(Handle, CardNo, HotelCode, EndTime, Room);
  return 0;
}
#endif

RECORD_EXPORT std::int32_t __stdcall ReturnCardNo(std::uint32_t Handle) {
  Record<kReturnCardNo>(Handle);
  return 1234;
}

RECORD_EXPORT std::int16_t __stdcall CardClear(std::uint32_t Handle) {
  Record<kCardClear>(Handle);
  return 0;
}

#elif defined(RECORD_RFL32)

RECORD_EXPORT std::int32_t __stdcall OpenPort() {
  Record<kRfOpenPort>();
  return 0;
}

RECORD_EXPORT std::int32_t __stdcall Buzzer() {
  Record<kBuzzer>();
  return 0;
}

RECORD_EXPORT std::int16_t __stdcall RoomCard(std::uint32_t HotelId, std::uint32_t CardSlot,
                                              std::uint32_t Arg3, std::uint32_t Arg4,
                                              std::uint32_t Arg5, char* StartTime, char* EndTime,
                                              char* RoomCode, std::uint32_t RoomByte,
                                              std::uint32_t Arg10, std::uint32_t Arg11,
                                              char* Buffer) {
  Record<kRoomCard>(HotelId, CardSlot, Arg3, Arg4, Arg5, StartTime, EndTime, RoomCode, RoomByte,
                    Arg10, Arg11, Buffer);
  return 0;
}

RECORD_EXPORT std::int16_t __stdcall LogoutCard(std::uint32_t HotelId, std::uint32_t Arg2,
                                                char* Buffer) {
  Record<kLogoutCard>(HotelId, Arg2, Buffer);
  return 0;
}

#elif defined(RECORD_PROJECT2)

RECORD_EXPORT std::int32_t __stdcall ReadCardData(char* CardData) {
  Record<kReadCardData>(CardData);
  if (CardData != nullptr)
    std::strcpy(CardData, "SIMV9G0000002A|recorded");
  return 1;
}

#else
#error "Say which library to record: RECORD_IC32, RECORD_RFL32 or RECORD_PROJECT2"
#endif
