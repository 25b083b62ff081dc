#include "host/AllowedClientsUnit.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::uint32_t Ip(const char* text) {
  in_addr address{};
  EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1) << text;
  return ntohl(address.s_addr);
}

}  // namespace

TEST(AllowedClients, ListsAndThePeersTheyLetIn) {
  const struct {
    const char* list;
    std::vector<const char*> allowed;
    std::vector<const char*> refused;
  } cases[] = {
      {"", {"192.168.1.20", "127.0.0.1", "8.8.8.8"}, {}},
      {" \t ", {"192.168.1.20", "8.8.8.8"}, {}},
      {" , ,", {"192.168.1.20"}, {}},
      {"192.168.1.20", {"192.168.1.20"}, {"192.168.1.21", "127.0.0.1", "192.168.1.19"}},
      {"192.168.1.20, 10.0.0.0/24, 127.0.0.1",
       {"192.168.1.20", "10.0.0.0", "10.0.0.255", "127.0.0.1"},
       {"10.0.1.0", "9.255.255.255", "127.0.0.2"}},
      {"  10.0.0.0/24  ,  ,192.168.1.20,", {"10.0.0.7", "192.168.1.20"}, {"192.168.1.2"}},
      {"0.0.0.0/0", {"0.0.0.0", "255.255.255.255", "127.0.0.2"}, {}},
      {"10.1.2.3/32", {"10.1.2.3"}, {"10.1.2.2", "10.1.2.4"}},
      {"10.1.2.3/31", {"10.1.2.2", "10.1.2.3"}, {"10.1.2.4", "10.1.2.1"}},
      {"10.0.0.7/24", {"10.0.0.1", "10.0.0.255"}, {"10.0.1.7"}},  // host bits: its network
      {"172.16.0.0/12", {"172.16.0.1", "172.31.255.255"}, {"172.32.0.0", "172.15.255.255"}},
  };
  for (const auto& c : cases) {
    const TAllowedClients clients = TAllowedClients::Parse(c.list);
    EXPECT_EQ(clients.FaultyEntry(), "") << c.list;
    for (const char* peer : c.allowed)
      EXPECT_TRUE(clients.Allows(Ip(peer))) << "[" << c.list << "] " << peer;
    for (const char* peer : c.refused)
      EXPECT_FALSE(clients.Allows(Ip(peer))) << "[" << c.list << "] " << peer;
  }
}

TEST(AllowedClients, AnEntryThatDoesNotReadLetsInThisComputerAlone) {
  const struct {
    const char* list;
    const char* faulty;
  } cases[] = {
      {"192.168.1.300", "192.168.1.300"},
      {"192.168.1.20, 10.0.0.0/33", "10.0.0.0/33"},
      {"10.0.0.0/", "10.0.0.0/"},
      {"10.0.0.0/-1", "10.0.0.0/-1"},
      {"10.0.0.0/ 24", "10.0.0.0/ 24"},
      {"/24", "/24"},
      {"10.0.0", "10.0.0"},  // no shorthand forms
      {"010.0.0.1", "010.0.0.1"},
      {"hotel-pms.local", "hotel-pms.local"},
      {"::1", "::1"},  // the port listens on IPv4 only
      {"192.168.1.20; 10.0.0.1", "192.168.1.20; 10.0.0.1"},
      {"192.168.1.20 10.0.0.1", "192.168.1.20 10.0.0.1"},
      {"0.0.0.0/0, *", "*"},
  };
  for (const auto& c : cases) {
    const TAllowedClients clients = TAllowedClients::Parse(c.list);
    EXPECT_EQ(clients.FaultyEntry(), c.faulty) << c.list;
    EXPECT_FALSE(clients.Everyone()) << c.list;
    EXPECT_TRUE(clients.Allows(Ip("127.0.0.1"))) << c.list;
    for (const char* peer : {"192.168.1.20", "10.0.0.1", "127.0.0.2", "0.0.0.0"})
      EXPECT_FALSE(clients.Allows(Ip(peer))) << "[" << c.list << "] " << peer;
  }
}

TEST(AllowedClients, AddressesAreWrittenAsDottedQuads) {
  EXPECT_EQ(Ipv4Text(Ip("192.168.1.20")), "192.168.1.20");
  EXPECT_EQ(Ipv4Text(Ip("0.0.0.0")), "0.0.0.0");
  EXPECT_EQ(Ipv4Text(Ip("255.255.255.255")), "255.255.255.255");
}
