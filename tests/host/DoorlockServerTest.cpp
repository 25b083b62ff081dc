#include "host/DoorlockServerUnit.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "encoders/BaseDoorlockUnit.h"
#include "tests/support/CoreGlobals.h"
#include "tests/support/FakeDoorlock.h"
#include "tests/support/NotifySocket.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestClient.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/WaitUntil.h"

using namespace testing_support;

namespace {

const std::string kRead = std::string("<r type=\"ReadCard\"/>") + '\0';

class ServerTest : public ::testing::Test {
 protected:
  explicit ServerTest(int maxConnections = 0) {
    globals.Objects().LendDriver(&driver);
    server.SetDefaultPort(0);
    server.SetMaxConnections(maxConnections);
    server.Activate();
  }
  CoreGlobals globals;
  FakeDoorlock driver;
  TDoorlockServer server;
};

// A server that holds few connections, so that a handful of clients fill it.
template <int kMax>
class FullServerTest : public ServerTest {
 protected:
  FullServerTest() : ServerTest(kMax) {}
};
using ServerOfThreeTest = FullServerTest<3>;
using ServerOfTwoTest = FullServerTest<2>;

// Blocks the fake encoder's ReadCard until released, and tells when a request got there.
class BlockedRead {
 public:
  explicit BlockedRead(FakeDoorlock& driver) : released_(release_.get_future().share()) {
    std::lock_guard sync(DoorlockMutex());  // orders this before a connection thread's read
    driver.onRead = [this] {
      if (!entered_.exchange(true))
        enteredPromise_.set_value();
      released_.wait();
    };
  }
  ~BlockedRead() { Release(); }
  void WaitUntilEntered() { enteredPromise_.get_future().wait(); }
  void Release() {
    if (!done_)
      release_.set_value();
    done_ = true;
  }

 private:
  std::atomic<bool> entered_{false};
  std::promise<void> enteredPromise_;
  std::promise<void> release_;
  std::shared_future<void> released_;
  bool done_ = false;
};

}  // namespace

TEST(ServerLimitsTest, ActivationRaisesTheOpenFileLimitAndLeavesAReserveBesideConnections) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 2048)
    GTEST_SKIP() << "the hard limit of open files is " << before.rlim_max << ", too low to tell";
  rlimit lowered = before;
  lowered.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  CoreGlobals globals;
  TDoorlockServer server;
  server.SetDefaultPort(0);
  EXPECT_EQ(server.MaxConnections(), 0);
  server.Activate();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  const rlim_t hard = before.rlim_max;
  EXPECT_EQ(after.rlim_cur, hard);
  // Beside what is open now, a reserve for the program's own files.
  EXPECT_GT(server.MaxConnections(), static_cast<int>(hard) - 200);
  EXPECT_LE(server.MaxConnections(), static_cast<int>(hard) - 64 - 4);
  server.Deactivate();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

TEST_F(ServerTest, TwoClientsAreServedWhileAThirdHoldsAnIdleConnection) {
  TestClient idle(server.BoundPort());
  ASSERT_TRUE(idle.Connected());
  TestClient slow(server.BoundPort());
  ASSERT_TRUE(slow.Send("<r type=\"Read"));  // its thread waits for the rest
  // Another client is answered meanwhile: each connection has a thread of its own.
  EXPECT_EQ(Exchange(server.BoundPort(), kRead), FramedResponse("200", "读卡成功", 4711));
  ASSERT_TRUE(slow.Send("Card\"/>" + std::string(1, '\0')));
  EXPECT_EQ(slow.ReadAll(), FramedResponse("200", "读卡成功", 4711));

  // Deactivation shuts the idle connection down and does not wait for it.
  EXPECT_NO_THROW(server.Deactivate());
  EXPECT_FALSE(server.Active());
  EXPECT_TRUE(idle.ServerClosed());
}

TEST_F(ServerTest, StopsListeningAndCanStartAgainOnTheSamePortAtOnce) {
  const int port = server.BoundPort();
  ASSERT_EQ(Exchange(port, kRead), FramedResponse("200", "读卡成功", 4711));
  server.Deactivate();
  EXPECT_FALSE(TestClient(port).Connected());

  // The served connection may sit in TIME_WAIT; address reuse lets the port bind.
  TDoorlockServer again;
  again.SetDefaultPort(port);
  EXPECT_NO_THROW(again.Activate());
  EXPECT_EQ(again.BoundPort(), port);
  EXPECT_EQ(Exchange(port, kRead), FramedResponse("200", "读卡成功", 4711));
}

