#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/DateTime.h"

namespace records {

enum class Format { Table, Csv, Json };

// Which records, as the user asked (texts in UTF-8).
struct Filter {
  std::optional<std::string> Room;      // the room code, or its end
  std::optional<plat::TDateTime> From;  // issued at this time or later
  std::optional<plat::TDateTime> To;    // issued before this time
  std::optional<std::int64_t> Limit;    // the newest this many
};

struct Options {
  bool Help = false;
  std::string Dir;  // empty: the tool's own folder
  Filter Select;
  Format Output = Format::Table;
  std::chrono::milliseconds LockWait{5000};
};

// Wrong command line; the message says what is wrong.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program name.
Options ParseArguments(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace records
