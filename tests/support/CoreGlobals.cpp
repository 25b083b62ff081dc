/*
 * Sets up a scratch program whose log goes to test.LOG with the record store turned off. It then
 * reads that log back, either whole or as lines with their time stamps removed.
 */
#include "tests/support/CoreGlobals.h"

#include "tests/support/LogText.h"

namespace testing_support {

namespace {

constexpr const char* kLogName = "test.LOG";

ScratchSetup CoreSetup() {
  ScratchSetup setup;
  setup.Program.LogName = kLogName;
  setup.Program.RecordStore = false;
  return setup;
}

}  // namespace

CoreGlobals::CoreGlobals() : ScratchProgram(CoreSetup()) {}

std::string CoreGlobals::LogContent() const {
  return ReadFile(File(kLogName));
}

std::vector<std::string> CoreGlobals::LogTexts() const {
  return testing_support::LogTexts(LogContent());
}

}  // namespace testing_support