TEST_F(ServerTest, APortInUseIsRefusedWithAMessageNamingIt) {
  TDoorlockServer second;
  second.SetDefaultPort(server.BoundPort());
  try {
    second.Activate();
    FAIL() << "a second server bound the same port";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("port " + std::to_string(server.BoundPort())),
              std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(second.Active());
}

TEST_F(ServerTest, ManyConnectionsAtOnceAreAllAnswered) {
  constexpr int kClients = 32;
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kClients; ++i) {
    answers.push_back(std::async(std::launch::async,
                                 [port = server.BoundPort()] { return Exchange(port, kRead); }));
  }
  for (auto& answer : answers)
    EXPECT_EQ(answer.get(), FramedResponse("200", "读卡成功", 4711));
}

TEST_F(ServerTest, TwoHundredIdleConnectionsNeitherBlockServiceNorDeactivation) {
  std::vector<std::unique_ptr<TestClient>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<TestClient>(server.BoundPort()));
    ASSERT_TRUE(idle.back()->Connected());
  }
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Exchange(server.BoundPort(), kRead), FramedResponse("200", "读卡成功", 4711));
  }
  // Within its wait, or it would raise "Terminate Thread Timeout".
  EXPECT_NO_THROW(server.Deactivate());
  for (auto& client : idle)
    EXPECT_TRUE(client->ServerClosed());
}

TEST_F(ServerTest, AThreadStillRunningAfterTheWaitEndsDeactivationWithAnError) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  {
    std::lock_guard sync(DoorlockMutex());  // orders this before the connection thread's read
    driver.onRead = [&] {
      entered.set_value();
      released.wait();
    };
  }
  TestClient client(server.BoundPort());
  ASSERT_TRUE(client.Send(kRead));
  entered.get_future().wait();  // the request is inside the driver now

  server.SetDeactivationWait(std::chrono::milliseconds(200));
  try {
    server.Deactivate();
    ADD_FAILURE() << "deactivation did not report the running thread";
  } catch (const ETerminateThreadTimeout& e) {
    EXPECT_STREQ(e.what(), "Terminate Thread Timeout");
  }
  EXPECT_FALSE(server.Active());
  release.set_value();
  // The thread finishes on its own; wait for its last log line before the fixture goes.
  const std::string done = Gbk("完成一次操作");
  const auto lastLine = [&] {
    const std::vector<std::string> texts = globals.LogTexts();
    return texts.empty() ? std::string() : texts.back();
  };
  EXPECT_TRUE(WaitUntil([&] { return lastLine() == done && ConnectionThreadsRunning() == 0; },
                        std::chrono::seconds(10)))
      << lastLine();
}

TEST_F(ServerOfThreeTest, ANewClientAtTheCeilingClosesTheConnectionThatWaitedLongest) {
  const int port = server.BoundPort();
  TestClient first(port);  // sends nothing
  TestClient second(port);
  ASSERT_TRUE(second.Send("<r type=\"Read"));  // slow: half a request
  TestClient third(port);
  ASSERT_TRUE(first.Connected() && third.Connected());

  // Full: each newcomer takes the place of the one that has waited longest.
  TestClient fourth(port);
  ASSERT_TRUE(fourth.Connected());
  EXPECT_TRUE(first.ServerClosed());
  TestClient fifth(port);
  ASSERT_TRUE(fifth.Connected());
  EXPECT_TRUE(second.ServerClosed());  // half a request is not a request

  // Those that were spared are served as ever, the newcomers included.
  ASSERT_TRUE(third.Send(kRead));
  EXPECT_EQ(third.ReadAll(), FramedResponse("200", "读卡成功", 4711));
  ASSERT_TRUE(fourth.Send(kRead));
  EXPECT_EQ(fourth.ReadAll(), FramedResponse("200", "读卡成功", 4711));
  // A full server still deactivates at once, closing what is left.
  EXPECT_NO_THROW(server.Deactivate());
  EXPECT_TRUE(fifth.ServerClosed());
}

TEST_F(ServerOfTwoTest, AConnectionWhoseRequestIsWholeIsNeverClosedToMakeRoom) {
  const int port = server.BoundPort();
  BlockedRead blocked(driver);
  TestClient inEncoder(port);  // the oldest, but its request is being carried out
  ASSERT_TRUE(inEncoder.Send(kRead));
  blocked.WaitUntilEntered();
  TestClient idle(port);
  ASSERT_TRUE(idle.Connected());

  auto fresh = std::async(std::launch::async, [port] { return Exchange(port, kRead); });
  EXPECT_TRUE(idle.ServerClosed());  // the one waiting for its request made room
  blocked.Release();
  EXPECT_EQ(inEncoder.ReadAll(), FramedResponse("200", "读卡成功", 4711));
  EXPECT_EQ(fresh.get(), FramedResponse("200", "读卡成功", 4711));
}

