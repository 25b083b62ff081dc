#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/ProgramObjectsUnit.h"
#include "tests/support/TempDir.h"

namespace testing_support {

// What a scratch program folder holds before the program-wide objects are made on it.
struct ScratchSetup {
  // Option.ini's text; none is written when it is empty.
  std::string OptionIni;
  // An empty Client.mdb, made from the project's schema.
  bool ClientDatabase = false;
  // The log's name and reserve, and whether the record store is opened.
  TProgramSetup Program;
  // Where the folder is made (empty: $TMPDIR, or /tmp), and what its name starts with.
  std::string Parent;
  std::string Name = "doorlock-test";
};

// A program's folder on scratch space with the program-wide objects made on it by the
// program's own owner, TProgramObjects: what the tests, the benchmark and the fuzzer
// stand on. At the end the globals are put back and the folder is removed.
class ScratchProgram {
 public:
  explicit ScratchProgram(const ScratchSetup& setup = {});
  ~ScratchProgram();
  ScratchProgram(const ScratchProgram&) = delete;
  ScratchProgram& operator=(const ScratchProgram&) = delete;

  const TempDir& Dir() const { return dir_; }
  std::string File(std::string_view name) const { return dir_.File(name); }
  TProgramObjects& Objects() { return *objects_; }

 private:
  TempDir dir_;
  std::unique_ptr<TProgramObjects> objects_;
};

}  // namespace testing_support
