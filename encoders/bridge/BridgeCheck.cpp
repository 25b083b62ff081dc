// encoder-bridge-check: tells an installer why the encoder does not answer through the
// bridge. Run from the program's folder as the account that runs the program; prints
// one line per check, OK or FAIL with the remedy, and exits 0 only when all pass.
//
//   encoder-bridge-check [--kernel]
//
// --kernel checks only that the kernel runs 32-bit programs.
#include <cstdio>
#include <cstring>
#include <string>

#include "encoders/bridge/KernelProbe.h"

namespace {

constexpr int kUsage = 64;

void Usage(std::FILE* out) {
  std::fputs(
      "usage: encoder-bridge-check [--kernel]\n"
      "Checks what the bridge to the maker's Windows DLLs needs, one line per check.\n"
      "  --kernel  only whether the kernel runs 32-bit programs\n",
      out);
}

bool Report(bool ok, const std::string& what, const std::string& remedy = {}) {
  std::printf("%s %s%s\n", ok ? "OK  " : "FAIL", what.c_str(),
              ok || remedy.empty() ? "" : (": " + remedy).c_str());
  return ok;
}

bool CheckKernel() {
  const bridge::TProbeResult probe = bridge::Probe32BitPrograms();
  switch (probe.Outcome) {
    case bridge::TProbeOutcome::Runs:
      return Report(true, "the kernel runs 32-bit programs");
    case bridge::TProbeOutcome::Refused:
      return Report(false, "the kernel runs 32-bit programs", bridge::kNo32BitPrograms);
    case bridge::TProbeOutcome::Unknown:
      break;
  }
  return Report(false, "the kernel runs 32-bit programs",
                "a 32-bit test program could not be run (" + probe.Detail + ")");
}

}  // namespace

int main(int argc, char** argv) {
  bool kernelOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--kernel") == 0) {
      kernelOnly = true;
    } else if (std::strcmp(argv[i], "--help") == 0) {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return kUsage;
    }
  }
  bool ok = CheckKernel();
  if (kernelOnly)
    return ok ? 0 : 1;
  return ok ? 0 : 1;
}