namespace {

int OpenDescriptors() {
  return EntryCount("/proc/self/fd") - 1;  // the directory's own
}
int Threads() {
  return EntryCount("/proc/self/task");
}

// A client socket made now and connected later, so that it needs no descriptor once
// the process has none left.
class LateClient {
 public:
  LateClient() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~LateClient() { ::close(fd_); }
  bool Connect(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  std::string Exchange(const std::string& request) {
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
      return {};
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
    return answer;
  }

 private:
  int fd_;
};

// In a child process of its own: the process runs out of descriptors below the
// server's ceiling, as when files are opened beyond the reserve or the system's
// table is full. The exit status is the number of faults found.
[[noreturn]] void RunOutOfDescriptorsWithIdleClients() {
  constexpr int kIdle = 10;
  CoreGlobals globals;
  FakeDoorlock driver;
  globals.Objects().LendDriver(&driver);
  TDoorlockServer server;
  server.SetDefaultPort(0);
  server.SetMaxConnections(1000);  // the ceiling is not what stops it here
  server.Activate();
  const int port = server.BoundPort();
  // Open now, to be read again once no descriptor is left.
  DIR* const tasks = ::opendir("/proc/self/task");
  const auto threadCount = [tasks] {
    ::rewinddir(tasks);
    int count = 0;
    while (const dirent* entry = ::readdir(tasks))
      count += entry->d_name[0] != '.' ? 1 : 0;
    return count;
  };
  const int threads = threadCount();
  // Loads what the first request needs once (the text converters' modules).
  if (Exchange(port, kRead) != FramedResponse("200", "读卡成功", 4711))
    std::_Exit(100);
  const auto waitForThreads = [&](int connections) {
    return testing_support::WaitUntil([&] { return threadCount() == threads + connections; },
                                      std::chrono::seconds(10));
  };
  waitForThreads(0);  // the first connection's thread has ended
  std::vector<std::unique_ptr<TestClient>> idle;
  for (int i = 0; i < kIdle; ++i)
    idle.push_back(std::make_unique<TestClient>(port));
  waitForThreads(kIdle);  // each idle connection has its own
  LateClient second;
  LateClient third;

  // Every descriptor taken.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(OpenDescriptors() + 16, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
    filler.push_back(fd);

  int faults = 0;
  const auto fault = [&faults](const char* what) {
    std::fprintf(stderr, "%s\n", what);
    ++faults;
  };
  // A client that connects is taken all the same, and with nobody else connecting
  // nobody's connection is closed for the next one.
  if (!second.Connect(port) || !waitForThreads(kIdle + 1))
    fault("the second client was not taken");
  if (idle.front()->ClosedWithin(std::chrono::seconds(1)))
    fault("an idle connection was closed while nobody else connected");
  // The next client takes the place of the connection that waited longest.
  if (!third.Connect(port) || third.Exchange(kRead) != FramedResponse("200", "读卡成功", 4711))
    fault("the third client got no answer");
  if (!idle.front()->ServerClosed())
    fault("the oldest idle connection is still open");
  if (idle[1]->ClosedWithin(std::chrono::milliseconds(0)))
    fault("more connections were closed than clients came");
  std::_Exit(faults);
}
}  // namespace

TEST(ServerLimitsTest, WithoutDescriptorsTheConnectionThatWaitedLongestMakesRoomOnlyForAClient) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's runtime opens files of its own now and then, so the "
                  "process's last free descriptor cannot be told apart from its";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunOutOfDescriptorsWithIdleClients(), ::testing::ExitedWithCode(0), "");
}

