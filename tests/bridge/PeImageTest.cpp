// The self-check's reader of Windows files, on the DLLs the build makes with MinGW: it
// finds every function the drivers call under the name the host would, tells the other
// kinds of file apart, and answers "damaged" for a DLL that is cut short or broken,
// without reading outside the file.
#include "encoders/bridge/PeImage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "encoders/bridge/BridgeFunctions.h"
#include "tests/bridge/BridgeFolder.h"
#include "tests/support/TempDir.h"

using namespace bridge;
using namespace testing_support;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes Load(const std::string& path) {
  const std::string content = ReadFile(path);
  return Bytes(content.begin(), content.end());
}

void Save(const std::string& path, const Bytes& bytes) {
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Reads four bytes little-endian: bytes 78 56 34 12 give 0x12345678. Only the top byte is widened
// to 32 bits before its shift, because a byte of 0x80 or more promoted to int and shifted by 24
// would overflow int.
std::uint32_t Get32(const Bytes& bytes, std::size_t at) {
  return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
         static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

// Little-endian, low byte first. at() throws rather than writing past the end, so a case that
// patches beyond the copy fails loudly.
void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = static_cast<std::uint8_t>(value);
  bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

// Two halves, low half first: Put32 of 0x454E writes 4E 45 00 00.
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  Put16(bytes, at, static_cast<std::uint16_t>(value));
  Put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// The stdcall decoration counts four bytes per argument slot, so a five-slot function such as
// GuestCard gives "GuestCard@20".
std::string Decorated(const TFunctionLayout& function) {
  return std::string(function.Name) + "@" + std::to_string(4 * function.Count);
}

// The names `library` exports as built: its functions of the drivers' table, decorated
// or not.
Names Expected(std::string_view library, bool decorated, std::string_view without = "") {
  Names names;
  // The drivers' table in its own order; `without` leaves out the one function a partial build
  // lacks.
  for (const TFunctionLayout* function : functions::kAll) {
    if (function->Library == library && function->Name != without)
      names.push_back(decorated ? Decorated(*function) : std::string(function->Name));
  }
  // Sorted, so the comparison with Sorted(dll.Exports) does not depend on the order of the export
  // name table.
  std::sort(names.begin(), names.end());
  return names;
}

// Takes its argument by value, so the caller's list keeps its order.
Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Where the headers and the export tables of the recording IC32.dll lie, for the tests
// to damage them. MinGW's linker puts the export directory at the start of .edata.
struct TLayout {
  // All offsets zero: the fixture holds one before SetUp reads the DLL, and a zero Edata or Text
  // is what SetUp takes for a missing section.
  TLayout() = default;
  explicit TLayout(const Bytes& dll) {
    // The offset at 0x3C points to the four-byte "PE\0\0" signature, and the COFF file header
    // follows it.
    Coff = Get32(dll, 0x3C) + 4;
    // The COFF file header is 20 bytes; the optional header begins right after it.
    Optional = Coff + 20;
    // The section table follows the optional header, whose size is the 16-bit field at COFF+16.
    SectionTable = Optional + (dll.at(Coff + 16) | dll.at(Coff + 17) << 8);
    // The section count is the 16-bit field at COFF+2.
    const std::size_t count = dll.at(Coff + 2) | dll.at(Coff + 3) << 8;
    for (std::size_t i = 0; i < count; ++i) {
      // Each section header is 40 bytes long.
      const std::size_t header = SectionTable + 40 * i;
      // Section names are eight bytes, padded with zeros and not always zero-terminated;
      // starts_with therefore matches ".edata\0\0".
      const std::string name(reinterpret_cast<const char*>(&dll.at(header)), 8);
      if (name.starts_with(".edata")) {
        Edata = header;
        // At +8 the section's size in memory, at +12 its RVA, at +20 the file offset of its raw
        // data.
        EdataSize = Get32(dll, header + 8);
        EdataAddress = Get32(dll, header + 12);
        // The raw data offset of .edata is also the export directory's offset, which SetUp checks.
        Exports = Get32(dll, header + 20);
      } else if (name.starts_with(".text")) {
        Text = header;
        TextAddress = Get32(dll, header + 12);
        TextOffset = Get32(dll, header + 20);
      }
    }
    // The export directory holds the RVAs of the name table at +32, the ordinal table at +36 and
    // the address table at +28; At turns each into a file offset.
    Names = At(Get32(dll, Exports + 32));
    Ordinals = At(Get32(dll, Exports + 36));
    Addresses = At(Get32(dll, Exports + 28));
  }

  // The file offset of an RVA in .edata.
  std::size_t At(std::uint32_t rva) const { return Exports + (rva - EdataAddress); }

  // File offset of the COFF file header, past the PE signature; Coff - 4 is the signature itself.
  std::size_t Coff = 0;
  std::size_t Optional = 0;
  std::size_t SectionTable = 0;
  std::size_t Edata = 0;  // its section header
  std::uint32_t EdataAddress = 0;
  std::uint32_t EdataSize = 0;
  // File offset of the export directory.
  std::size_t Exports = 0;  // the export directory
  // File offsets of the export name, ordinal and address tables, found through At.
  std::size_t Names = 0;
  std::size_t Ordinals = 0;
  std::size_t Addresses = 0;
  std::size_t Text = 0;  // its section header
  std::uint32_t TextAddress = 0;
  // File offset of .text's raw data; TextAddress is its RVA, so an RVA of TextAddress + k lies at
  // TextOffset + k.
  std::size_t TextOffset = 0;
};

// A named change applied to a copy of the recording DLL.
struct TMutation {
  const char* name;
  std::function<void(Bytes&, const TLayout&)> change;
};

class PeImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dll_ = Load(RecordingDlls("full") + "IC32.dll");
    ASSERT_FALSE(dll_.empty());
    layout_ = TLayout(dll_);
    ASSERT_NE(layout_.Edata, 0u) << "no .edata section";
    ASSERT_NE(layout_.Text, 0u) << "no .text section";
    // The export entry of the data directories is at optional header +96 in a 32-bit optional
    // header. Unless it equals the start of .edata, Exports and At would point elsewhere, and the
    // cases below would patch the wrong bytes.
    ASSERT_EQ(Get32(dll_, layout_.Optional + 96), layout_.EdataAddress)
        << "the export directory is not at the start of .edata";
  }

  // The recording IC32.dll, changed.
  Bytes Changed(const TMutation& mutation) const {
    // A fresh copy for each case, so every mutation starts from the DLL as built.
    Bytes bytes = dll_;
    mutation.change(bytes, layout_);
    return bytes;
  }

  // Each test gets its own temporary folder for the files it writes.
  TempDir dir_;
  Bytes dll_;
  TLayout layout_;
};

