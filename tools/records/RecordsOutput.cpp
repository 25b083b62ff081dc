#include "tools/records/RecordsOutput.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/DateTime.h"
#include "platform/TextCodec.h"

namespace records {
namespace {

// What each column holds, by its place in kColumns.
enum class ColumnKind { Time, Text, Flag, Integer };
constexpr ColumnKind kKinds[] = {
    ColumnKind::Time, ColumnKind::Text, ColumnKind::Text, ColumnKind::Text, ColumnKind::Time,
    ColumnKind::Time, ColumnKind::Time, ColumnKind::Flag, ColumnKind::Text, ColumnKind::Integer};
static_assert(std::size(kKinds) == kColumns.size());

// A value ready to be written: JSON needs to know which kind it is.
struct Cell {
  enum class Type { Null, String, Number, Bool };
  Type Kind = Type::Null;
  std::string Text;       // UTF-8; for Bool, the stored number
  bool FromText = false;  // a text as stored, not a time or a number
};

std::string NumberText(double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("null");
}

Cell CellOf(const Value& value, ColumnKind kind, char timeSeparator) {
  switch (value.Kind) {
    case Value::Type::Null:
      return {};
    case Value::Type::Text:
      // The system's texts are GBK; a byte GBK cannot read shows as "?".
      return {Cell::Type::String, plat::GbkToUtf8(value.Text), true};
    case Value::Type::Integer:
    case Value::Type::Real:
      break;
  }
  const bool real = value.Kind == Value::Type::Real;
  const double number = real ? value.Real : static_cast<double>(value.Integer);
  const std::string stored = real ? NumberText(value.Real) : std::to_string(value.Integer);
  switch (kind) {
    case ColumnKind::Time:
      if (const std::optional<std::string> time = DayCountText(number, timeSeparator))
        return {Cell::Type::String, *time};
      return {Cell::Type::Number, stored};  // no date: the number as stored
    case ColumnKind::Text:
      return {Cell::Type::String, stored};
    case ColumnKind::Flag:
      return {real ? Cell::Type::Number : Cell::Type::Bool, stored};
    case ColumnKind::Integer:
      return {Cell::Type::Number, stored};
  }
  return {};
}

std::vector<Cell> CellsOf(const Record& record, char timeSeparator) {
  std::vector<Cell> cells;
  for (std::size_t column = 0; column < record.size(); ++column)
    cells.push_back(CellOf(record[column], kKinds[column], timeSeparator));
  return cells;
}

// A spreadsheet runs a cell that begins with one of these as a formula; the guest
// name and the other texts come from the network.
bool LooksLikeFormula(const std::string& text) {
  if (text.empty() || std::string_view("=+-@\t\r").find(text[0]) == std::string_view::npos)
    return false;
  // A plain signed number is a number, not a formula.
  std::size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    ++i;
  return i == digits || i != text.size();
}

std::string CsvField(const Cell& cell) {
  std::string text = cell.Text;
  if (cell.FromText && LooksLikeFormula(text))
    text.insert(text.begin(), '\'');
  if (text.find_first_of(",\"\r\n") == std::string::npos)
    return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"')
      quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", b);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonValue(const Cell& cell) {
  switch (cell.Kind) {
    case Cell::Type::Null:
      return "null";
    case Cell::Type::String:
      return JsonString(cell.Text);
    case Cell::Type::Number:
      return cell.Text;
    case Cell::Type::Bool:
      return cell.Text == "0" ? "false" : "true";
  }
  return "null";
}

// Columns on a terminal: Chinese characters take two places.
std::size_t DisplayWidth(const std::string& utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::uint32_t code = lead;
    std::size_t length = 1;
    if (lead >= 0xF0) {
      length = 4, code = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3, code = lead & 0x0F;
    } else if (lead >= 0xC0) {
      length = 2, code = lead & 0x1F;
    }
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += length;
    const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                      (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                      (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                      (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
    width += wide ? 2 : 1;
  }
  return width;
}

// One line each: a line break inside a name would break the table.
std::string OnOneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = ' ';
  }
  return text;
}

class TableWriter : public Writer {
 public:
  explicit TableWriter(std::ostream& out) : out_(out) {
    std::vector<std::string> header(kColumns.begin(), kColumns.end());
    rows_.push_back(std::move(header));
  }
  void Add(const Record& record) override {
    std::vector<std::string> row;
    for (const Cell& cell : CellsOf(record, ' '))
      row.push_back(OnOneLine(cell.Text));
    rows_.push_back(std::move(row));
  }
  void Finish() override {
    std::vector<std::size_t> widths(kColumns.size(), 0);
    for (const auto& row : rows_) {
      for (std::size_t column = 0; column < row.size(); ++column)
        widths[column] = std::max(widths[column], DisplayWidth(row[column]));
    }
    for (const auto& row : rows_) {
      std::string line;
      for (std::size_t column = 0; column < row.size(); ++column) {
        line += row[column];
        if (column + 1 < row.size())
          line.append(widths[column] - DisplayWidth(row[column]) + 2, ' ');
      }
      // Empty columns at the end leave no blanks behind.
      line.erase(line.find_last_not_of(' ') + 1);
      out_ << line << '\n';
    }
  }

