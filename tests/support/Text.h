#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

// Small helpers for the texts tests compare. Header only, so that the tests' own
// programs can use them without the test library.
namespace testing_support {

// The lines of `text`, without their "\n"; a last line without one counts too.
inline std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A command line's arguments for a test's trace: "arguments: 'a' 'b'".
inline std::string DescribeArguments(const std::vector<std::string>& args) {
  std::string text = "arguments:";
  for (const std::string& arg : args)
    text += " '" + arg + "'";
  return text;
}

// Every byte as two upper-case hexadecimal digits.
inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

}  // namespace testing_support
