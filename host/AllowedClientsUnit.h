#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Who may connect to the listening server: the AllowedClients key of Option.ini, IPv4
// addresses and CIDR ranges separated by commas ("192.168.1.20, 10.0.0.0/24").
class TAllowedClients {
 public:
  // Every host.
  TAllowedClients() = default;

  // An empty or blank list lets every host in, as does no list. Blanks around an
  // entry and empty entries are passed over. A list with an entry that is neither an
  // address nor a range lets in 127.0.0.1 alone, and names the entry in FaultyEntry:
  // a mistyped list must not open the port to everyone.
  static TAllowedClients Parse(std::string_view list);

  // `address` in host byte order.
  bool Allows(std::uint32_t address) const;
  bool Everyone() const { return ranges_.empty(); }
  // The first entry that could not be read; empty when the list reads.
  const std::string& FaultyEntry() const { return faulty_; }

 private:
  struct TRange {
    std::uint32_t Network;
    std::uint32_t Mask;
  };
  std::vector<TRange> ranges_;  // none: every host
  std::string faulty_;
};

// "a.b.c.d" of an address in host byte order.
std::string Ipv4Text(std::uint32_t address);
