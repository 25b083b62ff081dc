#include "encoders/bridge/KernelProbe.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "encoders/bridge/BridgeProcess.h"
#include "platform/UniqueFd.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;

// A probe ends at once; anything longer is not an answer.
constexpr auto kProbeWait = 5s;

void Put32(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Put16(std::vector<std::uint8_t>& image, std::size_t at, std::uint16_t value) {
  image[at] = static_cast<std::uint8_t>(value);
  image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

TProbeResult Unknown(const std::string& step) {
  return {TProbeOutcome::Unknown, step + ": " + std::strerror(errno)};
}

}  // namespace

const char* const kNo32BitPrograms =
    "this computer's Linux kernel does not run 32-bit programs, and Wine needs them to run "
    "the maker's 32-bit DLLs. Switch them on: remove ia32_emulation=off from the kernel's "
    "command line or add ia32_emulation=on (GRUB_CMDLINE_LINUX in /etc/default/grub, then "
    "update-grub), and restart the computer; a kernel built without 32-bit support must be "
    "replaced by one with it, such as Debian's own.";

std::vector<std::uint8_t> ThirtyTwoBitProgram() {
  constexpr std::uint32_t kBase = 0x08048000;
  constexpr std::size_t kHeader = 52;
  constexpr std::size_t kProgramHeader = 32;
  // mov eax, 1 (exit); xor ebx, ebx (status 0); int 0x80
  const std::uint8_t code[] = {0xB8, 0x01, 0x00, 0x00, 0x00, 0x31, 0xDB, 0xCD, 0x80};
  std::vector<std::uint8_t> image(kHeader + kProgramHeader + sizeof code, 0);
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1 /* 32-bit */, 1 /* little-endian */, 1};
  std::memcpy(image.data(), ident, sizeof ident);
  Put16(image, 16, 2);  // an executable
  Put16(image, 18, 3);  // for the i386
  Put32(image, 20, 1);
  Put32(image, 24, kBase + kHeader + kProgramHeader);  // entry
  Put32(image, 28, kHeader);                           // program headers
  Put16(image, 40, kHeader);
  Put16(image, 42, kProgramHeader);
  Put16(image, 44, 1);
  // One segment: the whole file, readable and executable.
  Put32(image, kHeader + 0, 1);
  Put32(image, kHeader + 8, kBase);
  Put32(image, kHeader + 12, kBase);
  Put32(image, kHeader + 16, static_cast<std::uint32_t>(image.size()));
  Put32(image, kHeader + 20, static_cast<std::uint32_t>(image.size()));
  Put32(image, kHeader + 24, 5);
  Put32(image, kHeader + 28, 0x1000);
  std::memcpy(image.data() + kHeader + kProgramHeader, code, sizeof code);
  return image;
}

TProbeResult RunProgramImage(std::span<const std::uint8_t> image) {
  // In memory, so that a folder mounted noexec or not writable cannot spoil the answer.
  plat::TUniqueFd writable(::memfd_create("encoder-bridge-probe", MFD_CLOEXEC));
  if (writable.Get() < 0)
    return Unknown("memfd_create");
  std::size_t done = 0;
  while (done < image.size()) {
    const ssize_t n = ::write(writable.Get(), image.data() + done, image.size() - done);
    if (n < 0 && errno != EINTR)
      return Unknown("write");
    if (n > 0)
      done += static_cast<std::size_t>(n);
  }
  // A file still open for writing cannot be run (ETXTBSY): run a read-only copy of the
  // descriptor, as the child's standard input.
  const plat::TUniqueFd readable(
      ::open(("/proc/self/fd/" + std::to_string(writable.Get())).c_str(), O_RDONLY | O_CLOEXEC));
  if (readable.Get() < 0)
    return Unknown("open");
  writable.Close();
  const pid_t pid = Spawn({{"/proc/self/fd/0"}, EnvironmentWith({}), "", readable.Get(), -1, -1});
  if (pid < 0) {
    if (errno == ENOEXEC)
      return {TProbeOutcome::Refused, std::strerror(ENOEXEC)};
    return Unknown("exec");
  }
  const std::optional<int> status = WaitOrKill(pid, TClock::now() + kProbeWait);
  if (!status)
    return {TProbeOutcome::Unknown, "the probe did not end"};
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return {TProbeOutcome::Unknown, "the probe ended with " + DescribeStatus(*status)};
  return {TProbeOutcome::Runs, {}};
}

TProbeResult Probe32BitPrograms() {
  return RunProgramImage(ThirtyTwoBitProgram());
}

}  // namespace bridge
