#pragma once

#include <string>
#include <vector>

#include "host/LogFileUnit.h"
#include "host/OptionUnit.h"
#include "host/ProgramObjectsUnit.h"
#include "host/SysOptionUnit.h"
#include "tests/support/ScratchProgram.h"

namespace testing_support {

// The program-wide objects as most tests want them: a scratch program folder without
// Option.ini or Client.mdb, the log "test.LOG", and no record store until a test opens
// one.
class CoreGlobals : public ScratchProgram {
 public:
  CoreGlobals();

  std::string OptionPath() const { return File("Option.ini"); }
  // The log's lines, CR LF removed, each with its time stamp (when it has one) cut off.
  std::vector<std::string> LogTexts() const;
  // The whole log file as it is on disk.
  std::string LogContent() const;
};

}  // namespace testing_support
