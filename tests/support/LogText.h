#pragma once

#include <string>
#include <string_view>
#include <vector>

// Reading the program's daily log as the tests look at it.
namespace testing_support {

// The log's lines without their CR LF. A last line without one is kept with
// "<unterminated>" after it, which no whole line the log writes can end with.
std::vector<std::string> LogLines(std::string_view content);

// Whether `line` starts with the log's time stamp and its blank, "yyyy-mm-dd hh:nn:ss ".
bool HasStamp(std::string_view line);
constexpr std::size_t kStampSize = 20;

// The lines with their time stamps cut off where they have one (the lines of a
// request's own text carry none).
std::vector<std::string> Unstamped(std::vector<std::string> lines);

// Each line's text: Unstamped(LogLines(content)).
std::vector<std::string> LogTexts(std::string_view content);

// Every log in `dir` ("*.LOG", in the order of their names), one after the other.
std::string DayLogs(const std::string& dir);

}  // namespace testing_support
