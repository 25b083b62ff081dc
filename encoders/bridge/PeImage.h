#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What a file in the DLL folder is, from its PE headers and export tables: whether it is
// a 32-bit x86 Windows DLL, and which functions it exports by name. The self-check tells
// from this, without Wine, why the host could not load a DLL or find a function.
// Damaged and hostile files get an answer too: every offset, count and length is
// checked against the file before it is used, and nothing is thrown.
namespace bridge {

enum class TPeKind {
  Unreadable,    // the file could not be read (Detail: the system's reason)
  TooLarge,      // larger than kMaxPeFileSize: not read at all
  NotWindows,    // no Windows program of any kind
  OtherMachine,  // a Windows program for another machine than the i386 (Machine)
  NotDll,        // an i386 Windows program, but no DLL
  Damaged,       // cut short, or its headers or export tables are broken
  Dll,           // an i386 DLL: Exports holds its names
};

struct TPeImage {
  TPeKind Kind = TPeKind::Unreadable;
  std::uint16_t Machine = 0;  // the COFF header's, once it was read
  std::string Detail;         // what is wrong, in plain words; empty for a Dll
  // The names it exports, forwarded ones included (GetProcAddress follows them); the
  // functions it exports by ordinal alone have none.
  std::vector<std::string> Exports;
};

inline constexpr std::uint16_t kMachineI386 = 0x14C;
// Far above any encoder DLL (those built here are about 1 MiB): a larger file is something
// else, and reading it whole would only cost memory.
inline constexpr std::uint64_t kMaxPeFileSize = 64 * 1024 * 1024;

// Reads the file at `path` and tells what it is.
TPeImage ReadPeImage(const std::string& path);

// The same for a whole file's bytes.
TPeImage ParsePeImage(std::span<const std::uint8_t> file);

// "i386", "x86-64", "ARM64", ..., or "machine 0x1234" for one without a name here.
std::string MachineName(std::uint16_t machine);

// The name under which `dll` exports the function `name` that takes `slots` 32-bit
// argument slots, tried in the host's order: `name`, `name@N`, `_name@N` with N = 4 ×
// slots (the stdcall decorations). Nothing when it exports none of them or is no Dll.
std::optional<std::string> FindExport(const TPeImage& dll, std::string_view name,
                                      std::size_t slots);

}  // namespace bridge
