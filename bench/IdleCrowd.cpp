/*
 * Keeps a growing crowd of idle loopback connections open to one server. It paces each connect by
 * the server's accept-queue length, which it reads through a netlink socket-diagnostics dump. A
 * background thread sends one '<' byte each second on every second connection, so half the crowd
 * trickles a request that never ends. The thread counts rounds and signals the same condition
 * variable that stop uses. mutex_ guards the sockets, the stop flag and the round count.
 */
#include "bench/IdleCrowd.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "bench/LoadGenerator.h"
#include "tests/support/WaitUntil.h"

namespace bench {

namespace {

// Below the listen backlog of 15, leaving room for other clients' requests.
constexpr int kBacklogRoom = 8;
// A server that leaves its accept queue full this long has stopped taking connections.
constexpr std::chrono::seconds kTakingWait{10};

}  // namespace

// Dumps every IPv4 TCP socket in the listen state. For a listener, the kernel reports the
// accept-queue length in idiag_rqueue. Returns -1 when the netlink socket or the send fails, or
// when no IPv4 listener has this port. Because -1 is below kBacklogRoom, GrowTo goes on connecting
// when the queue cannot be read.
int AcceptQueueLength(int port) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0)
    return -1;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = 1U << TCP_LISTEN;
  int length = -1;
  if (::send(fd, &query, sizeof query, 0) == static_cast<ssize_t>(sizeof query)) {
    // Aligned for the netlink header, because NLMSG_OK and NLMSG_NEXT walk the buffer as a chain
    // of headers.
    alignas(nlmsghdr) char buffer[8192];
    bool done = false;
    while (!done) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0)
        break;
      int left = static_cast<int>(n);
      for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
           message = NLMSG_NEXT(message, left)) {
        if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
        if (ntohs(socket->id.idiag_sport) == port)
          length = static_cast<int>(socket->idiag_rqueue);
      }
    }
  }
  ::close(fd);
  return length;
}

TIdleCrowd::TIdleCrowd(int port) : port_(port), sender_([this] { SendSlowly(); }) {}

// The sender thread is stopped and joined before any socket is closed, so it never sends on a
// closed descriptor.
TIdleCrowd::~TIdleCrowd() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  sender_.join();
  for (const int fd : fds_)
    ::close(fd);
}

// Connects one at a time. Before each connect it waits until the server's accept queue has room.
// It throws if the queue stays full for ten seconds or if a connect fails.
void TIdleCrowd::GrowTo(int count) {
  while (Size() < count) {
    if (!testing_support::WaitUntil([&] { return AcceptQueueLength(port_) < kBacklogRoom; },
                                    kTakingWait))
      throw std::runtime_error("the server stopped taking connections");
    const int fd = ConnectLoopback(port_);
    if (fd < 0)
      throw std::runtime_error("idle connection " + std::to_string(Size() + 1) + " failed");
    std::lock_guard lock(mutex_);
    fds_.push_back(fd);
  }
}

void TIdleCrowd::WaitForSlowRound() {
  std::unique_lock lock(mutex_);
  // The lock is held here, and the sender only counts a round under it. Called when rounds_ is 5,
  // this returns at 7, so at least one whole round ran after the call.
  const int round = rounds_;
  wake_.wait(lock, [&] { return rounds_ >= round + 2; });  // the next one whole
}

int TIdleCrowd::Size() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(fds_.size());
}

int TIdleCrowd::ClosedByServer() {
  // Copies the descriptors under the lock, then polls them outside it with a zero timeout, so the
  // sender is never held up.
  std::vector<pollfd> polls;
  {
    std::lock_guard lock(mutex_);
    for (const int fd : fds_)
      polls.push_back({fd, POLLRDHUP, 0});
  }
  ::poll(polls.data(), polls.size(), 0);
  return static_cast<int>(std::count_if(polls.begin(), polls.end(), [](const pollfd& p) {
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }));
}

void TIdleCrowd::SendSlowly() {
  std::unique_lock lock(mutex_);
  // wait_for returns false after each one-second tick while stop_ is unset. MSG_DONTWAIT keeps a
  // full send buffer from blocking while the lock is held, and MSG_NOSIGNAL keeps a peer's close
  // from raising SIGPIPE.
  while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
    for (std::size_t i = 1; i < fds_.size(); i += 2)
      ::send(fds_[i], "<", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ++rounds_;
    wake_.notify_all();
  }
}

}  // namespace bench
