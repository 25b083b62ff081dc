/*
 * Starts helper processes with posix_spawn, in a session of their own, with the three standard
 * streams redirected or set to /dev/null. It waits for them against a deadline, kills and reaps
 * those that overrun, and builds child environments with chosen variables replaced. Callers pair
 * Spawn with WaitOrKill, as the Wine check does.
 */
#include "encoders/bridge/BridgeProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace bridge {
namespace {

// The pointers point into texts, which must outlive the vector. The final null ends the list, as
// argv and envp require.
std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts)
    pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

pid_t Spawn(const TSpawn& spawn) {
  // Each stream first moves above the standard descriptors: a pipe that is itself 0, 1
  // or 2 would otherwise be overwritten by another stream's dup2 before its own.
  int streams[3] = {-1, -1, -1};
  // A stream given as -1 is opened on /dev/null in the child instead.
  const int given[3] = {spawn.Stdin, spawn.Stdout, spawn.Stderr};
  const auto closeStreams = [&] {
    for (const int fd : streams) {
      if (fd >= 0)
        ::close(fd);
    }
  };
  for (int target = 0; target < 3; ++target) {
    // The copy is placed at 3 or above and marked close-on-exec. On failure, the copies made so
    // far are closed and errno is kept for the caller.
    if (given[target] >= 0 && (streams[target] = ::fcntl(given[target], F_DUPFD_CLOEXEC, 3)) < 0) {
      const int error = errno;
      closeStreams();
      errno = error;
      return -1;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int target = 0; target < 3; ++target) {
    if (streams[target] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, streams[target], target);
    } else {
      // Standard input is opened read-only and the two output streams write-only.
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                       target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Nothing of the program (its listening socket above all) may live on in Wine.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!spawn.Dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, spawn.Dir.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: the terminal's Ctrl+C is the program's to handle, and the
  // program's signal mask and ignored signals are not Wine's.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv = Pointers(spawn.Args);
  std::vector<char*> envp = Pointers(spawn.Env);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so Args[0] must be a path. It returns its error code rather
  // than setting errno, so the code is stored in errno for callers. The parent's copies are closed
  // in either case, since the child has its own.
  const int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  closeStreams();
  if (error != 0) {
    errno = error;
    return -1;
  }
  return pid;
}

// Polls without blocking and sleeps 1, 2, 4 and so on up to 32 ms, then 50 ms each time after. The
// deadline is checked after each poll, so a child that has already ended is still reported. A
// waitpid error other than EINTR yields kLostChild.
std::optional<int> WaitUntil(pid_t pid, TClock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid)
      return status;
    if (done < 0 && errno != EINTR)
      return kLostChild;
    if (TClock::now() >= deadline)
      return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// The blocking wait is retried on EINTR so that the killed process is reaped.
void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<int> WaitOrKill(pid_t pid, TClock::time_point deadline) {
  std::optional<int> status = WaitUntil(pid, deadline);
  if (!status)
    KillAndReap(pid);
  return status;
}

std::string DescribeStatus(int status) {
  // kLostChild is tested first because it is not a status that waitpid produced.
  if (status == kLostChild)
    return "an end nobody can tell (the process was no longer this program's child)";
  if (WIFEXITED(status))
    return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The key keeps its "=", so a change to "PATH=" does not remove "PATHEXT=". Every replaced
    // entry is dropped, and the changes are appended after the remaining entries.
    const std::string key = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& change : changes)
      replaced = replaced || change.rfind(key, 0) == 0;
    if (!replaced)
      env.push_back(text);
  }
  env.insert(env.end(), changes.begin(), changes.end());
  return env;
}

}  // namespace bridge
