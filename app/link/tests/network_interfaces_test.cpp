/*
 * Checks how findMatchingInterfaceInfo picks the local address for a device, and that interface
 * lists hold IPv4 addresses alone. The choice runs from a table of made-up interfaces; the last
 * test reads the real ones of the machine it runs on.
 */
#include <gtest/gtest.h>

#include "link/transport/network_interfaces.h"

namespace quantorium {
namespace {

// An expected value of nullopt means that no address may be chosen; what is printed when the row
// fails.
struct MatchCase {
  const char* what;
  std::string deviceIp;
  std::vector<NetworkInterfaceInfo> interfaces;
  std::optional<std::string> expected;
};

TEST(FindMatchingInterfaceTest, LongestCommonPrefixWithExactlyOneAddressWins) {
  // The last byte decides most rows: 70 is 01000110, 130 is 10000010 and 65 is 01000001, so .130
  // shares 24 bits with the device and .65 shares 29. Both .66 and .67 share 29 as well, which is
  // the tie.
  const std::vector<MatchCase> cases = {
      {"an address equal to the device's wins",
       "192.168.1.20",
       {NetworkInterfaceInfo::of("eth0", {"192.168.1.21"}), NetworkInterfaceInfo::of("wlan0", {"192.168.1.20"})},
       "192.168.1.20"},
      {"a longer shared prefix wins, whatever the netmask",
       "10.0.0.70",
       {NetworkInterfaceInfo::of("a", {"10.0.0.130"}), NetworkInterfaceInfo::of("b", {"10.0.0.65"})},
       "10.0.0.65"},
      {"a tie at the longest prefix gives none",
       "10.0.0.70",
       {NetworkInterfaceInfo::of("a", {"10.0.0.66"}), NetworkInterfaceInfo::of("b", {"10.0.0.67"})},
       std::nullopt},
      {"the same address on two interfaces counts once",
       "10.0.0.70",
       {NetworkInterfaceInfo::of("a", {"10.0.0.66"}), NetworkInterfaceInfo::of("b", {"10.0.0.66"})},
       "10.0.0.66"},
      {"loopback matches itself", "127.0.0.1", FixedNetworkInterfaceRepository::loopbackOnly(), "127.0.0.1"},
      {"no shared first bit gives none", "10.0.0.1", {NetworkInterfaceInfo::of("a", {"192.168.0.1"})}, std::nullopt},
      {"a device address that is not IPv4", "fe80::1", FixedNetworkInterfaceRepository::loopbackOnly(), std::nullopt},
      {"no interfaces", "10.0.0.1", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findMatchingInterfaceInfo(c.deviceIp, c.interfaces), c.expected) << c.what;
  }
}

TEST(FindMatchingInterfaceTest, InterfaceInfoKeepsOnlyIpv4Addresses) {
  const auto info = NetworkInterfaceInfo::of("eth0", {"fe80::1", "10.1.2.3", "not an address"});
  ASSERT_EQ(info.addresses.size(), 1u);
  EXPECT_EQ(info.addresses[0].toString().toStdString(), "10.1.2.3");
}

TEST(FindMatchingInterfaceTest, PlatformListHoldsOnlyInterfacesWithIpv4) {
  // A machine without IPv4 gives an empty list, and the loop then passes without checking
  // anything.
  for (const auto& info : NetworkInterfaceRepository().listInfo()) EXPECT_FALSE(info.addresses.empty()) << info.name;
}

}  // namespace
}  // namespace quantorium
