/*
 * Acts as a service manager's notify socket for tests: a Unix datagram socket bound at a path that
 * the program is told to send to. Next reads one datagram at a time. Receive and FallsSilent poll
 * Next in short steps under a ten-second limit, and both use HasLine to match a whole line inside
 * a message. The destructor removes the socket file.
 */
#include "tests/support/NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/WaitUntil.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kGiveUp = std::chrono::seconds(10);

}  // namespace

NotifySocket::NotifySocket(const std::string& path)
    : path_(path), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed, and one byte must stay free for the terminating NUL of sun_path.
  if (path.size() >= sizeof address.sun_path)
    throw std::runtime_error("socket path too long: " + path);
  path.copy(address.sun_path, path.size());
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot bind a datagram socket at " + path);
}

NotifySocket::~NotifySocket() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::optional<std::string> NotifySocket::Next(std::chrono::milliseconds wait) {
  pollfd socket{fd_, POLLIN, 0};
  // A timeout and a poll error both give nullopt.
  if (::poll(&socket, 1, static_cast<int>(wait.count())) <= 0)
    return std::nullopt;
  char buffer[4096];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  // A failed recv gives an empty message rather than nullopt. A datagram longer than 4096 bytes is
  // cut to that length.
  return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

bool NotifySocket::Receive(const std::string& line) {
  return WaitUntil(
      [&] {
        const std::optional<std::string> message = Next(std::chrono::milliseconds(100));
        return message && HasLine(*message, line);
      },
      kGiveUp);
}

bool NotifySocket::FallsSilent(const std::string& line, std::chrono::milliseconds quiet) {
  auto silentSince = Clock::now();
  return WaitUntil(
      [&] {
        const std::optional<std::string> message = Next(std::chrono::milliseconds(50));
        const auto now = Clock::now();
        if (message && HasLine(*message, line))
          silentSince = now;
        return now - silentSince >= quiet;
      },
      kGiveUp);
}

bool HasLine(const std::string& message, const std::string& line) {
  // Wrapping both in newlines matches whole lines only: "STATUS=x\nREADY=1" holds "READY=1", but
  // "READY=10" does not.
  return ("\n" + message + "\n").find("\n" + line + "\n") != std::string::npos;
}

}  // namespace testing_support