TEST(PeImage, FindsEveryFunctionTheDriversCallUnderTheNameTheHostWouldUse) {
  const struct {
    std::string folder;
    bool decorated;
  } builds[] = {
      {RecordingDlls("full"), true},         // __declspec(dllexport): OpenPort@4
      {BuiltBridgeDir() + "maker/", false},  // --kill-at: OpenPort
  };
  for (const auto& build : builds) {
    for (const char* library : {"IC32", "RFL32", "Project2"}) {
      SCOPED_TRACE(build.folder + library);
      // Each of the three libraries from each build, read from disk as the self-check reads it.
      const TPeImage dll = ReadPeImage(build.folder + library + ".dll");
      ASSERT_EQ(dll.Kind, TPeKind::Dll) << dll.Detail;
      EXPECT_EQ(dll.Machine, kMachineI386);
      // The export list holds exactly the drivers' functions of that library, no more and no
      // fewer.
      EXPECT_EQ(Sorted(dll.Exports), Expected(library, build.decorated));
      for (const TFunctionLayout* function : functions::kAll) {
        if (function->Library != library)
          continue;
        SCOPED_TRACE(function->Name);
        // A decorated build is found under F@N because its plain name is absent; a --kill-at build
        // under the plain name.
        EXPECT_EQ(FindExport(dll, function->Name, function->Count),
                  build.decorated ? Decorated(*function) : std::string(function->Name));
      }
    }
  }
}

