#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "tools/records/RecordsReader.h"

namespace records {

// Writes the records one by one as the format asks, then what ends the output.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Add(const Record& record) = 0;
  virtual void Finish() = 0;
};

// Texts in UTF-8 (the stored GBK decoded), times as local "yyyy-MM-dd hh:mm:ss" in
// the table and "yyyy-MM-ddThh:mm:ss" in CSV and JSON.
std::unique_ptr<Writer> MakeWriter(Format format, std::ostream& out);

// A stored day count (days since 1899-12-30, the time of day as the fraction) as
// "yyyy-MM-dd" + separator + "hh:mm:ss", to the nearest second; nothing when it
// lies outside the years 1 to 9999.
std::optional<std::string> DayCountText(double days, char separator);

}  // namespace records
