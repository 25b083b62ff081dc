/*
 * Runs a test body in a forked child that, when the tests run as root, first becomes an
 * unprivileged user. Unprivileged picks the ids, RunUnprivileged forks, drops privileges and maps
 * the body's result to the child's exit status, and its second form points the child's standard
 * error at a file made beforehand and reads the file back after the wait.
 */
#include "tests/support/Unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/TempDir.h"

namespace testing_support {

UnprivilegedUser Unprivileged() {
  if (::geteuid() != 0)
    return {::geteuid(), ::getegid()};
  const passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr ? UnprivilegedUser{nobody->pw_uid, nobody->pw_gid}
                           : UnprivilegedUser{65534, 65534};
}

int RunUnprivileged(const std::function<bool()>& body) {
  const UnprivilegedUser user = Unprivileged();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Groups are dropped before the user, since setgroups and setgid are refused once setuid has
    // left root; any failure exits before the body can run as root.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(user.Gid) != 0 || ::setuid(user.Uid) != 0)) {
      ::_exit(kCannotDropPrivileges);
    }
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
      ok = false;
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunUnprivileged(const std::function<bool()>& body, std::string& errors) {
  // A file the child may write whoever it runs as, made before the fork.
  const TempDir dir(TempDir::Reach::AnyUser);
  const std::string path = dir.File("stderr.txt");
  WriteFile(path, "");
  if (::chmod(dir.Path().c_str(), 0755) != 0 || ::chmod(path.c_str(), 0666) != 0)
    return -1;
  const int status = RunUnprivileged([&] {
    // Flushing first keeps output buffered before the redirect out of the file.
    std::fflush(stderr);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return fd >= 0 && ::dup2(fd, STDERR_FILENO) >= 0 && body();
  });
  errors = ReadFile(path);
  return status;
}

}  // namespace testing_support
