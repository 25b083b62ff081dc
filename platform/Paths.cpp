/*
 * Small path helpers: the running program's folder read from /proc/self/exe, the directory part of
 * a path split off as a string, and a search of PATH for an executable regular file in the way
 * execvp finds one.
 */
#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace plat {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string ExecutableDir() {
  char buffer[PATH_MAX];
  // readlink writes no terminating null, so the returned length bounds the string.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0)
    throw std::runtime_error("Cannot find the program's own directory");
  std::string path(buffer, static_cast<std::size_t>(n));
  // Adding 1 to rfind keeps the slash, e.g. "/opt/app/run" gives "/opt/app/".
  return path.substr(0, path.rfind('/') + 1);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string WithTrailingSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/')
    dir += '/';
  return dir;
}

std::optional<std::string> FindProgram(const std::string& command) {
  if (command.empty())
    return std::nullopt;
  if (command.find('/') != std::string::npos)
    return IsExecutableFile(command) ? std::optional(command) : std::nullopt;
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // Using <= lets a trailing ':' or an empty PATH still yield one empty entry; e.g. "/bin:" tries
  // "/bin" and then ".".
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos)
      end = dirs.size();
    // An empty entry is the working folder, as the shell takes it.
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + command;
    if (IsExecutableFile(candidate))
      return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace plat
