/*
 * Writes the bridge log by opening the file in append mode for each call and issuing a single
 * write, so every call's lines land together.
 */
#include "encoders/bridge/BridgeLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace bridge {

void TBridgeLog::Write(const std::string& text) const {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  std::string lines;
  std::size_t start = 0;
  // Each piece between line breaks gets the stamp: "a\nb" gives two lines, "a\n" gives "a" plus an
  // empty stamped line, and an empty text gives one empty stamped line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    lines += stamp + text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  const int fd = Open();
  if (fd < 0)
    return;
  [[maybe_unused]] const ssize_t n = ::write(fd, lines.data(), lines.size());
  ::close(fd);
}

int TBridgeLog::Open() const {
  return ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// Two decimals, so 1250 ms prints as "1.25 s".
std::string Seconds(TClock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", std::chrono::duration<double>(duration).count());
  return text;
}

}  // namespace bridge
