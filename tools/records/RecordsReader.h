#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "tools/records/RecordsOptions.h"

namespace records {

// The columns of T_IssueCardRecord as the tool shows them, in this order.
inline constexpr std::array<const char*, 10> kColumns = {
    "OpratingTime", "CardNo",          "RoomNo", "GuestName",  "CheckInTime",
    "CheckOutTime", "LastCheckInTime", "IsCopy", "RegisterId", "CardType"};

// One column's value as stored.
struct Value {
  enum class Type { Null, Integer, Real, Text };
  Type Kind = Type::Null;
  std::int64_t Integer = 0;
  double Real = 0;
  std::string Text;  // the bytes as stored (GBK for the system's texts)
};
using Record = std::array<Value, kColumns.size()>;

// Why the records could not be read; each has an exit status of its own.
enum class Failure {
  Missing,       // no file
  NoPermission,  // the account may not read it
  Damaged,       // not a database, a damaged one, or one without the card records
  Busy,          // locked by another program, or changed while it was read
  Unreadable,    // any other failure to read
};

class ReadError : public std::runtime_error {
 public:
  ReadError(Failure failure, const std::string& message)
      : std::runtime_error(message), failure_(failure) {}
  Failure Kind() const { return failure_; }

 private:
  Failure failure_;
};

// Hands each card record of the database at `path` that `filter` selects to `take`,
// newest first (records without a time last). Reads only: nothing is written to the
// file or made beside it, and a program writing the file meanwhile is neither
// disturbed nor seen half-way. A lock held by another program is waited for up to
// `lockWait`. Throws ReadError; what `take` throws passes through.
void ReadRecords(const std::string& path, const Filter& filter, std::chrono::milliseconds lockWait,
                 const std::function<void(const Record&)>& take);

}  // namespace records
