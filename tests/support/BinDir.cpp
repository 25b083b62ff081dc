/*
 * Finds the directory of the built programs: the DOORLOCK_BIN_DIR environment variable when set
 * and non-empty, else the build's own value, always ending in a slash.
 */
#include "tests/support/BinDir.h"

#include <cstdlib>

#include "platform/Paths.h"

namespace testing_support {

std::string BinDir() {
  const char* set = std::getenv("DOORLOCK_BIN_DIR");
  return plat::WithTrailingSlash(set != nullptr && *set != '\0' ? set : DOORLOCK_BIN_DIR);
}

}  // namespace testing_support
