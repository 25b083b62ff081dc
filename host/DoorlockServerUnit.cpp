#include "host/DoorlockServerUnit.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "doorlock/DoorlockMessageUnit.h"
#include "host/AllowedClientsUnit.h"
#include "host/LogFileUnit.h"
#include "host/ServiceNotifyUnit.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 15;
constexpr auto kDeactivationWait = std::chrono::milliseconds(5000);
std::atomic<int> threadsRunning{0};
// Connection threads only parse, log and call the store; an idle one then costs
// little memory even by the thousand.
constexpr std::size_t kConnectionStackSize = 256 * 1024;
// After the answer, what the client still sends is read away for a moment before
// closing, so that unread bytes do not reset the connection under the answer.
constexpr int kLingerSeconds = 1;
constexpr std::size_t kLingerBytes = 64 * 1024;
// Descriptors no connection may take: the log, Option.ini and its replacement,
// Client.mdb with SQLite's journal files, the encoder libraries' own files, and
// what the window opens. Without them a crowd of connections could make a card
// operation fail halfway, after its card number was used up.
constexpr int kReservedDescriptors = 64;
// Threads no connection may take, under a task limit: the window's, the libraries'.
constexpr long long kReservedThreads = 8;
// How long the acceptor waits before looking again when room is slow to come.
constexpr auto kRoomRecheck = std::chrono::milliseconds(50);
// How long the acceptor waits for a client before it goes round again.
constexpr auto kAcceptorTick = std::chrono::milliseconds(1000);
// A refused address is logged once in this time, and so many addresses are kept in
// mind for it.
constexpr auto kRefusalLogInterval = std::chrono::minutes(1);
constexpr std::size_t kRefusalsRemembered = 4096;

// A connection thread's socket.
class TSocketConnection : public TConnection {
 public:
  explicit TSocketConnection(int fd) : fd_(fd) {}

  void Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        throw std::runtime_error(std::strerror(errno));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Every byte up to the first 0x00 byte, which is consumed; false when the client
  // closes first or sends more than kMaxRequestBytes without one. No time limit.
  bool ReadRequest(std::string& request) {
    char buffer[4096];
    request.clear();
    for (;;) {
      const std::size_t room = kMaxRequestBytes + 1 - request.size();
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, room), 0);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      const std::string_view chunk(buffer, static_cast<std::size_t>(n));
      const std::size_t zero = chunk.find('\0');
      if (zero != std::string_view::npos) {
        request.append(chunk.substr(0, zero));
        return request.size() <= kMaxRequestBytes;
      }
      request.append(chunk);
      if (request.size() > kMaxRequestBytes)
        return false;
    }
  }

  // Ends our side at once, then reads away what the client may still send.
  void Disconnect() {
    ::shutdown(fd_, SHUT_WR);
    timeval timeout{kLingerSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[4096];
    std::size_t drained = 0;
    while (drained < kLingerBytes) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0)
        break;
      drained += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

}  // namespace

struct TDoorlockServer::State {
  // One open connection; its thread owns it, the others touch it under the mutex.
  struct Connection {
    explicit Connection(int descriptor) : fd(descriptor) {}
    int fd;
    bool waiting = true;                     // its request is not yet whole
    bool evicted = false;                    // closed to make room for a newer one
    std::list<Connection*>::iterator place;  // in `waiting` while waiting
  };

  std::mutex mutex;
  std::condition_variable threadsDone;  // a connection has ended
  std::set<int> connections;            // open sockets, so deactivation can shut them down
  std::list<Connection*> waiting;       // connections still reading, the oldest first
  int evicting = 0;                     // evicted, not yet closed
  int running = 0;                      // connection threads not yet finished
  std::uint64_t finished = 0;           // connections ended so far
  std::chrono::milliseconds deactivationWait = kDeactivationWait;
  bool stopping = false;
  int listenFd = -1;
  int defaultPort = 0;
  int boundPort = 0;
  int maxConnections = 0;  // as set; 0 means from the process's limits
  int ceiling = 0;         // in force while active
  std::string allowedList;
  std::thread acceptor;

  // The acceptor's own, set up before it starts and taken down after it ends.
  TAllowedClients allowed;
  TServiceNotifier notifier;
  // A descriptor held back so that a client can be accepted, and its address seen,
  // when the table is full; reopened whenever a descriptor is free.
  int spareFd = -1;
  std::map<std::uint32_t, Clock::time_point> refusalsLogged;
};

