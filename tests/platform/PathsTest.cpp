/*
 * Tests two path helpers. DirectoryOf cuts a path at its last slash. FindProgram finds a command
 * the way a shell does: it searches PATH only for bare names and checks any command with a slash
 * directly.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"

using testing_support::ScopedVariable;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(DirectoryOf, IsThePathUpToItsLastSlash) {
  const struct {
    const char* path;
    const char* directory;
  } cases[] = {
      {"/opt/doorlock-interface/20240501.LOG", "/opt/doorlock-interface"},
      {"relative/Option.ini", "relative"},
      {"/Option.ini", "/"},
      {"Option.ini", "."},
  };
  // A file at the root keeps its slash as the directory, and a bare name gives "." as its
  // directory.
  for (const auto& c : cases)
    EXPECT_EQ(plat::DirectoryOf(c.path), c.directory) << c.path;
}

TEST(FindProgram, TakesTheFirstExecutableFileOnPathOrTheCommandItself) {
  const TempDir first;
  const TempDir second;
  const auto make = [](const std::string& path, mode_t mode) {
    WriteFile(path, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  make(first.File("plain"), 0644);  // not executable
  make(second.File("plain"), 0755);
  ASSERT_EQ(::mkdir(first.File("folder").c_str(), 0755), 0);  // executable, but no file
  make(second.File("folder"), 0755);
  make(second.File("only-here"), 0644);
  // TempDir paths end in a slash, which is removed before the folders go into PATH.
  const std::string firstDir = first.Path().substr(0, first.Path().size() - 1);
  const std::string secondDir = second.Path().substr(0, second.Path().size() - 1);
  const ScopedVariable path("PATH", firstDir + ":" + secondDir);

  // A bare name takes the first PATH folder that holds a regular executable file; a command with a
  // slash is checked alone, with no fallback to PATH.
  const struct {
    std::string command;
    std::optional<std::string> found;
  } cases[] = {
      {"plain", second.File("plain")},
      {"folder", second.File("folder")},
      {"only-here", std::nullopt},
      {"missing", std::nullopt},
      {"", std::nullopt},
      {second.File("plain"), second.File("plain")},
      {first.File("plain"), std::nullopt},
      {first.File("folder"), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::FindProgram(c.command), c.found) << c.command;
}
