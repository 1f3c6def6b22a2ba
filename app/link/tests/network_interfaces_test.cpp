#include "link/network_interfaces.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/foundation/named_loggers.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using testing::LogCapture;

TEST(FindMatchingInterfaceTest, TakesTheOnlyAddressAtTheLongestMatchingPrefix) {
  const std::vector<NetworkInterfaceInfo> interfaces = {
      {"eth0", {"fe80::1", "192.168.1.20"}},
      {"wlan0", {"192.168.4.2"}},
      {"lo", {"127.0.0.1"}},
  };
  struct Case {
    std::string ip;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"192.168.4.1", "192.168.4.2"},
      {"192.168.1.200", "192.168.1.20"},
      {"127.0.0.1", "127.0.0.1"},
      // Same top bit as 127.0.0.1 only: still the one match at /1.
      {"10.0.0.7", "127.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(findMatchingInterfaceInfo(c.ip, interfaces), c.expected) << c.ip;
}

TEST(FindMatchingInterfaceTest, AmbiguityNoMatchAndNonIpv4GiveNothingWithAWarning) {
  LogCapture log(tesmarCommunicationLog());
  const std::vector<NetworkInterfaceInfo> twins = {{"a", {"192.168.1.20"}}, {"b", {"192.168.1.21"}}};
  EXPECT_EQ(findMatchingInterfaceInfo("192.168.1.99", twins), std::nullopt);
  EXPECT_TRUE(log.contains("Ambiguous matching interfaces for 192.168.1.99 at /25: 192.168.1.20, 192.168.1.21"));

  // The same address on two interfaces is one candidate.
  EXPECT_EQ(findMatchingInterfaceInfo("127.0.0.9", {{"lo", {"127.0.0.1"}}, {"lo2", {"127.0.0.1"}}}), "127.0.0.1");

  EXPECT_EQ(findMatchingInterfaceInfo("10.0.0.7", {{"eth0", {"192.0.2.2"}}}), std::nullopt);
  EXPECT_TRUE(log.contains("No matching interface found for 10.0.0.7 without /0 fallback"));

  EXPECT_EQ(findMatchingInterfaceInfo("fe80::2", twins), std::nullopt);
  EXPECT_TRUE(log.contains("Target IP is not IPv4, cannot match interface: fe80::2"));
}

}  // namespace
}  // namespace quantorium