namespace {

using State = TDoorlockServer::State;
using Connection = State::Connection;

// Closes the longest-waiting connection's socket under its thread, which then ends;
// false when every open connection but `keep` has its request already.
bool EvictOldestWaiting(State& state, const Connection* keep = nullptr) {
  if (state.waiting.empty() || state.waiting.front() == keep)
    return false;
  Connection* const oldest = state.waiting.front();
  state.waiting.pop_front();
  oldest->waiting = false;
  oldest->evicted = true;
  ++state.evicting;
  ::shutdown(oldest->fd, SHUT_RDWR);
  return true;
}

// Waits a moment for a connection to end; true when one did. A connection that ends
// shows that the program is not hung, and the watchdog hears so: it is not fed while
// the acceptor waits for room that never comes.
bool WaitForProgress(State& state, std::unique_lock<std::mutex>& lock) {
  const std::uint64_t before = state.finished;
  state.threadsDone.wait_for(lock, kRoomRecheck);
  if (state.finished == before)
    return false;
  state.notifier.KeepAlive(Clock::now());
  return true;
}

// Once the request is whole, the connection is no longer one that may be closed to
// make room: what it asks for is carried out and answered. False when it was closed
// first, and then its request is dropped unread.
bool ClaimRequest(State& state, Connection& connection) {
  std::lock_guard lock(state.mutex);
  if (connection.evicted)
    return false;
  state.waiting.erase(connection.place);
  connection.waiting = false;
  return true;
}

// Serves the one request of a connection; an error ends it without a response.
void TCPServerExecute(TSocketConnection& socket, State& state, Connection& connection) {
  try {
    TDoorlockMessageHandler handler;
    std::string request;
    if (!socket.ReadRequest(request) || !ClaimRequest(state, connection))
      return;
    handler.HandleMessage(socket, DecodeRequest(request));
  } catch (const plat::EIniFileException& e) {
    // Option.ini could not take the card counter. The log may be what cannot be
    // written either, so standard error (a service's journal) tells the operator.
    ReportOnStandardError("a request ended without a response: " + plat::GbkToUtf8(e.what()));
  } catch (...) {
    // No response; the connection is closed by the caller.
  }
}

struct ConnectionStart {
  std::shared_ptr<State> state;  // keeps the state alive for a thread left running
  Connection connection;
};

void FinishConnection(State& state, Connection& connection) {
  std::lock_guard lock(state.mutex);
  if (connection.waiting)
    state.waiting.erase(connection.place);
  if (connection.evicted)
    --state.evicting;
  // Closed under the lock, so deactivation never shuts down a reused descriptor.
  state.connections.erase(connection.fd);
  ::close(connection.fd);
  --state.running;
  ++state.finished;
  --threadsRunning;
  state.threadsDone.notify_all();
}

void* ConnectionThread(void* argument) {
  std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(argument));
  {
    TSocketConnection socket(start->connection.fd);
    TCPServerExecute(socket, *start->state, start->connection);
    socket.Disconnect();
  }
  FinishConnection(*start->state, start->connection);
  return nullptr;
}

int CreateConnectionThread(ConnectionStart* start) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConnectionStackSize);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, ConnectionThread, start);
  pthread_attr_destroy(&attributes);
  return rc;
}

// Gives the connection a thread of its own. When no thread can be started (a task
// limit, memory), the connection that has waited longest without a whole request is
// closed, and its thread's end lets this one start; the connection is closed only
// when no thread of the server's own can end and make way.
void StartConnection(const std::shared_ptr<State>& state, int fd) {
  auto start = std::make_unique<ConnectionStart>(ConnectionStart{state, Connection(fd)});
  {
    std::lock_guard lock(state->mutex);
    if (state->stopping) {
      ::close(fd);
      return;
    }
    state->connections.insert(fd);
    start->connection.place = state->waiting.insert(state->waiting.end(), &start->connection);
    ++state->running;
    ++threadsRunning;
  }
  // A thread that has just ended may not have left yet: it is given a moment before
  // another connection is closed.
  bool justEnded = false;
  for (;;) {
    if (CreateConnectionThread(start.get()) == 0) {
      static_cast<void>(start.release());  // the thread owns it now
      return;
    }
    std::unique_lock lock(state->mutex);
    if (state->stopping)
      break;
    // Nothing of the server's own can make way when this connection is alone.
    if (!justEnded && state->evicting == 0 && !EvictOldestWaiting(*state, &start->connection) &&
        state->running == 1)
      break;
    justEnded = WaitForProgress(*state, lock);
  }
  FinishConnection(*state, start->connection);
}

