/*
 * Keeps an INI file as its lines in memory: the constructor reads them once, the Read calls look
 * up a key by section and key, the Write calls edit the lines, and UpdateFile hands their joined
 * text to StoreFileContent. Section and key names match without ASCII case, and only the first
 * section of a name is used. Nothing reaches the disk before UpdateFile.
 */
#include "platform/IniFile.h"

#include <fstream>
#include <utility>

#include "platform/FileContent.h"
#include "platform/StrUtils.h"

namespace plat {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// The name inside "[...]", or false when the line is no section header.
bool SectionName(std::string_view line, std::string_view& name) {
  line = TrimBlanks(line);
  if (line.empty() || line.front() != '[')
    return false;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos)
    return false;
  // close is at least 1 here because the line begins with '['; e.g. "[ Main ]x" gives "Main", and
  // any text after ']' is ignored.
  name = TrimBlanks(line.substr(1, close - 1));
  return true;
}

// Splits "key=value"; false when the line holds no "=".
bool KeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos)
    return false;
  key = TrimBlanks(line.substr(0, eq));
  value = TrimBlanks(line.substr(eq + 1));
  return true;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
  std::ifstream in(fileName_, std::ios::binary);
  // A missing file starts empty and is made by the first UpdateFile; one that exists but cannot be
  // opened is marked, so that it is never overwritten.
  if (!in) {
    unreadable_ = PathExists(fileName_);
    return;
  }
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      // Only the first line decides which line ends are written back; getline has already dropped
      // the '\n'.
      if (first)
        eol_ = "\r\n";  // keep a file's own line ends
    }
    first = false;
    lines_.push_back(std::move(line));
  }
  if (in.bad())
    unreadable_ = true;
}

TIniFile::Location TIniFile::FindSection(std::string_view section) const {
  Location where;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::string_view name;
    if (!SectionName(lines_[i], name))
      continue;
    // The section ends at the next header line, or at the file's end when no header follows.
    if (where.found) {
      where.end = i;
      return where;
    }
    if (EqualsAsciiNoCase(name, section)) {
      where.found = true;
      where.sectionLine = i;
    }
  }
  where.end = lines_.size();
  return where;
}

std::size_t TIniFile::FindKey(const Location& where, std::string_view key) const {
  for (std::size_t i = where.sectionLine + 1; i < where.end; ++i) {
    std::string_view k, v;
    if (KeyValue(lines_[i], k, v) && EqualsAsciiNoCase(k, key))
      return i;
  }
  return std::string::npos;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view fallback) const {
  const Location where = FindSection(section);
  if (!where.found)
    return std::string(fallback);
  const std::size_t at = FindKey(where, key);
  if (at == std::string::npos)
    return std::string(fallback);
  std::string_view k, v;
  KeyValue(lines_[at], k, v);
  return std::string(v.substr(0, kMaxValueLength));
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                                   std::int32_t fallback) const {
  return StrToIntDef(ReadString(section, key, ""), fallback);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  // Any non-zero number reads as true, e.g. "2"; the fallback goes in as 1 or 0.
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const Location where = FindSection(section);
  // A new section goes at the file's end, as its header followed by the key.
  if (!where.found) {
    std::string header(1, '[');
    header.append(section).push_back(']');
    lines_.push_back(std::move(header));
    lines_.push_back(std::string(key) + "=" + std::string(value));
    return;
  }
  const std::size_t at = FindKey(where, key);
  if (at != std::string::npos) {
    std::string_view k, v;
    KeyValue(lines_[at], k, v);
    // The key keeps its spelling from the file, e.g. "PORT" stays "PORT"; only the blanks around
    // it and the value change.
    lines_[at] = std::string(k) + "=" + std::string(value);
    return;
  }
  // After the section's last non-blank line, so blank separators stay below it.
  std::size_t insertAt = where.end;
  while (insertAt > where.sectionLine + 1 && TrimBlanks(lines_[insertAt - 1]).empty())
    --insertAt;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt),
                std::string(key) + "=" + std::string(value));
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::UpdateFile() {
  const std::string failure = "Unable to write to " + fileName_;
  // Otherwise a file that existed but could not be read would be replaced by only the keys written
  // since.
  if (unreadable_)
    throw EIniFileException(failure);

  std::string content;
  // Every line ends in eol_, the last one included, so the stored file ends with a line end.
  for (const std::string& line : lines_)
    content += line + eol_;

  if (!StoreFileContent(fileName_, content))
    throw EIniFileException(failure);
}

}  // namespace plat