 private:
  std::ostream& out_;
  std::vector<std::vector<std::string>> rows_;
};

// RFC 4180: CR LF line ends, fields quoted where they must be. The header comes
// with the first record, so that a file that cannot be read leaves no output.
class CsvWriter : public Writer {
 public:
  explicit CsvWriter(std::ostream& out) : out_(out) {}
  void Add(const Record& record) override {
    Header();
    const std::vector<Cell> cells = CellsOf(record, 'T');
    std::string line;
    for (std::size_t column = 0; column < cells.size(); ++column)
      line.append(column == 0 ? "" : ",").append(CsvField(cells[column]));
    out_ << line << "\r\n";
  }
  void Finish() override { Header(); }

 private:
  void Header() {
    if (headed_)
      return;
    headed_ = true;
    std::string header;
    for (std::size_t column = 0; column < kColumns.size(); ++column)
      header.append(column == 0 ? "" : ",").append(kColumns[column]);
    out_ << header << "\r\n";
  }

  std::ostream& out_;
  bool headed_ = false;
};

class JsonWriter : public Writer {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}
  void Add(const Record& record) override {
    out_ << (first_ ? "[\n" : ",\n") << "{";
    first_ = false;
    const std::vector<Cell> cells = CellsOf(record, 'T');
    for (std::size_t column = 0; column < cells.size(); ++column) {
      out_ << (column == 0 ? "" : ",") << JsonString(kColumns[column]) << ":"
           << JsonValue(cells[column]);
    }
    out_ << "}";
  }
  void Finish() override { out_ << (first_ ? "[]\n" : "\n]\n"); }

 private:
  std::ostream& out_;
  bool first_ = true;
};

}  // namespace

std::unique_ptr<Writer> MakeWriter(Format format, std::ostream& out) {
  switch (format) {
    case Format::Csv:
      return std::make_unique<CsvWriter>(out);
    case Format::Json:
      return std::make_unique<JsonWriter>(out);
    case Format::Table:
      break;
  }
  return std::make_unique<TableWriter>(out);
}

std::optional<std::string> DayCountText(double days, char separator) {
  // 0001-01-01 and the end of 9999-12-31; beyond them no calendar date is known.
  if (!std::isfinite(days) || days <= -693594.0 || days >= 2958466.0)
    return std::nullopt;
  const plat::TDateTimeParts parts = plat::DecodeDateTime(days);
  if (parts.Year < 1 || parts.Year > 9999)
    return std::nullopt;
  return plat::FormatDateTime(std::string("yyyy-mm-dd") + separator + "hh:nn:ss", days);
}

}  // namespace records
