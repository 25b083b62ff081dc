#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace testing_support {

// A fresh directory under $TMPDIR (or /tmp, or a parent given), removed with everything
// in it at the end.
class TempDir {
 public:
  // Who must be able to reach the directory: a test that runs code as another user
  // (tests/support/Unprivileged.h) needs a path every user may pass through, and
  // falls back to /tmp where $TMPDIR or a folder above it is closed to others.
  enum class Reach { Owner, AnyUser };

  // `parent`: where the directory is made; empty: $TMPDIR, or /tmp. `name`: what its
  // name starts with, before a random part.
  explicit TempDir(Reach reach = Reach::Owner, const std::string& parent = {},
                   const std::string& name = "doorlock-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory with its trailing "/", as the program's directory is given.
  const std::string& Path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + std::string(name); }

 private:
  std::string path_;
};

// The file's bytes from `from` on; empty when it cannot be read.
std::string ReadFile(const std::string& path, std::uintmax_t from = 0);
void WriteFile(const std::string& path, std::string_view content);
bool FileExists(const std::string& path);

// The names in folder `dir`.
std::set<std::string> EntryNames(const std::string& dir);
// How many entries folder `dir` holds ("." and ".." aside), e.g. a process's
// descriptors or threads under /proc; -1 when it cannot be read.
int EntryCount(const std::string& dir);

// A UTF-8 literal as the GBK bytes the system keeps inside.
std::string Gbk(std::string_view utf8);

}  // namespace testing_support
