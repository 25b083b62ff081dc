#include "host/AllowedClientsUnit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

namespace {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Four decimal numbers joined by dots, nothing else (inet_pton's strict form).
std::optional<std::uint32_t> Address(std::string_view text) {
  const std::string copy(text);
  in_addr address{};
  if (::inet_pton(AF_INET, copy.c_str(), &address) != 1)
    return std::nullopt;
  // Host byte order, the order the masks and Allows work in.
  return ntohl(address.s_addr);
}

// 0 to 32, in decimal digits only.
std::optional<int> PrefixLength(std::string_view text) {
  // At most two digits, so "07" reads as 7 while "032" is refused.
  if (text.empty() || text.size() > 2)
    return std::nullopt;
  int length = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    length = length * 10 + (c - '0');
  }
  if (length > 32)
    return std::nullopt;
  return length;
}

}  // namespace

TAllowedClients TAllowedClients::Parse(std::string_view list) {
  TAllowedClients clients;
  std::size_t start = 0;
  // Using <= visits the entry after the last comma; an empty list yields one empty entry, which is
  // skipped, so every host stays allowed.
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view entry = TrimBlanks(list.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty())
      continue;
    const std::size_t slash = entry.find('/');
    // Without a slash, substr(0, npos) takes the whole entry.
    const std::optional<std::uint32_t> address = Address(entry.substr(0, slash));
    const std::optional<int> length = slash == std::string_view::npos
                                          ? std::optional<int>(32)
                                          : PrefixLength(entry.substr(slash + 1));
    if (!address || !length) {
      clients.faulty_ = std::string(entry);
      // Replaces any ranges already gathered.
      clients.ranges_ = {{0x7F000001u, 0xFFFFFFFFu}};
      return clients;
    }
    // A range written with host bits ("10.0.0.7/24") means the network it lies in.
    const std::uint32_t mask = *length == 0 ? 0 : 0xFFFFFFFFu << (32 - *length);
    clients.ranges_.push_back({*address & mask, mask});
  }
  return clients;
}

bool TAllowedClients::Allows(std::uint32_t address) const {
  if (Everyone())
    return true;
  for (const TRange& range : ranges_) {
    if ((address & range.Mask) == range.Network)
      return true;
  }
  return false;
}

std::string Ipv4Text(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}