bool Stopping(State& state) {
  std::lock_guard lock(state.mutex);
  return state.stopping;
}

// True when a client waits to be accepted; false after `tick` without one, or when
// the listener was shut down.
bool ConnectAttemptWithin(const State& state, std::chrono::milliseconds tick) {
  pollfd listener{state.listenFd, POLLIN, 0};
  return ::poll(&listener, 1, static_cast<int>(tick.count())) > 0 &&
         (listener.revents & POLLIN) != 0 && (listener.revents & (POLLHUP | POLLERR)) == 0;
}

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

int Accept(const State& state, sockaddr_in& peer) {
  socklen_t length = sizeof peer;
  return ::accept4(state.listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
}

void KeepSpare(State& state) {
  if (state.spareFd < 0)
    state.spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// The socket of a client that waits, or -1 to look again. Out of descriptors (or
// memory), the spare takes it, so that its address is known before anyone's
// connection is closed for it; without the spare, the connection that has waited
// longest without a whole request makes room, and only now that a client is there.
int AcceptOne(State& state, sockaddr_in& peer) {
  int fd = Accept(state, peer);
  if (fd >= 0 || !OutOfDescriptors(errno))
    return fd;
  if (state.spareFd >= 0) {
    ::close(state.spareFd);
    state.spareFd = -1;
    fd = Accept(state, peer);
    if (fd >= 0 || !OutOfDescriptors(errno))
      return fd;
  }
  for (;;) {
    {
      std::unique_lock lock(state.mutex);
      if (state.stopping)
        return -1;
      if (state.evicting == 0)
        EvictOldestWaiting(state);
      WaitForProgress(state, lock);
    }
    fd = Accept(state, peer);
    if (fd >= 0 || !OutOfDescriptors(errno))
      return fd;
  }
}

// Returns once one more connection fits under the ceiling, closing the connections
// that have waited longest if need be; false when the server stops meanwhile.
bool MakeRoom(State& state) {
  std::unique_lock lock(state.mutex);
  while (!state.stopping && static_cast<int>(state.connections.size()) >= state.ceiling) {
    // Those already evicted are on their way out; close only as many more as needed.
    if (static_cast<int>(state.connections.size()) - state.evicting >= state.ceiling)
      EvictOldestWaiting(state);
    // Otherwise every connection is being answered, and one ends soon.
    WaitForProgress(state, lock);
  }
  return !state.stopping;
}

const std::string& RefusedText() {
  static const std::string text = plat::Utf8ToGbk("拒绝连接，地址不在AllowedClients中: ");
  return text;
}

const std::string& FaultyListText() {
  static const std::string text =
      plat::Utf8ToGbk("AllowedClients中的地址无法识别，只允许127.0.0.1连接: ");
  return text;
}

// One line per address and minute, so that a host that keeps trying cannot fill the log.
void LogRefusal(State& state, std::uint32_t address) {
  const Clock::time_point now = Clock::now();
  auto& logged = state.refusalsLogged;
  const auto found = logged.find(address);
  if (found != logged.end() && now - found->second < kRefusalLogInterval)
    return;
  if (found == logged.end() && logged.size() >= kRefusalsRemembered) {
    std::erase_if(logged,
                  [now](const auto& entry) { return now - entry.second >= kRefusalLogInterval; });
    if (logged.size() >= kRefusalsRemembered)
      return;  // thousands of addresses within a minute: no line rather than a flooded log
  }
  logged[address] = now;
  WriteLog(RefusedText() + Ipv4Text(address));
}

void AcceptLoop(const std::shared_ptr<State>& state) {
  State& s = *state;
  // Often enough to feed the watchdog twice a period.
  std::chrono::milliseconds tick = kAcceptorTick;
  if (s.notifier.WatchdogPeriod().count() > 0) {
    tick = std::clamp(
        std::chrono::duration_cast<std::chrono::milliseconds>(s.notifier.WatchdogPeriod() / 2),
        std::chrono::milliseconds(1), kAcceptorTick);
  }
  while (!Stopping(s)) {
    s.notifier.KeepAlive(Clock::now());
    KeepSpare(s);
    if (!ConnectAttemptWithin(s, tick))
      continue;
    sockaddr_in peer{};
    const int fd = AcceptOne(s, peer);
    if (fd < 0)
      continue;
    const std::uint32_t address = ntohl(peer.sin_addr.s_addr);
    if (!s.allowed.Allows(address)) {
      ::close(fd);
      LogRefusal(s, address);
      continue;
    }
    if (!MakeRoom(s)) {
      ::close(fd);
      return;
    }
    StartConnection(state, fd);
  }
}

// Raises the soft limit of open files to the hard limit; returns the soft limit then
// in force.
rlim_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 1024;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
      limit = raised;
  }
  return limit.rlim_cur;
}

