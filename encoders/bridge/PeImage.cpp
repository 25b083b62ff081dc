#include "encoders/bridge/PeImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "encoders/bridge/BridgeFunctions.h"
#include "platform/UniqueFd.h"

// The PE/COFF layout as Microsoft documents it ("PE Format"); all fields little-endian.
namespace bridge {
namespace {

constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kPeOffsetField = 0x3C;
constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::string_view kElfMagic = "\177ELF";
constexpr std::uint64_t kCoffHeaderSize = 20;
constexpr std::uint16_t kFileDll = 0x2000;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
// The PE32 optional header up to its data directories, and the export directory's
// entry, the first of them.
constexpr std::uint64_t kPe32FixedSize = 96;
constexpr std::uint64_t kDirectoryEntrySize = 8;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kExportDirectorySize = 40;
// Ordinals are 16 bits, so no linker writes longer export tables; a hostile count must
// not make the reader allocate for billions.
constexpr std::uint32_t kMaxExports = 65536;

// Thrown inside only: ParsePeImage turns it into a Damaged answer.
struct TDamage {
  std::string What;
};

[[noreturn]] void Damaged(std::string what) {
  throw TDamage{std::move(what)};
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
  return text;
}

class TFile {
 public:
  explicit TFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t Size() const { return bytes_.size(); }
  const std::uint8_t* At(std::uint64_t offset) const { return bytes_.data() + offset; }

  bool StartsWith(std::string_view prefix) const {
    return bytes_.size() >= prefix.size() &&
           std::memcmp(bytes_.data(), prefix.data(), prefix.size()) == 0;
  }

  // 64 bits, so that an offset and a size from the file never wrap when added.
  void Need(std::uint64_t offset, std::uint64_t size, const std::string& what) const {
    if (offset > bytes_.size() || size > bytes_.size() - offset)
      Damaged(what + " runs past the end of the file");
  }

  std::uint16_t U16(std::uint64_t offset, const std::string& what) const {
    Need(offset, 2, what);
    return static_cast<std::uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
  }

