// Whether the kernel runs 32-bit programs is found by running one: a kernel that will
// not run a program's kind refuses it with "Exec format error", which no other failure
// is taken for.
#include "encoders/bridge/KernelProbe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/ProcessRunner.h"

using namespace bridge;

namespace {

TEST(KernelProbe, ProgramsTheKernelCannotRunAreRefused) {
  std::vector<std::uint8_t> foreign = ThirtyTwoBitProgram();
  foreign[18] = 0xB7;  // the same program for the AArch64
  const std::string text = "not a program at all\n";
  const struct {
    const char* name;
    std::vector<std::uint8_t> image;
  } cases[] = {
      {"an ELF for another machine", foreign},
      {"no ELF", {text.begin(), text.end()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TProbeResult result = RunProgramImage(c.image);
    EXPECT_EQ(result.Outcome, TProbeOutcome::Refused) << result.Detail;
    EXPECT_EQ(result.Detail, "Exec format error");
  }
}

// Wine's own 32-bit loader, where it is installed, gives the same answer as the probe:
// it starts exactly where the probe runs.
TEST(KernelProbe, AgreesWithWinesThirtyTwoBitLoader) {
  const char* loader = "/usr/lib/wine/wine";
  if (::access(loader, X_OK) != 0)
    GTEST_SKIP() << loader << " is not installed (Debian's wine32:i386)";
  const TProbeResult probe = Probe32BitPrograms();
  ASSERT_NE(probe.Outcome, TProbeOutcome::Unknown) << probe.Detail;
  const testing_support::ProcessResult wine = testing_support::RunProcess(loader, {"--version"});
  EXPECT_EQ(probe.Outcome == TProbeOutcome::Runs, wine.ExitCode == 0)
      << "wine: exit " << wine.ExitCode << ", " << wine.Err;
}

}  // namespace