TEST(ServerAllowListTest, AHostLeftOutIsClosedAtOnceUnreadAndLoggedOncePerMinute) {
  CoreGlobals globals;
  FakeDoorlock driver;
  globals.Objects().LendDriver(&driver);
  TDoorlockServer server;
  server.SetDefaultPort(0);
  server.SetAllowedClients(" 127.0.0.1 , 10.0.0.0/8");
  server.Activate();
  const int port = server.BoundPort();

  for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.2"}) {
    TestClient refused(port, from);
    ASSERT_TRUE(refused.Connected()) << from;  // the system takes it; the server closes it
    refused.Send(kRead);
    EXPECT_EQ(refused.ReadAll(), "") << from;
  }
  EXPECT_EQ(Exchange(port, kRead), FramedResponse("200", "读卡成功", 4711));
  {
    std::lock_guard lock(driver.mutex);
    EXPECT_EQ(driver.calls, std::vector<std::string>{"ReadCard"});  // the allowed client's
  }
  server.Deactivate();
  const std::vector<std::string> texts = globals.LogTexts();
  const std::string refusal = Gbk("拒绝连接，地址不在AllowedClients中: ");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), refusal + "127.0.0.2"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), refusal + "127.0.0.3"), 1);
  // The requests of the refused hosts were never read.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), Gbk("完成一次操作")), 1);
}

TEST(ServerAllowListTest, AListThatDoesNotReadIsLoggedAndLetsInThisComputerAlone) {
  CoreGlobals globals;
  FakeDoorlock driver;
  globals.Objects().LendDriver(&driver);
  TDoorlockServer server;
  server.SetDefaultPort(0);
  server.SetAllowedClients("127.0.0.2, 192.168.1.300");
  server.Activate();
  const int port = server.BoundPort();
  TestClient other(port, "127.0.0.2");
  other.Send(kRead);
  EXPECT_EQ(other.ReadAll(), "");
  EXPECT_EQ(Exchange(port, kRead), FramedResponse("200", "读卡成功", 4711));
  server.Deactivate();
  const std::vector<std::string> texts = globals.LogTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(),
            Gbk("AllowedClients中的地址无法识别，只允许127.0.0.1连接: ") + "192.168.1.300");
}

namespace {

// Sets RLIMIT_NPROC so that this process may start `room` more threads now. The limit
// counts every task of the account, which the process cannot see all of, so the room
// is found by starting threads until one fails.
bool LimitThreadsTo(int room) {
  const auto roomNow = [room] {
    std::atomic<bool> release{false};
    std::vector<pthread_t> started;
    for (int i = 0; i < room + 16; ++i) {
      pthread_t thread;
      const auto wait = [](void* flag) -> void* {
        static_cast<std::atomic<bool>*>(flag)->wait(false);
        return nullptr;
      };
      if (pthread_create(&thread, nullptr, wait, &release) != 0)
        break;
      started.push_back(thread);
    }
    release = true;
    release.notify_all();
    for (const pthread_t thread : started)
      pthread_join(thread, nullptr);
    return static_cast<int>(started.size());
  };
  rlimit limit{};
  if (::getrlimit(RLIMIT_NPROC, &limit) != 0)
    return false;
  // A first guess from the tasks in sight: this process's.
  long long soft = Threads() + room;
  for (int attempt = 0; attempt < 8; ++attempt) {
    limit.rlim_cur = static_cast<rlim_t>(std::max(1LL, soft));
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0)
      return false;
    const int found = roomNow();
    if (found == room)
      return true;
    soft += room - found;
  }
  return false;
}

// As an unprivileged account (root is not held to RLIMIT_NPROC), in a child process:
// more idle connections than threads to be had. True when a fresh client is served.
bool ServeWithFewThreads(bool limitBeforeActivation) {
  constexpr int kRoom = 24;
  CoreGlobals globals;
  FakeDoorlock driver;
  globals.Objects().LendDriver(&driver);
  TDoorlockServer server;
  server.SetDefaultPort(0);
  if (limitBeforeActivation && !LimitThreadsTo(kRoom))
    return false;
  server.Activate();
  if (!limitBeforeActivation && !LimitThreadsTo(kRoom))
    return false;
  bool ok = true;
  // The limit, where it is known at activation, lowers the ceiling to about it (other
  // processes of the account may start or end threads meanwhile); from the open file
  // limit alone it would be in the thousands.
  if (limitBeforeActivation && server.MaxConnections() >= 2 * kRoom) {
    std::fprintf(stderr, "ceiling %d with room for %d threads\n", server.MaxConnections(), kRoom);
    ok = false;
  }
  const int port = server.BoundPort();
  std::vector<std::unique_ptr<TestClient>> idle;
  for (int i = 0; i < kRoom + 8; ++i)
    idle.push_back(std::make_unique<TestClient>(port));
  if (Exchange(port, kRead) != FramedResponse("200", "读卡成功", 4711)) {
    std::fputs("a fresh client got no answer\n", stderr);
    ok = false;
  }
  if (!idle.front()->ServerClosed()) {
    std::fputs("the oldest idle connection is still open\n", stderr);
    ok = false;
  }
  idle.clear();
  server.Deactivate();
  return ok;
}

}  // namespace

