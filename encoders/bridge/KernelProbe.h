#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Whether this machine's kernel runs 32-bit programs. Wine needs them for the
// maker's 32-bit DLLs, and some kernels have them switched off (ia32_emulation=off):
// there Wine's loader fails with "Exec format error". The answer comes from running
// a tiny 32-bit program, never from guessing at the kernel's settings.
namespace bridge {

enum class TProbeOutcome {
  Runs,     // the program ran and ended well
  Refused,  // the kernel will not run programs of its kind (ENOEXEC)
  Unknown,  // something else went wrong: no answer either way
};

struct TProbeResult {
  TProbeOutcome Outcome = TProbeOutcome::Unknown;
  std::string Detail;  // what went wrong, for Refused and Unknown
};

// Runs the program `image` (a whole ELF file) without arguments and waits for it.
TProbeResult RunProgramImage(std::span<const std::uint8_t> image);

// A static 32-bit x86 Linux program that only exits with status 0.
std::vector<std::uint8_t> ThirtyTwoBitProgram();

// Runs ThirtyTwoBitProgram().
TProbeResult Probe32BitPrograms();

// Why the bridge cannot work here, and how to change that, in plain words.
extern const char* const kNo32BitPrograms;

}  // namespace bridge