// Entries of a /proc directory, or -1 when it cannot be read.
int DirectoryEntries(const char* path) {
  DIR* const dir = ::opendir(path);
  if (dir == nullptr)
    return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.')
      ++count;
  }
  ::closedir(dir);
  return count;
}

int OpenDescriptorCount() {
  const int entries = DirectoryEntries("/proc/self/fd");
  if (entries >= 0)
    return entries - 1;  // the directory's own
  int count = 0;
  for (int fd = 0; fd < 65536; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1)
      ++count;
  }
  return count;
}

// The tasks RLIMIT_NPROC counts: every thread of every process of the account, as
// far as /proc shows them; at least this process's.
long long AccountTasks() {
  const long long own = std::max(1, DirectoryEntries("/proc/self/task"));
  DIR* const proc = ::opendir("/proc");
  if (proc == nullptr)
    return own;
  const std::string uid = std::to_string(::getuid());
  long long tasks = 0;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
      continue;
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    std::string line;
    bool ours = false;
    while (std::getline(status, line)) {
      if (line.rfind("Uid:", 0) == 0) {
        std::istringstream fields(line.substr(4));
        std::string real;
        fields >> real;
        ours = real == uid;
      } else if (ours && line.rfind("Threads:", 0) == 0) {
        tasks += std::atoll(line.c_str() + 8);
        break;
      }
    }
  }
  ::closedir(proc);
  return std::max(own, tasks);
}

