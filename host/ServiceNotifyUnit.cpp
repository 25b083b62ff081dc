/*
 * Implements the service-manager notification socket. Open reads the environment and keeps a
 * datagram socket and the target name, with a watchdog period only when the watchdog is meant for
 * this process. Notify sends each datagram to that name, and KeepAlive throttles watchdog
 * messages. Close, which Open and the destructor also run, releases the socket and turns the
 * watchdog off.
 */
#include "host/ServiceNotifyUnit.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// A whole number in decimal digits; -1 when the text is anything else.
long long DecimalOrMinusOne(const char* text) {
  if (text == nullptr || *text == '\0')
    return -1;
  long long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    // The bound keeps value * 10 + 9 within long long: "0042" gives 42, while "12a" or "-5" gives
    // -1.
    if (*c < '0' || *c > '9' || value > (1LL << 50))
      return -1;
    value = value * 10 + (*c - '0');
  }
  return value;
}

}  // namespace

TServiceNotifier::~TServiceNotifier() {
  Close();
}

void TServiceNotifier::Open() {
  Close();
  const char* const socketName = std::getenv("NOTIFY_SOCKET");
  if (socketName == nullptr || (socketName[0] != '/' && socketName[0] != '@'))
    return;
  address_ = socketName;
  // A name this long would leave no room in sun_path for a terminating NUL, so no socket is opened
  // and Enabled stays false.
  if (address_.size() >= sizeof(sockaddr_un::sun_path))
    return;
  if (address_[0] == '@')
    address_[0] = '\0';
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);

  // A watchdog meant for another process (WATCHDOG_PID) is not fed from here.
  const long long pid = DecimalOrMinusOne(std::getenv("WATCHDOG_PID"));
  const long long usec = DecimalOrMinusOne(std::getenv("WATCHDOG_USEC"));
  // Example: WATCHDOG_USEC=10000000 gives a period of 5 s, and KeepAlive then sends at most every
  // 2.5 s.
  if (fd_ >= 0 && usec > 0 && (pid < 0 || pid == ::getpid()))
    watchdogPeriod_ = std::chrono::microseconds(usec / 2);
}

void TServiceNotifier::Close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  watchdogPeriod_ = std::chrono::microseconds(0);
}

void TServiceNotifier::Notify(std::string_view state) {
  if (fd_ < 0)
    return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, address_.data(), address_.size());
  // A path's length counts its terminating NUL, which the zeroed struct supplies; an abstract
  // name's length does not, since each of its bytes is part of the name.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size() +
                                             (address_[0] == '\0' ? 0 : 1));
  [[maybe_unused]] const ssize_t sent =
      ::sendto(fd_, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&address), length);
}

void TServiceNotifier::KeepAlive(std::chrono::steady_clock::time_point now) {
  if (watchdogPeriod_.count() == 0 || now - lastKeepAlive_ < watchdogPeriod_ / 2)
    return;
  lastKeepAlive_ = now;
  Notify("WATCHDOG=1");
}