  std::uint32_t U32(std::uint64_t offset, const std::string& what) const {
    Need(offset, 4, what);
    return static_cast<std::uint32_t>(bytes_[offset]) |
           static_cast<std::uint32_t>(bytes_[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes_[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes_[offset + 3]) << 24;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Where a section's bytes lie in the file and where the loader puts them.
struct TSection {
  std::string Name;
  std::uint32_t Address = 0;  // its RVA
  std::uint64_t Offset = 0;   // in the file
  std::uint64_t Size = 0;     // of its bytes that come from the file
};

// A place in the file, and how many of its bytes from there belong to the same section.
struct TPlace {
  std::uint64_t Offset = 0;
  std::uint64_t Room = 0;
};

// The image as the loader maps it: the headers at RVA 0, then the sections.
class TImage {
 public:
  TImage(const TFile& file, std::uint64_t headersSize, std::vector<TSection> sections)
      : file_(file), headersSize_(headersSize), sections_(std::move(sections)) {}

  const TFile& File() const { return file_; }

  // The file offset of `size` bytes at `rva`, all of them in one section.
  std::uint64_t Map(std::uint32_t rva, std::uint64_t size, const std::string& what) const {
    return Place(rva, size, what).Offset;
  }

  // The zero-terminated name at `rva`, which must end in its section.
  std::string Name(std::uint32_t rva, const std::string& what) const {
    const TPlace place = Place(rva, 1, what);
    const void* end = std::memchr(file_.At(place.Offset), 0, place.Room);
    if (end == nullptr)
      Damaged(what + " runs past the end of its section");
    const auto* first = reinterpret_cast<const char*>(file_.At(place.Offset));
    return std::string(first, static_cast<const char*>(end));
  }

 private:
  // Where `size` bytes at `rva` lie, all of them in one section.
  TPlace Place(std::uint32_t rva, std::uint64_t size, const std::string& what) const {
    const std::optional<TPlace> place = Locate(rva);
    if (!place || size > place->Room)
      Damaged(what + " lies outside the file's sections (RVA " + Hex(rva) + ")");
    return *place;
  }

  std::optional<TPlace> Locate(std::uint32_t rva) const {
    for (const TSection& section : sections_) {
      if (rva >= section.Address && rva - section.Address < section.Size) {
        const std::uint64_t into = rva - section.Address;
        return TPlace{section.Offset + into, section.Size - into};
      }
    }
    if (rva < headersSize_)
      return TPlace{rva, headersSize_ - rva};
    return std::nullopt;
  }

  const TFile& file_;
  std::uint64_t headersSize_;
  std::vector<TSection> sections_;
};

// The sections, checked to lie whole in the file: a file cut short anywhere before
// the end of its last section is damaged, though its export tables may be whole.
std::vector<TSection> ReadSections(const TFile& file, std::uint64_t table, std::uint16_t count) {
  file.Need(table, count * kSectionHeaderSize, "its section table");
  std::vector<TSection> sections;
  for (std::uint64_t at = table; at < table + count * kSectionHeaderSize;
       at += kSectionHeaderSize) {
    const auto* name = reinterpret_cast<const char*>(file.At(at));
    TSection section;
    section.Name = std::string(name, strnlen(name, 8));
    const std::uint32_t virtualSize = file.U32(at + 8, "its section table");
    section.Address = file.U32(at + 12, "its section table");
    const std::uint32_t rawSize = file.U32(at + 16, "its section table");
    section.Offset = file.U32(at + 20, "its section table");
    if (rawSize > 0)
      file.Need(section.Offset, rawSize, "section " + section.Name);
    // The loader fills what the file does not hold with zeros.
    section.Size = virtualSize != 0 ? std::min(virtualSize, rawSize) : rawSize;
    sections.push_back(std::move(section));
  }
  return sections;
}

// The names in the export directory at `directory`. A forwarded export is listed as any
// other: its address points to "DLL.Function" rather than code, and GetProcAddress
// follows it.
std::vector<std::string> ReadExports(const TImage& image, std::uint32_t directory) {
  if (directory == 0)
    return {};  // a DLL that exports nothing
  const TFile& file = image.File();
  const std::uint64_t at = image.Map(directory, kExportDirectorySize, "its export directory");
  const std::uint32_t functions = file.U32(at + 20, "its export directory");
  const std::uint32_t names = file.U32(at + 24, "its export directory");
  if (functions > kMaxExports || names > kMaxExports)
    Damaged("its export directory claims " + std::to_string(functions) + " functions and " +
            std::to_string(names) + " names, more than any DLL has");
  if (names == 0)
    return {};  // it exports by ordinal only
  const std::uint64_t addresses = image.Map(file.U32(at + 28, "its export directory"),
                                            4 * functions, "its export address table");
  const std::uint64_t namePointers =
      image.Map(file.U32(at + 32, "its export directory"), 4 * names, "its export name table");
  const std::uint64_t ordinals =
      image.Map(file.U32(at + 36, "its export directory"), 2 * names, "its export ordinal table");

  std::vector<std::string> exports;
  std::uint64_t nameBytes = 0;
  for (std::uint32_t i = 0; i < names; ++i) {
    const std::string what = "export name " + std::to_string(i);
    const std::uint16_t index = file.U16(ordinals + 2 * i, what);
    if (index >= functions)
      Damaged(what + " stands for function " + std::to_string(index) + " of " +
              std::to_string(functions));
    // An empty slot: GetProcAddress finds nothing there.
    if (file.U32(addresses + 4 * index, what) == 0)
      continue;
    std::string name = image.Name(file.U32(namePointers + 4 * i, what), what);
    // A linker writes each name once; names that share their bytes over and over
    // would make a small file cost much memory.
    nameBytes += name.size() + 1;
    if (nameBytes > file.Size())
      Damaged("its export names take more bytes than the whole file");
    if (!name.empty())
      exports.push_back(std::move(name));
  }
  return exports;
}

void Parse(const TFile& file, TPeImage& result) {
  if (!file.StartsWith("MZ")) {
    result.Kind = TPeKind::NotWindows;
    result.Detail = file.Size() == 0             ? "the file is empty"
                    : file.StartsWith(kElfMagic) ? "a Linux program or library (ELF)"
                                                 : "no MZ header";
    return;
  }
  file.Need(0, kDosHeaderSize, "its MZ header");
  const std::uint32_t peHeader = file.U32(kPeOffsetField, "its MZ header");
  if (file.U32(peHeader, "its PE header") != kPeSignature) {
    result.Kind = TPeKind::NotWindows;
    result.Detail = "an MZ file without a PE header (a DOS or 16-bit program)";
    return;
  }
  const std::uint64_t coff = std::uint64_t{peHeader} + 4;
  file.Need(coff, kCoffHeaderSize, "its COFF header");
  result.Machine = file.U16(coff, "its COFF header");
  if (result.Machine != kMachineI386) {
    result.Kind = TPeKind::OtherMachine;
    result.Detail = "a Windows file for " + MachineName(result.Machine);
    return;
  }
  if ((file.U16(coff + 18, "its COFF header") & kFileDll) == 0) {
    result.Kind = TPeKind::NotDll;
    result.Detail = "an i386 Windows program, not a DLL";
    return;
  }

  const std::uint16_t sectionCount = file.U16(coff + 2, "its COFF header");
  const std::uint16_t optionalSize = file.U16(coff + 16, "its COFF header");
  const std::uint64_t optional = coff + kCoffHeaderSize;
  file.Need(optional, optionalSize, "its optional header");
  if (optionalSize == 0)
    Damaged("it has no optional header");
  const std::uint16_t magic = file.U16(optional, "its optional header");
  if (magic == kPe32PlusMagic)
    Damaged("it has a 64-bit optional header for a 32-bit machine");
  if (magic != kPe32Magic)
    Damaged("its optional header is of no known kind (magic " + Hex(magic) + ")");
  if (optionalSize < kPe32FixedSize)
    Damaged("its optional header is too short");
  const std::uint32_t headersSize = file.U32(optional + 60, "its optional header");
  file.Need(0, headersSize, "its header space");
  std::uint32_t exports = 0;
  if (file.U32(optional + 92, "its optional header") > 0) {
    if (optionalSize < kPe32FixedSize + kDirectoryEntrySize)
      Damaged("its optional header is too short for its data directories");
    exports = file.U32(optional + kPe32FixedSize, "its optional header");
  }

  const TImage image(file, headersSize, ReadSections(file, optional + optionalSize, sectionCount));
  result.Exports = ReadExports(image, exports);
  result.Kind = TPeKind::Dll;
}

TPeImage Unreadable(std::string why) {
  TPeImage image;
  image.Kind = TPeKind::Unreadable;
  image.Detail = std::move(why);
  return image;
}

}  // namespace

TPeImage ParsePeImage(std::span<const std::uint8_t> file) {
  TPeImage result;
  try {
    Parse(TFile(file), result);
  } catch (const TDamage& damage) {
    result.Kind = TPeKind::Damaged;
    result.Exports.clear();
    result.Detail = damage.What;
  } catch (const std::bad_alloc&) {
    result.Kind = TPeKind::Unreadable;
    result.Exports.clear();
    result.Detail = "out of memory";
  }
  return result;
}

TPeImage ReadPeImage(const std::string& path) {
  // Not blocking: a FIFO in the DLL folder must not wait for a writer.
  const plat::TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Get() < 0)
    return Unreadable(std::strerror(errno));
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0)
    return Unreadable(std::strerror(errno));
  if (S_ISDIR(status.st_mode))
    return Unreadable(std::strerror(EISDIR));
  if (!S_ISREG(status.st_mode))
    return Unreadable("not a regular file");
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > kMaxPeFileSize) {
    TPeImage image;
    image.Kind = TPeKind::TooLarge;
    image.Detail = std::to_string(size) + " bytes, more than the " +
                   std::to_string(kMaxPeFileSize / (1024 * 1024)) + " MiB read at most";
    return image;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return Unreadable("out of memory");
  }
  std::uint64_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd.Get(), bytes.data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return Unreadable(std::strerror(errno));
    if (n == 0)
      break;  // it shrank meanwhile: what is there is the file
    got += static_cast<std::uint64_t>(n);
  }
  bytes.resize(got);
  return ParsePeImage(bytes);
}

std::string MachineName(std::uint16_t machine) {
  static constexpr struct {
    std::uint16_t Machine;
    const char* Name;
  } kNames[] = {
      {0x014C, "i386"},          {0x8664, "x86-64"},       {0xAA64, "ARM64"},
      {0xA641, "ARM64EC"},       {0xA64E, "ARM64X"},       {0x01C0, "ARM"},
      {0x01C4, "ARM Thumb-2"},   {0x0200, "Itanium"},      {0x5032, "RISC-V 32"},
      {0x5064, "RISC-V 64"},     {0x6232, "LoongArch 32"}, {0x6264, "LoongArch 64"},
      {0x0EBC, "EFI byte code"},
  };
  for (const auto& known : kNames) {
    if (known.Machine == machine)
      return known.Name;
  }
  return "machine " + Hex(machine);
}

std::optional<std::string> FindExport(const TPeImage& dll, std::string_view name,
                                      std::size_t slots) {
  if (dll.Kind != TPeKind::Dll)
    return std::nullopt;
  for (const std::string& candidate : ExportNames(name, slots)) {
    if (std::find(dll.Exports.begin(), dll.Exports.end(), candidate) != dll.Exports.end())
      return candidate;
  }
  return std::nullopt;
}

}  // namespace bridge