// Threads the process may still start; the largest number when no limit is known.
long long ThreadRoom() {
  long long room = std::numeric_limits<long long>::max();
  rlimit limit{};
  // Root is not held to RLIMIT_NPROC.
  if (::getuid() != 0 && ::getrlimit(RLIMIT_NPROC, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY) {
    room = std::min(room, static_cast<long long>(limit.rlim_cur) - AccountTasks());
  }
  if (const std::optional<long long> cgroup = CgroupTaskRoom())
    room = std::min(room, *cgroup);
  return room;
}

// What the open file limit leaves for connections beside the descriptors open now
// and the reserve, and what a task limit leaves beside the threads' reserve; at
// least one.
int ConnectionCeiling() {
  const rlim_t limit = std::min<rlim_t>(RaiseOpenFileLimit(), std::numeric_limits<int>::max());
  long long room = static_cast<long long>(limit) - OpenDescriptorCount() - kReservedDescriptors;
  room = std::min(room, ThreadRoom() - kReservedThreads);  // no task limit: no change
  return static_cast<int>(std::max(1LL, room));
}

// A number in a cgroup file, or nullopt for "max", a missing file or anything else.
std::optional<long long> CgroupNumber(const std::string& path) {
  std::ifstream in(path);
  long long value = 0;
  if (!(in >> value) || value < 0)
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<long long> CgroupTaskRoom(const std::string& cgroupList,
                                        const std::string& cgroupRoot) {
  // Lines "id:controllers:path": the unified hierarchy is "0::path"; where the pids
  // controller has a hierarchy of its own (cgroup v1), that one counts.
  std::ifstream in(cgroupList);
  std::string line;
  std::string base;
  std::string path;
  while (std::getline(in, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos)
      continue;
    std::string controllers = ",";
    controllers.append(line, first + 1, second - first - 1).push_back(',');
    if (controllers.find(",pids,") != std::string::npos) {
      base = cgroupRoot + "/pids";
      path = line.substr(second + 1);
      break;
    }
    if (line.compare(0, second + 1, "0::") == 0) {
      base = cgroupRoot;
      path = line.substr(second + 1);
    }
  }
  if (base.empty())
    return std::nullopt;
  // The cgroup and each one above it: every level's limit binds.
  std::optional<long long> room;
  while (!path.empty() && path.back() == '/')
    path.pop_back();
  for (;;) {
    const std::string dir = base + path;
    const std::optional<long long> max = CgroupNumber(dir + "/pids.max");
    const std::optional<long long> current = CgroupNumber(dir + "/pids.current");
    if (max && current)
      room = std::min(room.value_or(std::numeric_limits<long long>::max()), *max - *current);
    if (path.empty())
      break;
    const std::size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash);
  }
  return room;
}

TDoorlockServer::TDoorlockServer() : state_(std::make_shared<State>()) {}

TDoorlockServer::~TDoorlockServer() {
  try {
    Deactivate();
  } catch (const ETerminateThreadTimeout&) {
    // Threads still running keep the state alive through their own reference.
  }
}

void TDoorlockServer::SetDefaultPort(int port) {
  state_->defaultPort = port;
}
int TDoorlockServer::DefaultPort() const {
  return state_->defaultPort;
}
int TDoorlockServer::BoundPort() const {
  return state_->boundPort;
}
bool TDoorlockServer::Active() const {
  return state_->listenFd >= 0;
}
int TDoorlockServer::MaxConnections() const {
  return state_->ceiling;
}
void TDoorlockServer::SetMaxConnections(int count) {
  state_->maxConnections = count;
}
void TDoorlockServer::SetAllowedClients(std::string list) {
  state_->allowedList = std::move(list);
}

void TDoorlockServer::Activate() {
  if (Active())
    return;
  const int port = state_->defaultPort;
  auto fail = [port](int fd, const char* what) {
    const int error = errno;
    if (fd >= 0)
      ::close(fd);
    throw std::runtime_error("Cannot " + std::string(what) + " on port " + std::to_string(port) +
                             ": " + std::strerror(error));
  };
  // Not blocking: the acceptor waits in poll, and a client that gave up before it was
  // accepted must not hold it in accept.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    fail(fd, "open a socket");
  const int one = 1;
  // A restart right after a stop must not fail on connections in TIME_WAIT.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    fail(fd, "listen");
  if (::listen(fd, kListenBacklog) != 0)
    fail(fd, "listen");
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);

  State& s = *state_;
  s.allowed = TAllowedClients::Parse(s.allowedList);
  if (!s.allowed.FaultyEntry().empty())
    WriteLog(FaultyListText() + s.allowed.FaultyEntry());
  s.refusalsLogged.clear();
  // Open before the ceiling is reckoned, which counts them.
  s.notifier.Open();
  KeepSpare(s);
  const int ceiling = s.maxConnections > 0 ? s.maxConnections : ConnectionCeiling();

  std::lock_guard lock(s.mutex);
  s.ceiling = ceiling;
  s.boundPort = ntohs(address.sin_port);
  s.stopping = false;
  s.listenFd = fd;
  // The port listens: clients queue from here on, and are taken once the acceptor runs.
  s.notifier.Notify("READY=1\nSTATUS=Listening on port " + std::to_string(s.boundPort));
  s.acceptor = std::thread(AcceptLoop, state_);
}

void TDoorlockServer::Deactivate() {
  if (!Active())
    return;
  State& s = *state_;
  std::chrono::steady_clock::time_point deadline;
  {
    std::lock_guard lock(s.mutex);
    deadline = std::chrono::steady_clock::now() + s.deactivationWait;
    s.stopping = true;
    s.threadsDone.notify_all();  // an acceptor waiting for room
  }
  s.notifier.Notify("STOPPING=1");
  ::shutdown(s.listenFd, SHUT_RDWR);  // wakes the acceptor's poll
  s.acceptor.join();
  ::close(s.listenFd);
  s.listenFd = -1;
  if (s.spareFd >= 0)
    ::close(s.spareFd);
  s.spareFd = -1;
  s.notifier.Close();

  std::unique_lock lock(s.mutex);
  for (const int fd : s.connections)
    ::shutdown(fd, SHUT_RDWR);
  if (!s.threadsDone.wait_until(lock, deadline, [&] { return s.running == 0; })) {
    throw ETerminateThreadTimeout();
  }
}

void TDoorlockServer::SetDeactivationWait(std::chrono::milliseconds wait) {
  std::lock_guard lock(state_->mutex);
  state_->deactivationWait = wait;
}

int ConnectionThreadsRunning() {
  return threadsRunning.load();
}
