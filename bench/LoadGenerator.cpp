/*
 * Client side of the load figures. Each exchange opens a new loopback connection, sends one whole
 * framed request, reads up to the 0x00 byte, checks for the expected text and closes. RunRound
 * starts its client threads together through a latch, and each thread loops until a shared
 * deadline, tallying into its own slot. The slots are merged after the threads are joined.
 * Percentile, Median and TFigure reduce the samples, and TIdleClients only holds sockets open.
 */
#include "bench/LoadGenerator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <latch>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// A client never hangs on a server that does not answer.
constexpr timeval kSocketTimeout{10, 0};

// Loops because send may take only part of the bytes, and retries on EINTR. Returns false on a
// zero result or any other error, a send timeout included.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Up to and with the first 0x00 byte; false when the server closes first.
bool ReadResponse(int fd, std::string& response) {
  // The response may hold bytes after the 0x00 byte. They are kept, and only the search for the
  // expected text sees them.
  char buffer[1024];
  response.clear();
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    response.append(buffer, static_cast<std::size_t>(n));
    if (response.find('\0') != std::string::npos)
      return true;
  }
}

// The response buffer is reused across calls, so a thread's loop makes no new string per request.
bool Exchange(int port, const std::string& request, const std::string& expect,
              std::string& response) {
  const int fd = ConnectLoopback(port);
  if (fd < 0)
    return false;
  const bool ok = SendAll(fd, request) && ReadResponse(fd, response) &&
                  response.find(expect) != std::string::npos;
  ::close(fd);
  return ok;
}

// One tally per client thread, so the threads never share a counter. RunRound merges the tallies
// only after it has joined the threads.
struct TClientTally {
  std::vector<double> latenciesMs;
  std::size_t failed = 0;
};

}  // namespace

// Both timeouts are set before connect, so every later send and recv on this socket gives up after
// 10 s.
int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kSocketTimeout, sizeof kSocketTimeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSocketTimeout, sizeof kSocketTimeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TRoundResult RunRound(int port, const std::vector<std::string>& requests, int clients,
                      double seconds, const std::string& expect) {
  // requests must not be empty, because each client takes its request index modulo the list's
  // size.
  std::vector<TClientTally> tallies(static_cast<std::size_t>(clients));
  std::latch start(1);
  Clock::time_point deadline;
  std::vector<std::thread> threads;
  threads.reserve(tallies.size());
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      TClientTally& tally = tallies[static_cast<std::size_t>(c)];
      tally.latenciesMs.reserve(4096);
      std::string response;
      start.wait();
      // Client c sends requests c, c + clients, c + 2·clients, and so on. At 8 clients, client 3
      // sends 3, 11, 19 and so on, round the list.
      for (std::size_t next = static_cast<std::size_t>(c); Clock::now() < deadline;
           next += static_cast<std::size_t>(clients)) {
        const auto begin = Clock::now();
        if (Exchange(port, requests[next % requests.size()], expect, response)) {
          const std::chrono::duration<double, std::milli> took = Clock::now() - begin;
          tally.latenciesMs.push_back(took.count());
        } else {
          ++tally.failed;
        }
      }
    });
  }
  // The deadline is written only after every thread exists, so thread creation is not timed.
  // count_down on the latch makes the write visible to the threads waiting on it.
  const auto begin = Clock::now();
  deadline =
      begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  start.count_down();
  for (std::thread& thread : threads)
    thread.join();
  // Measured after the joins, so Seconds includes the exchanges still in flight at the deadline.
  const std::chrono::duration<double> took = Clock::now() - begin;

  TRoundResult result;
  result.Seconds = took.count();
  for (TClientTally& tally : tallies) {
    result.Failed += tally.failed;
    result.LatenciesMs.insert(result.LatenciesMs.end(), tally.latenciesMs.begin(),
                              tally.latenciesMs.end());
  }
  result.Completed = result.LatenciesMs.size();
  return result;
}

std::size_t SendEach(int port, const std::vector<std::string>& requests,
                     const std::string& expect) {
  std::size_t answered = 0;
  std::string response;
  for (const std::string& request : requests)
    answered += Exchange(port, request, expect, response) ? 1 : 0;
  return answered;
}

// Nearest rank. For 10 samples, 0.99 gives rank ceil(9.9) = 10, the largest sample, and 0.5 gives
// rank 5, the lower of the two middle samples. A fraction of 0 gives the smallest sample. The
// vector is taken by value, so nth_element reorders the copy only.
double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty())
    return 0;
  const std::size_t rank = static_cast<std::size_t>(std::ceil(fraction * samples.size()));
  const std::size_t index = rank == 0 ? 0 : rank - 1;
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index),
                   samples.end());
  return samples[index];
}

double Median(std::vector<double> samples) {
  return Percentile(std::move(samples), 0.5);
}

// Keeps each round's own percentiles, so the reports can take a median over rounds.
void TFigure::Add(const TRoundResult& round) {
  Rps.push_back(round.RequestsPerSecond());
  P50.push_back(Percentile(round.LatenciesMs, 0.50));
  P99.push_back(Percentile(round.LatenciesMs, 0.99));
  Completed += round.Completed;
  Failed += round.Failed;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Throws on the first failed connect. The message gives the connection's 1-based number and errno.
TIdleClients::TIdleClients(int port, int count) {
  fds_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int fd = ConnectLoopback(port);
    if (fd < 0)
      throw std::runtime_error("could not open idle connection " + std::to_string(i + 1) + ": " +
                               std::to_string(errno));
    fds_.push_back(fd);
  }
}

TIdleClients::~TIdleClients() {
  for (const int fd : fds_)
    ::close(fd);
}

}  // namespace bench