TEST(PeImage, AnIc32WithoutGuestCardLacksOnlyThat) {
  // The partial build is the recording IC32.dll without GuestCard.
  const TPeImage dll = ReadPeImage(RecordingDlls("partial") + "IC32.dll");
  ASSERT_EQ(dll.Kind, TPeKind::Dll) << dll.Detail;
  EXPECT_EQ(Sorted(dll.Exports), Expected("IC32", true, "GuestCard"));
  for (const TFunctionLayout* function : functions::kAll) {
    if (function->Library != "IC32")
      continue;
    SCOPED_TRACE(function->Name);
    // Functions are compared by address in the table, so only the entry kGuestCard may be missing.
    EXPECT_EQ(FindExport(dll, function->Name, function->Count).has_value(),
              function != &functions::kGuestCard);
  }
}

// The host tries the plain name, then `F@N`, then `_F@N`, and takes the first it finds.
TEST(PeImage, ExportsAreFoundByThePlainOrTheStdcallName) {
  const struct {
    Names exports;
    std::size_t slots;
    std::optional<std::string> found;
  } cases[] = {
      {{"F"}, 2, "F"},
      {{"F@8"}, 2, "F@8"},
      {{"_F@8"}, 2, "_F@8"},
      {{"_F@8", "F@8", "F"}, 2, "F"},
      {{"_F@8", "F@8"}, 2, "F@8"},
      {{"F@0"}, 0, "F@0"},
      {{"F@48"}, 12, "F@48"},
      {{"F@12", "_F@4"}, 2, std::nullopt},  // for another number of slots
      {{"f", "F@", "FX", "F@8x", "__F@8"}, 2, std::nullopt},
      {{}, 2, std::nullopt},
  };
  // For example {"_F@8", "F@8", "F"} with two slots gives "F", the plain name being tried first;
  // {"F@12", "_F@4"} gives nothing, since only F@8 or _F@8 would match two slots.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.exports) + " with " + std::to_string(c.slots));
    // Only Kind and Exports are set, so FindExport is tried on names alone, with no file behind
    // them.
    TPeImage dll;
    dll.Kind = TPeKind::Dll;
    dll.Exports = c.exports;
    EXPECT_EQ(FindExport(dll, "F", c.slots), c.found);
  }
}

