#pragma once

#include <optional>
#include <string>

namespace plat {

// The directory of the running executable, with its trailing "/".
std::string ExecutableDir();

// The directory part of `path`, without a trailing "/": "." for a bare name, "/" for a
// name in the root.
std::string DirectoryOf(const std::string& path);

// `dir` with a trailing "/", so that a file name can be appended ("" stays "/").
std::string WithTrailingSlash(std::string dir);

// The program `command` names, as execvp would find it: the command itself when it
// holds a "/", otherwise the first file of that name in a folder of PATH; either way an
// executable regular file. Nothing when there is none.
std::optional<std::string> FindProgram(const std::string& command);

}  // namespace plat
