/*
 * Checks, without writing anything, whether the effective account may create files in the
 * program's folder and write each kept file, and puts what it finds into words. FindUnwritable
 * tests the folder first, then reuses the folder's refusal for kept files that are missing but
 * would be made there. AccountName, UnwritableReport and UnwritableMessage turn the list into
 * English lines for standard error and one Chinese text for a message box, both ending in the same
 * advice about the group.
 */
#include "host/WriteAccessUnit.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The group an installation from the package gives the program's folder to.
constexpr const char* kGroup = "doorlock";

// Empty when the account may do `mode` to `path`, otherwise the system's reason.
std::string Refusal(const std::string& path, int mode) {
  // AT_EACCESS tests with the effective user and group ids, the ones the program's own file calls
  // use, not the real ones.
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0)
    return {};
  return std::strerror(errno);
}

std::string Describe(const TUnwritable& entry) {
  if (entry.Name.empty())
    return "the folder itself (new files, the database's journal): " + entry.Reason;
  return entry.Name + (entry.Missing ? " (not there, cannot be made): " : ": ") + entry.Reason;
}

std::string DescribeInChinese(const TUnwritable& entry) {
  if (entry.Name.empty())
    return "文件夹本身（新建文件、数据库日志）：" + entry.Reason;
  return entry.Name + (entry.Missing ? "（不存在，无法新建）：" : "：") + entry.Reason;
}

}  // namespace

std::vector<TUnwritable> FindUnwritable(const std::string& folder,
                                        const std::vector<TKeptFile>& files) {
  std::vector<TUnwritable> unwritable;
  // Creating or renaming an entry in the folder needs both write and search rights on it.
  const std::string folderRefusal = Refusal(folder, W_OK | X_OK);
  if (!folderRefusal.empty())
    unwritable.push_back({"", false, folderRefusal});
  for (const TKeptFile& file : files) {
    const std::string path = folder + file.Name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      const int error = errno;
      // A missing file counts only when the program would make it and the folder refuses new
      // entries, and then the folder's reason is given; e.g. a missing Option.ini in a writable
      // folder yields no entry.
      if (error != ENOENT)
        unwritable.push_back({file.Name, false, std::strerror(error)});
      else if (file.MadeHere && !folderRefusal.empty())
        unwritable.push_back({file.Name, true, folderRefusal});
      continue;
    }
    // A directory under a kept file's name cannot be written as that file, whatever its rights.
    if (S_ISDIR(st.st_mode)) {
      unwritable.push_back({file.Name, false, std::strerror(EISDIR)});
      continue;
    }
    const std::string refusal = Refusal(path, W_OK);
    if (!refusal.empty())
      unwritable.push_back({file.Name, false, refusal});
  }
  return unwritable;
}

std::string AccountName() {
  const uid_t uid = ::geteuid();
  // getpwuid returns null for a uid with no account entry, and the bare number is used instead.
  if (const passwd* account = ::getpwuid(uid))
    return account->pw_name;
  return std::to_string(uid);
}

std::vector<std::string> UnwritableReport(const std::string& folder, const std::string& account,
                                          const std::vector<TUnwritable>& unwritable) {
  std::vector<std::string> lines;
  lines.push_back("the account " + account + " cannot write what the program keeps in " + folder +
                  ":");
  for (const TUnwritable& entry : unwritable)
    lines.push_back("  " + Describe(entry));
  lines.push_back("cards may not be issued, and card records and log lines may be lost.");
  lines.push_back("Make " + account + " a member of the group " + kGroup + " (sudo adduser " +
                  account + " " + kGroup + ") and log in again, as the README says;");
  lines.push_back("the program starts all the same.");
  return lines;
}

std::string UnwritableMessage(const std::string& folder, const std::string& account,
                              const std::vector<TUnwritable>& unwritable) {
  std::string text = "账户 " + account + " 不能写入程序文件夹 " + folder + " 中的：\n";
  for (const TUnwritable& entry : unwritable)
    text += "    " + DescribeInChinese(entry) + "\n";
  text += "发卡可能失败，发卡记录和日志可能丢失。\n";
  text += "请将账户 " + account + " 加入 " + kGroup + " 组（sudo adduser " + account + " " +
          kGroup + "），然后重新登录（详见 README）。";
  return text;
}