TEST_F(PeImageTest, TellsEachKindOfFileApart) {
  // The machine field opens the COFF header, so only the target machine differs from the i386 DLL.
  const auto changedCopy = [&](const char* name, std::uint16_t machine) {
    Bytes bytes = dll_;
    Put16(bytes, layout_.Coff, machine);
    Save(dir_.File(name), bytes);
    return dir_.File(name);
  };
  Bytes dosProgram = dll_;
  // The signature is overwritten with "NE" and two zero bytes, so no PE header follows the MZ
  // header.
  Put32(dosProgram, layout_.Coff - 4, 0x454E);  // "NE": a 16-bit program's header
  Save(dir_.File("dos.dll"), dosProgram);
  // The last 512 bytes are cut off, and the expected detail names .reloc, the section that then
  // runs past the end.
  Save(dir_.File("cut.dll"), Bytes(dll_.begin(), dll_.end() - 512));
  WriteFile(dir_.File("empty.dll"), "");
  WriteFile(dir_.File("text.dll"), "not a program\n");
  WriteFile(dir_.File("mz.dll"), "MZ and nothing more\n");
  fs::create_directory(dir_.File("folder.dll"));
  // A FIFO: the reader must refuse it before opening it, because opening a FIFO for reading waits
  // for a writer.
  ASSERT_EQ(::mkfifo(dir_.File("fifo.dll").c_str(), 0600), 0);

  const struct {
    const char* name;
    std::string path;
    TPeKind kind;
    std::string detail;
    std::uint16_t machine;
  } cases[] = {
      {"an i386 DLL", RecordingDlls("full") + "IC32.dll", TPeKind::Dll, "", kMachineI386},
      {"an i386 program", BuiltBridgeDir() + "encoder-host.exe", TPeKind::NotDll,
       "an i386 Windows program, not a DLL", kMachineI386},
      {"a DLL for the x86-64", changedCopy("x64.dll", 0x8664), TPeKind::OtherMachine,
       "a Windows file for x86-64", 0x8664},
      {"a DLL for the ARM64", changedCopy("arm64.dll", 0xAA64), TPeKind::OtherMachine,
       "a Windows file for ARM64", 0xAA64},
      {"a DLL for an unknown machine", changedCopy("unknown.dll", 0x1234), TPeKind::OtherMachine,
       "a Windows file for machine 0x1234", 0x1234},
      {"a Linux library", BuiltBridgeDir() + "libEncoderBridge.so", TPeKind::NotWindows,
       "a Linux program or library (ELF)", 0},
      {"an MZ file with no PE header", dir_.File("dos.dll"), TPeKind::NotWindows,
       "an MZ file without a PE header (a DOS or 16-bit program)", 0},
      {"an empty file", dir_.File("empty.dll"), TPeKind::NotWindows, "the file is empty", 0},
      {"a text", dir_.File("text.dll"), TPeKind::NotWindows, "no MZ header", 0},
      {"an MZ file cut in its first header", dir_.File("mz.dll"), TPeKind::Damaged,
       "its MZ header runs past the end of the file", 0},
      {"a DLL cut short", dir_.File("cut.dll"), TPeKind::Damaged,
       "section .reloc runs past the end of the file", kMachineI386},
      {"no such file", dir_.File("missing.dll"), TPeKind::Unreadable, "No such file or directory",
       0},
      {"a folder", dir_.File("folder.dll"), TPeKind::Unreadable, "Is a directory", 0},
      // Opening it must not wait for a writer.
      {"a FIFO", dir_.File("fifo.dll"), TPeKind::Unreadable, "not a regular file", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TPeImage image = ReadPeImage(c.path);
    EXPECT_EQ(image.Kind, c.kind);
    EXPECT_EQ(image.Detail, c.detail);
    EXPECT_EQ(image.Machine, c.machine);
    // Exports are filled in only for a DLL; every other kind leaves the list empty.
    EXPECT_EQ(image.Exports.empty(), c.kind != TPeKind::Dll);
  }
}

// A copy that stopped early, anywhere, is damaged: also where its export tables are
// whole (they lie near the end), and where only its last section's padding is missing.
TEST_F(PeImageTest, ADllCutShortAnywhereIsDamaged) {
  std::vector<std::size_t> lengths;
  // Every length from 0 to 1024, so the file ends inside each field of the headers in turn.
  for (std::size_t length = 0; length <= 1024; ++length)
    lengths.push_back(length);  // through every field of the headers
  // Past the headers, a cut every 4093 bytes across the rest of the file.
  for (std::size_t length = 1025; length < dll_.size(); length += 4093)
    lengths.push_back(length);
  // Cuts exactly at the export directory, at the end of .edata, and one byte short of the whole
  // file.
  for (std::size_t length : {layout_.Exports, layout_.Exports + layout_.EdataSize, dll_.size() - 1})
    lengths.push_back(length);
  for (std::size_t length : lengths) {
    SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(dll_.size()));
    // An exact copy of its first bytes, so that reading past them is seen by the
    // address sanitizer.
    const Bytes cut(dll_.begin(), dll_.begin() + static_cast<std::ptrdiff_t>(length));
    const TPeImage image = ParsePeImage(cut);
    // Below two bytes there is no room for "MZ", so the file is not Windows at all; from two bytes
    // on it is an MZ file cut short.
    EXPECT_EQ(image.Kind, length < 2 ? TPeKind::NotWindows : TPeKind::Damaged) << image.Detail;
    EXPECT_TRUE(image.Exports.empty());
  }
}

