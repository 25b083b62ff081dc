/*
 * Starts child processes with fork and execve, with a chosen argv, environment, standard
 * descriptors, file limit, directory and user. StartProcess does all allocation in the parent
 * before fork, so the child in RunChild only rearranges descriptors and calls exec. RunProcess
 * connects the child's three standard streams to pipes, feeds the input and collects both outputs
 * with poll until they close. It then reaps the child within the same deadline, killing it if time
 * runs out.
 */
#include "tests/support/ProcessRunner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "platform/Paths.h"
#include "platform/UniqueFd.h"
#include "tests/support/WaitUntil.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// A pipe whose two ends close with their owners. Both ends have close-on-exec set, so only the
// ends moved onto standard descriptors reach the child.
struct Pipe {
  plat::TUniqueFd Read;
  plat::TUniqueFd Write;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2 failed");
    Read = plat::TUniqueFd(fds[0]);
    Write = plat::TUniqueFd(fds[1]);
  }
};

// The child's part, between fork and exec: async-signal-safe calls only, on what the
// parent prepared.
[[noreturn]] void RunChild(const std::string& path, char* const* argv, char* const* envp,
                           const ProcessSpec& launch, std::vector<int>& moved, int firstFree) {
  // Each given descriptor is first moved above every number it is to take, so that
  // one whose number is another's target is not overwritten before it is duplicated.
  for (std::size_t i = 0; i < launch.Descriptors.size(); ++i) {
    // Copies get numbers of firstFree or above, which lie above every target, and keep
    // close-on-exec so they do not outlive the exec.
    moved[i] = ::fcntl(launch.Descriptors[i].first, F_DUPFD_CLOEXEC, firstFree);
    if (moved[i] < 0)
      ::_exit(kSetupFailed);
  }
  // dup2 leaves close-on-exec off on the new number.
  for (std::size_t i = 0; i < launch.Descriptors.size(); ++i) {
    // Each copy is placed on its target number, and that new descriptor stays open across exec.
    if (::dup2(moved[i], launch.Descriptors[i].second) < 0)
      ::_exit(kSetupFailed);
  }
  if (launch.FileLimit && ::setrlimit(RLIMIT_NOFILE, &*launch.FileLimit) != 0)
    ::_exit(kSetupFailed);
  if (!launch.Dir.empty() && ::chdir(launch.Dir.c_str()) != 0)
    ::_exit(kSetupFailed);
  if (launch.Uid != 0 && ::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(launch.Gid) != 0 || ::setuid(launch.Uid) != 0)) {
    ::_exit(kSetupFailed);
  }
  ::execve(path.c_str(), argv, envp);
  ::_exit(kExecFailed);
}

int MillisecondsLeft(Clock::time_point deadline) {
  // Rounding up keeps 0.4 ms left from becoming 0, which would count as already timed out.
  // Negative values become 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

pid_t StartProcess(const ProcessSpec& launch) {
  // Not found: the exec fails, and the child ends with kExecFailed.
  const std::string path = plat::FindProgram(launch.Program).value_or(launch.Program);
  std::vector<std::string> args = launch.Args;
  // argv[0] is the program as the caller named it, not the resolved path.
  args.insert(args.begin(), launch.Program);
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> variables;
  std::vector<char*> envp;
  if (launch.Environment) {
    variables = *launch.Environment;
    for (std::string& v : variables)
      envp.push_back(v.data());
    envp.push_back(nullptr);
  }
  // Without an explicit environment, the child inherits this process's environment.
  char* const* environment = launch.Environment ? envp.data() : environ;

  // With targets 0, 1 and 2 this is 3; a target of 5 makes it 6.
  int firstFree = 3;
  for (const auto& [from, to] : launch.Descriptors)
    firstFree = std::max(firstFree, to + 1);
  // The vector is sized before fork so the child does not allocate.
  std::vector<int> moved(launch.Descriptors.size(), -1);

  const pid_t pid = ::fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0)
    RunChild(path, argv.data(), environment, launch, moved, firstFree);
  return pid;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         std::string_view input, std::chrono::milliseconds deadline) {
  ProcessSpec launch;
  launch.Program = program;
  launch.Args = args;
  return RunProcess(std::move(launch), input, deadline);
}

ProcessResult RunProcess(ProcessSpec launch, std::string_view input,
                         std::chrono::milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  // A child that exits before reading its input must not take the test down with it.
  ::signal(SIGPIPE, SIG_IGN);
  Pipe in, out, err;
  launch.Descriptors = {{in.Read.Get(), STDIN_FILENO},
                        {out.Write.Get(), STDOUT_FILENO},
                        {err.Write.Get(), STDERR_FILENO}};
  const pid_t pid = StartProcess(launch);
  // The parent closes its copies of the child's ends, so that stdout and stderr reach end-of-file
  // once the child and its heirs close them.
  in.Read.Close();
  out.Write.Close();
  err.Write.Close();
  // With no input, stdin is closed at once so the child reads end-of-file. Otherwise the write end
  // is made non-blocking so a full pipe cannot stall the loop.
  if (input.empty()) {
    in.Write.Close();
  } else {
    ::fcntl(in.Write.Get(), F_SETFL, O_NONBLOCK);
  }

  ProcessResult result;
  std::size_t written = 0;
  // The loop runs until both outputs reach end-of-file. Input that is still unwritten does not
  // keep it going.
  while (out.Read.Get() >= 0 || err.Read.Get() >= 0) {
    const int left = MillisecondsLeft(end);
    if (left == 0) {
      result.TimedOut = true;
      break;
    }
    // Closed ends are negative, and poll ignores negative descriptors, so they drop out of the
    // poll.
    pollfd fds[3] = {
        {out.Read.Get(), POLLIN, 0}, {err.Read.Get(), POLLIN, 0}, {in.Write.Get(), POLLOUT, 0}};
    if (::poll(fds, 3, left) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    char buffer[4096];
    const auto drain = [&](const pollfd& p, plat::TUniqueFd& fd, std::string& into) {
      if (p.fd < 0 || p.revents == 0)
        return;
      const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
      if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd.Close();
      }
    };
    drain(fds[0], out.Read, result.Out);
    drain(fds[1], err.Read, result.Err);
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = ::write(in.Write.Get(), input.data() + written, input.size() - written);
      if (n > 0)
        written += static_cast<std::size_t>(n);
      // The input end is closed once everything is written or on a hard error, so the child sees
      // end-of-file. EAGAIN just waits for the next POLLOUT.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size())
        in.Write.Close();
    }
  }
  // This covers the case where the loop ended by timeout or a poll error with input left.
  in.Write.Close();

  // Its output has ended; the process itself gets what is left of the deadline.
  int status = 0;
  const auto reaped = [&] {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done < 0 && errno != EINTR)
      throw std::runtime_error("waitpid failed");
    return done == pid;
  };
  // If the child has not exited yet, it gets only the time left before the deadline. After an
  // earlier timeout it gets no further wait and is killed straight away.
  if (!reaped() &&
      (result.TimedOut || !WaitUntil(reaped, std::chrono::milliseconds(MillisecondsLeft(end))))) {
    result.TimedOut = true;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // A death by signal gives the negated signal number, so SIGKILL gives -9.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  if (result.TimedOut) {
    // A timeout is also noted at the end of the captured stderr, with the full deadline in
    // milliseconds.
    result.Err += "\n[" + launch.Program + ": not done within " + std::to_string(deadline.count()) +
                  " ms; killed]\n";
  }
  return result;
}

}  // namespace testing_support
