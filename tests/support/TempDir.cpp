/*
 * Makes and removes the tests' temporary folders and offers small file helpers. TempDir picks a
 * base: the parent given, else $TMPDIR, else /tmp. For Reach::AnyUser it falls back to /tmp when
 * OpenToAnyUser finds a closed folder on the way up. It then makes a unique folder with mkdtemp,
 * and the destructor removes it with everything in it.
 */
#include "tests/support/TempDir.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/TextCodec.h"

namespace testing_support {

namespace {

// Whether every user may pass through `path` and each folder above it.
bool OpenToAnyUser(const std::filesystem::path& path) {
  std::error_code error;
  // canonical resolves symlinks, so the real folders are the ones checked; a missing path counts
  // as closed.
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  if (error)
    return false;
  for (std::filesystem::path dir = real;; dir = dir.parent_path()) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
      return false;
    // Stops at the root. For /home/u/tmp the check runs on /home/u/tmp, /home/u, /home and /.
    if (dir == dir.root_path())
      return true;
  }
}

}  // namespace

TempDir::TempDir(Reach reach, const std::string& parent, const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = !parent.empty() ? parent : tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (reach == Reach::AnyUser && !OpenToAnyUser(base))
    base = "/tmp";
  // An absolute path keeps a relative TMPDIR from depending on the working folder later. mkdtemp
  // replaces the six Xs in place, so pattern becomes the path of the folder made.
  std::string pattern = (std::filesystem::absolute(base) / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a folder in " + base + ": " + std::strerror(errno));
  }
  // The trailing "/" lets File("x") be plain concatenation.
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have made the directory read-only.
  ::chmod(path_.c_str(), 0700);
  // Errors are ignored, so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path, std::uintmax_t from) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::set<std::string> EntryNames(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

int EntryCount(const std::string& dir) {
  DIR* const opened = ::opendir(dir.c_str());
  if (opened == nullptr)
    return -1;
  int count = 0;
  // Every name starting with '.' is skipped, which drops "." and ".." and also any hidden entry.
  while (const dirent* entry = ::readdir(opened))
    count += entry->d_name[0] != '.' ? 1 : 0;
  ::closedir(opened);
  return count;
}

bool FileExists(const std::string& path) {
  return std::filesystem::exists(path);
}

std::string Gbk(std::string_view utf8) {
  return plat::Utf8ToGbk(utf8);
}

}  // namespace testing_support