TEST_F(PeImageTest, BrokenHeadersAndExportTablesAreDamaged) {
  const struct {
    TMutation mutation;
    std::string detail;  // how it begins
  } cases[] = {
      {{"the PE header far past the end",
        [](Bytes& b, const TLayout&) { Put32(b, 0x3C, 0xFFFFFFF0); }},
       "its PE header runs past the end of the file"},
      {{"more sections than the file holds",
        [](Bytes& b, const TLayout& l) { Put16(b, l.Coff + 2, 0xFFFF); }},
       "its section table runs past the end of the file"},
      {{"a section far past the end",
        [](Bytes& b, const TLayout& l) { Put32(b, l.Text + 20, 0xFFFFFF00); }},
       "section .text runs past the end of the file"},
      {{"a section whose end wraps around in 32 bits",
        [](Bytes& b, const TLayout& l) { Put32(b, l.Text + 16, 0xFFFFFFFF); }},
       "section .text runs past the end of the file"},
      {{"no optional header", [](Bytes& b, const TLayout& l) { Put16(b, l.Coff + 16, 0); }},
       "it has no optional header"},
      {{"a 64-bit optional header",
        [](Bytes& b, const TLayout& l) { Put16(b, l.Optional, 0x20B); }},
       "it has a 64-bit optional header for a 32-bit machine"},
      {{"an optional header longer than the file",
        [](Bytes& b, const TLayout& l) {
          // The PE and COFF headers moved to the file's last 30 bytes.
          Put32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 30));
          // The 24 bytes of signature and COFF header are copied to the file's last 30 bytes, so
          // only six bytes are left for an optional header that claims far more.
          std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(l.Coff - 4), 24, b.end() - 30);
        }},
       "its optional header runs past the end of the file"},
      {{"headers larger than the file",
        [](Bytes& b, const TLayout& l) { Put32(b, l.Optional + 60, 0x7FFFFFFF); }},
       "its header space runs past the end of the file"},
      {{"the export directory in no section",
        [](Bytes& b, const TLayout& l) { Put32(b, l.Optional + 96, 0x7FFFFFF0); }},
       "its export directory lies outside the file's sections (RVA 0x7FFFFFF0)"},
      {{"the export directory across its section's end",
        [](Bytes& b, const TLayout& l) {
          // The export directory is 40 bytes, so a start 20 bytes before the end of .edata crosses
          // the section's end.
          Put32(b, l.Optional + 96, l.EdataAddress + l.EdataSize - 20);
        }},
       "its export directory lies outside the file's sections"},
      {{"billions of names",
        [](Bytes& b, const TLayout& l) { Put32(b, l.Exports + 24, 0xFFFFFFFF); }},
       "its export directory claims 5 functions and 4294967295 names, more than any DLL has"},
      {{"more names than their table has room for",
        [](Bytes& b, const TLayout& l) { Put32(b, l.Exports + 24, 5000); }},
       "its export name table lies outside the file's sections"},
      {{"the address table in no section",
        [](Bytes& b, const TLayout& l) { Put32(b, l.Exports + 28, 0xFFFFFFFC); }},
       "its export address table lies outside the file's sections (RVA 0xFFFFFFFC)"},
      {{"a name in no section", [](Bytes& b, const TLayout& l) { Put32(b, l.Names, 0x7FFFFFF0); }},
       "export name 0 lies outside the file's sections (RVA 0x7FFFFFF0)"},
      {{"a name for a function the address table lacks",
        [](Bytes& b, const TLayout& l) { Put16(b, l.Ordinals + 2, 5); }},
       "export name 1 stands for function 5 of 5"},
      {{"the last name without its end",
        [](Bytes& b, const TLayout& l) {
          // The last byte of .edata must be the zero that ends the last name, or the case tests
          // nothing.
          ASSERT_EQ(b.at(l.Exports + l.EdataSize - 1), 0);
          b.at(l.Exports + l.EdataSize - 1) = 'x';
        }},
       "export name 4 runs past the end of its section"},
      // 65536 names, each the same 200 bytes in .text: 13 MB of names in a 1 MB file.
      {{"names that share their bytes over and over",
        [](Bytes& b, const TLayout& l) {
          constexpr std::uint32_t kCount = 65536;
          // RVA of the one 200-byte name, placed after the name table (4 bytes for each of the
          // 65536 names) and the ordinal table (2 bytes for each).
          const std::uint32_t name = l.TextAddress + 6 * kCount;
          Put32(b, l.Exports + 24, kCount);
          // The name and ordinal tables are moved into .text, at its start and right after the
          // name table.
          Put32(b, l.Exports + 32, l.TextAddress);
          Put32(b, l.Exports + 36, l.TextAddress + 4 * kCount);
          for (std::uint32_t i = 0; i < kCount; ++i) {
            // Every name points to the same name, and every ordinal is 0, so each name stands for
            // function 0.
            Put32(b, l.TextOffset + 4 * i, name);
            Put16(b, l.TextOffset + 4 * kCount + 2 * i, 0);
          }
          std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(l.TextOffset + 6 * kCount), 200, 'A');
          // The zero ends the name: 65536 names of 201 bytes each come to about 13 MB.
          b.at(l.TextOffset + 6 * kCount + 200) = 0;
        }},
       "its export names take more bytes than the whole file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mutation.name);
    const TPeImage image = ParsePeImage(Changed(c.mutation));
    EXPECT_EQ(image.Kind, TPeKind::Damaged);
    // Only the beginning is compared, since a detail may go on with numbers of its own.
    EXPECT_TRUE(image.Detail.starts_with(c.detail)) << image.Detail;
    EXPECT_TRUE(image.Exports.empty());
  }
}

