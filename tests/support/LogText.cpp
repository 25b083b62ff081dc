/*
 * Splits the program's log files into lines ended by CR LF and cuts off the leading "yyyy-mm-dd
 * hh:nn:ss " stamp where one is present. DayLogs joins every .LOG file in a directory in name
 * order, so LogTexts(DayLogs(dir)) gives all the logged texts in one list.
 */
#include "tests/support/LogText.h"

#include <algorithm>
#include <filesystem>
#include <regex>

#include "tests/support/TempDir.h"

namespace testing_support {

std::vector<std::string> LogLines(std::string_view content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find("\r\n", start);
    if (end == std::string_view::npos) {
      // For "a\r\nb" this gives {"a", "b<unterminated>"}. Empty content gives no lines, and
      // "a\r\n" gives just {"a"}.
      lines.push_back(std::string(content.substr(start)) + "<unterminated>");
      break;
    }
    lines.emplace_back(content.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

bool HasStamp(std::string_view line) {
  static const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
  // A line shorter than 20 characters gives a shorter head, which the size check rejects before
  // the regex runs.
  const std::string head(line.substr(0, kStampSize));
  return head.size() == kStampSize && std::regex_match(head, stamp);
}

std::vector<std::string> Unstamped(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    if (HasStamp(line))
      line.erase(0, kStampSize);
  }
  return lines;
}

std::vector<std::string> LogTexts(std::string_view content) {
  return Unstamped(LogLines(content));
}

std::string DayLogs(const std::string& dir) {
  std::vector<std::filesystem::path> logs;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".LOG")
      logs.push_back(entry.path());
  }
  // The paths are sorted so the files are joined in the order of their names, not in the order the
  // directory lists them.
  std::sort(logs.begin(), logs.end());
  std::string content;
  for (const std::filesystem::path& log : logs)
    content += ReadFile(log);
  return content;
}

}  // namespace testing_support