TEST(ServerLimitsTest, WithoutThreadsTheConnectionThatWaitedLongestMakesRoom) {
  // The unprivileged child makes its folders here.
  const testing_support::TempDir shared(testing_support::TempDir::Reach::AnyUser);
  ASSERT_EQ(::chmod(shared.Path().c_str(), 01777), 0);
  for (const bool limitBeforeActivation : {true, false}) {
    const int status = testing_support::RunUnprivileged([&] {
      ::setenv("TMPDIR", shared.Path().c_str(), 1);
      return ServeWithFewThreads(limitBeforeActivation);
    });
    if (status == testing_support::kCannotDropPrivileges)
      GTEST_SKIP() << "cannot run as an unprivileged account";
    EXPECT_EQ(status, 0) << (limitBeforeActivation ? "limit known at activation"
                                                   : "limit set while serving");
  }
}

TEST(ServerLimitsTest, TheCgroupsTaskLimitsAreRead) {
  const testing_support::TempDir dir;
  const std::string root = dir.Path() + "cgroup";
  const auto write = [&](const std::string& file, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root + file).parent_path());
    testing_support::WriteFile(root + file, text);
  };
  // A unified hierarchy: a service's own limit under a slice's lower one.
  write("/system.slice/pids.max", "100\n");
  write("/system.slice/pids.current", "90\n");
  write("/system.slice/lock.service/pids.max", "50\n");
  write("/system.slice/lock.service/pids.current", "30\n");
  write("/user.slice/pids.max", "max\n");
  write("/user.slice/pids.current", "7\n");
  // The pids controller on a hierarchy of its own.
  write("/pids/docker/abc/pids.max", "64\n");
  write("/pids/docker/abc/pids.current", "4\n");
  const struct {
    const char* list;
    std::optional<long long> room;
  } cases[] = {
      {"0::/system.slice/lock.service\n", 10},
      {"0::/user.slice\n", std::nullopt},
      {"0::/\n", std::nullopt},
      {"12:cpu,cpuacct:/docker/abc\n8:pids:/docker/abc\n0::/\n", 60},
      {"8:pids:/docker/none\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string list = dir.File("cgroup-list");
    testing_support::WriteFile(list, c.list);
    EXPECT_EQ(CgroupTaskRoom(list, root), c.room) << c.list;
  }
  EXPECT_EQ(CgroupTaskRoom(dir.File("missing"), root), std::nullopt);
}

TEST(ServerNotifyTest, ReadyOnceListeningAndAWatchdogFedByTheAcceptorAlone) {
  const testing_support::TempDir dir;
  testing_support::NotifySocket manager(dir.File("notify"));
  // Set before any thread starts.
  const testing_support::ScopedVariable notifySocket("NOTIFY_SOCKET", dir.File("notify"));
  const testing_support::ScopedVariable watchdog("WATCHDOG_USEC", "200000");
  CoreGlobals globals;
  FakeDoorlock driver;
  globals.Objects().LendDriver(&driver);
  TDoorlockServer server;
  server.SetDefaultPort(0);
  server.SetMaxConnections(1);  // one connection inside the encoder blocks the acceptor
  server.Activate();
  const int port = server.BoundPort();

  ASSERT_TRUE(manager.Receive("READY=1"));
  EXPECT_TRUE(TestClient(port).Connected());  // the port took connections when it said so
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Exchange(port, kRead), FramedResponse("200", "读卡成功", 4711));
    EXPECT_TRUE(manager.Receive("WATCHDOG=1"));
  }

  // The acceptor waits for room that does not come: the watchdog must hear nothing.
  BlockedRead blocked(driver);
  TestClient inEncoder(port);
  ASSERT_TRUE(inEncoder.Send(kRead));
  blocked.WaitUntilEntered();
  TestClient waiting(port);
  ASSERT_TRUE(waiting.Connected());
  EXPECT_TRUE(manager.FallsSilent("WATCHDOG=1", std::chrono::seconds(1)));

  blocked.Release();
  EXPECT_EQ(inEncoder.ReadAll(), FramedResponse("200", "读卡成功", 4711));
  EXPECT_TRUE(manager.Receive("WATCHDOG=1"));
  ASSERT_TRUE(waiting.Send(kRead));
  EXPECT_EQ(waiting.ReadAll(), FramedResponse("200", "读卡成功", 4711));

  server.Deactivate();
  EXPECT_TRUE(manager.Receive("STOPPING=1"));
}