// Only names are listed: not the functions exported by ordinal alone, nor the empty
// slots of the address table, but the forwarded ones, which GetProcAddress follows.
TEST_F(PeImageTest, ListsTheNamesGetProcAddressWouldFind) {
  // Where the address of the function the `name`th name stands for lies.
  const auto slotOf = [](const Bytes& b, const TLayout& l, std::size_t name) {
    // The ordinal of the `name`th name is a 16-bit index into the address table, whose entries are
    // four bytes each.
    return l.Addresses + 4 * (b.at(l.Ordinals + 2 * name) | b.at(l.Ordinals + 2 * name + 1) << 8);
  };
  const struct {
    TMutation mutation;
    Names exports;
  } cases[] = {
      {{"as built", [](Bytes&, const TLayout&) {}},
       {"CardClear@4", "ClosePort@4", "GuestCard@20", "OpenPort@4", "ReturnCardNo@4"}},
      {{"ReturnCardNo by ordinal only",
        [](Bytes& b, const TLayout& l) { Put32(b, l.Exports + 24, 4); }},
       {"CardClear@4", "ClosePort@4", "GuestCard@20", "OpenPort@4"}},
      {{"GuestCard's slot empty",
        [&](Bytes& b, const TLayout& l) { Put32(b, slotOf(b, l, 2), 0); }},
       {"CardClear@4", "ClosePort@4", "OpenPort@4", "ReturnCardNo@4"}},
      // Its address points into the export directory, to the DLL's name.
      {{"CardClear forwarded",
        [&](Bytes& b, const TLayout& l) { Put32(b, slotOf(b, l, 0), Get32(b, l.Exports + 12)); }},
       {"CardClear@4", "ClosePort@4", "GuestCard@20", "OpenPort@4", "ReturnCardNo@4"}},
      {{"no export directory", [](Bytes& b, const TLayout& l) { Put32(b, l.Optional + 96, 0); }},
       {}},
      {{"no data directories", [](Bytes& b, const TLayout& l) { Put32(b, l.Optional + 92, 0); }},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mutation.name);
    const TPeImage dll = ParsePeImage(Changed(c.mutation));
    ASSERT_EQ(dll.Kind, TPeKind::Dll) << dll.Detail;
    EXPECT_EQ(dll.Exports, c.exports);
  }
}

// Up to the limit the whole file is read, whatever follows its last section; beyond it
// nothing is.
TEST_F(PeImageTest, FilesBeyondTheSizeLimitAreNotRead) {
  const std::string path = dir_.File("IC32.dll");
  Save(path, dll_);
  // resize_file pads with zeros, so the file grows far past its last section yet is read whole.
  fs::resize_file(path, kMaxPeFileSize);
  const TPeImage atLimit = ReadPeImage(path);
  EXPECT_EQ(atLimit.Kind, TPeKind::Dll) << atLimit.Detail;
  EXPECT_EQ(Sorted(atLimit.Exports), Expected("IC32", true));

  fs::resize_file(path, kMaxPeFileSize + 1);
  const TPeImage beyond = ReadPeImage(path);
  EXPECT_EQ(beyond.Kind, TPeKind::TooLarge);
  // kMaxPeFileSize is 64 MiB, 67108864 bytes; one byte more is refused without being read.
  EXPECT_EQ(beyond.Detail, "67108865 bytes, more than the 64 MiB read at most");
  EXPECT_TRUE(beyond.Exports.empty());
}

}  // namespace
