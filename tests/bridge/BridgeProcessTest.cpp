// The child processes the bridge starts: their standard streams are the ones given,
// whatever numbers the given descriptors have, and a child the bridge could not wait
// for is not reported as one that ended well.
#include "encoders/bridge/BridgeProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

using namespace bridge;

namespace {

std::string ReadAll(int fd) {
  std::string text;
  char chunk[256];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

// The test process's standard descriptor `number` is lent to a pipe's end for the time
// of the case, and given back.
class LentDescriptor {
 public:
  explicit LentDescriptor(int number) : number_(number), saved_(::dup(number)) {}
  ~LentDescriptor() {
    ::dup2(saved_, number_);
    ::close(saved_);
  }
  // Moves `fd` to the lent number.
  int Take(int fd) const {
    ::dup3(fd, number_, O_CLOEXEC);
    ::close(fd);
    return number_;
  }

 private:
  int number_;
  int saved_;
};

TEST(BridgeProcess, StreamsReachTheChildWhateverTheirDescriptorNumbers) {
  const std::string script = "read line; echo \"out:$line\"; echo \"err:$line\" >&2";
  const struct {
    int stream;  // 0 the input, 1 the output, 2 the error output
    int number;  // the descriptor its end has in the parent
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {1, 0}, {2, 0}, {2, 1}, {0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("stream " + std::to_string(c.stream) + " on descriptor " +
                 std::to_string(c.number));
    std::string out;
    std::string err;
    {
      const LentDescriptor lent(c.number);
      int pipes[3][2];
      for (auto& pipe : pipes)
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
      // The child's end: the input's reading end, the outputs' writing ends.
      int childEnds[3] = {pipes[0][0], pipes[1][1], pipes[2][1]};
      childEnds[c.stream] = lent.Take(childEnds[c.stream]);
      const pid_t pid = Spawn({{"/bin/sh", "-c", script},
                               EnvironmentWith({}),
                               "",
                               childEnds[0],
                               childEnds[1],
                               childEnds[2]});
      const int spawnError = errno;
      for (const int fd : childEnds)
        ::close(fd);
      ASSERT_GT(pid, 0) << std::strerror(spawnError);
      EXPECT_EQ(::write(pipes[0][1], "hello\n", 6), 6);
      ::close(pipes[0][1]);
      out = ReadAll(pipes[1][0]);
      err = ReadAll(pipes[2][0]);
      ::close(pipes[1][0]);
      ::close(pipes[2][0]);
      const std::optional<int> status = WaitUntil(pid, TClock::now() + std::chrono::seconds(30));
      ASSERT_TRUE(status.has_value());
      EXPECT_EQ(DescribeStatus(*status), "exit status 0");
    }
    EXPECT_EQ(out, "out:hello\n");
    EXPECT_EQ(err, "err:hello\n");
  }
}

TEST(BridgeProcess, AChildReapedElsewhereIsNotTakenForOneThatEndedWell) {
  // With SIGCHLD ignored, the kernel reaps children itself.
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
  const pid_t pid = Spawn({{"/bin/true"}, EnvironmentWith({}), "", -1, -1, -1});
  const std::optional<int> status =
      pid > 0 ? WaitUntil(pid, TClock::now() + std::chrono::seconds(30)) : std::nullopt;
  ::sigaction(SIGCHLD, &old, nullptr);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, kLostChild);
  EXPECT_NE(DescribeStatus(*status), "exit status 0");
}

}  // namespace
