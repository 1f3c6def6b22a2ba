/*
 * Checks the network interface listing at three levels: the filter over hand-made system
 * addresses, the bytes of the reply, and the round trip from client to plug-in through a method
 * channel registry. The channel tests put a replaceable fake behind the binding, or skip the
 * registry and feed raw reply bytes to the client's reader. The last test runs the real
 * implementation and compares it with the output of the ip tool, so its result depends on the
 * machine it runs on.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "net_info.h"
#include "settings/tarnwell.h"
#include "test_support.h"

namespace tarnwell {
namespace {

using quantorium::ChannelMessage;
using quantorium::EncodableList;
using quantorium::EncodableValue;
using quantorium::MethodChannelRegistry;
using quantorium::Tarnwell;
using quantorium::TarnwellError;

// The result is in network byte order, as inet_pton stores it, so a mask's bits have to be counted
// in that order and not in the host's.
std::uint32_t ip(const char* text) {
  in_addr address{};
  ::inet_pton(AF_INET, text, &address);
  return address.s_addr;
}

// The first true marks the entry as IPv4, the second says that it carries a mask; the rows written
// out by hand below turn one or both off.
SystemAddress v4(const char* name, unsigned flags, const char* address, const char* mask) {
  return {name, flags, true, ip(address), ip(mask), true};
}

// Both flags are needed: eth1 below has IFF_UP alone and is left out.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;

TEST(NetInfoTest, OnlyRunningNonLoopbackIpv4AddressesAreListedInTheSystemsOrder) {
  const SystemAddress addresses[] = {
      v4("lo", kUp | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0"),
      v4("eth0", kUp, "192.168.10.20", "255.255.255.0"),
      v4("eth1", IFF_UP, "10.1.0.2", "255.255.0.0"),  // no carrier
      v4("eth2", 0, "10.2.0.2", "255.255.0.0"),       // down
      {"eth0", kUp, false, 0, 0, false},               // its IPv6 address
      v4("eth0", kUp, "192.168.11.20", "255.255.254.0"),
      v4("tun0", kUp | IFF_POINTOPOINT, "10.8.0.1", "255.255.255.255"),
      v4("wlan ü", kUp, "172.16.0.9", "255.0.255.0"),  // a mask that is not a prefix
      {"v6only", kUp, false, 0, 0, false},
      {"nomask", kUp, true, ip("10.9.0.1"), 0, false},
  };
  const std::vector<InterfaceInfo> expected = {
      {"eth0", "192.168.10.20", 24}, {"eth0", "192.168.11.20", 23}, {"tun0", "10.8.0.1", 32},
      {"wlan ü", "172.16.0.9", 0},   {"nomask", "10.9.0.1", 0},
  };
  EXPECT_EQ(activeIpv4Interfaces(addresses), expected);
  EXPECT_TRUE(activeIpv4Interfaces({}).empty());
}

TEST(NetInfoTest, AnInterfaceIsWrittenAsType129OverAListOfTwoTextsAndA64BitInteger) {
  const auto bytes = encodeInterfaceList({{"eth0", "192.168.10.20", 24}});
  // The outer list of one is the reply envelope, the next list holds the interfaces, and 129 marks
  // the one element as an interface. Each text is preceded by its length in bytes: 4 for eth0, 13
  // for the address.
  std::vector<std::uint8_t> expected = {12, 1, 12, 1, 129, 12, 3, 7, 4, 'e', 't', 'h', '0', 7, 13};
  for (const char c : std::string("192.168.10.20")) expected.push_back(static_cast<std::uint8_t>(c));
  // The prefix takes eight bytes after its type byte, lowest first, even for a number as small as
  // 24.
  expected.insert(expected.end(), {4, 24, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(bytes, expected);
  // No interfaces still means an envelope of one element, an empty list; an empty envelope is a
  // decoding failure for the client.
  EXPECT_EQ(encodeInterfaceList({}), (std::vector<std::uint8_t>{12, 1, 12, 0}));
}

class FixedApi final : public NetInfoHostApi {
 public:
  // Read anew at each call, so a test changes the reply without binding again. It must be set
  // before the first call, since calling an empty std::function throws.
  std::function<quantorium::Result<NetInfoError, std::vector<InterfaceInfo>>()> answer;
  quantorium::Result<NetInfoError, std::vector<InterfaceInfo>> listIpv4Interfaces() override { return answer(); }
};

TEST(NetInfoChannelTest, TheClientReadsTheListErrorsAndFaultsOfThePlugIn) {
  MethodChannelRegistry registry;
  auto list = [&] { return quantorium::testing::runTask(Tarnwell::listIpv4Interfaces(registry)); };

  // Nothing is bound yet, so this call has to come before the binding below.
  auto unanswered = list();
  ASSERT_TRUE(unanswered.isFailure());
  EXPECT_EQ(unanswered.failure()->kind, TarnwellError::Kind::channel);
  EXPECT_EQ(unanswered.failure()->code, "channel-error");
  EXPECT_EQ(unanswered.failure()->message,
            "Unable to establish connection on channel: \"dev.velgar.kesmo.tarnwell.NetInfoHostApi.listIpv4Interfaces\".");

  auto api = std::make_shared<FixedApi>();
  auto registration = bindNetInfoChannel(registry, api);
  // The ü takes more than one byte in UTF-8, so this name fails to come back intact if a text's
  // length is counted in characters.
  const std::vector<quantorium::InterfaceInfo> two = {{"eth0", "192.168.10.20", 24}, {"Ethernet ü", "10.0.0.1", 8}};
  api->answer = [] {
    return quantorium::Success(std::vector<InterfaceInfo>{{"eth0", "192.168.10.20", 24}, {"Ethernet ü", "10.0.0.1", 8}});
  };
  EXPECT_EQ(list().value(), two);
  api->answer = [] { return quantorium::Success(std::vector<InterfaceInfo>{}); };
  EXPECT_TRUE(list().value().empty());

  api->answer = [] {
    return quantorium::Failure(NetInfoError{"interfaces-unavailable", "no list", EncodableValue(EncodableList{1})});
  };
  auto reported = list();
  ASSERT_TRUE(reported.isFailure());
  EXPECT_EQ(reported.failure()->kind, TarnwellError::Kind::host);
  EXPECT_EQ(reported.failure()->code, "interfaces-unavailable");
  EXPECT_EQ(reported.failure()->message, "no list");
  EXPECT_EQ(reported.failure()->details, EncodableValue(EncodableList{1}));

  // The return type is spelled out because a lambda that only throws would be deduced as void and
  // would not fit the function's type.
  api->answer = []() -> quantorium::Result<NetInfoError, std::vector<InterfaceInfo>> { throw std::bad_alloc(); };
  auto thrown = list();
  EXPECT_EQ(thrown.failure()->code, "std::bad_alloc");
  EXPECT_EQ(thrown.failure()->message, "Error");
  EXPECT_TRUE(thrown.failure()->details.isNull());

  // Bound with a suffix the name grows; unbound, nothing answers.
  auto suffixed = bindNetInfoChannel(registry, api, "second");
  EXPECT_TRUE(registry.hasHandler(std::string(kNetInfoChannel) + ".second"));
  (void)bindNetInfoChannel(registry, nullptr);
  EXPECT_FALSE(registry.hasHandler(kNetInfoChannel));
}

TEST(NetInfoChannelTest, RepliesOutsideTheChannelsFormAreFailuresWithTheirKind) {
  using quantorium::StandardMessageCodec;
  // Puts the interface mark in front of an encoded list, which turns a plain list into an
  // interface element.
  auto info = [](std::vector<std::uint8_t> inner) {
    inner.insert(inner.begin(), 129);
    return inner;
  };
  const auto shortInfo = info(StandardMessageCodec::encode(EncodableList{"eth0", "10.0.0.1"}));
  const auto wrongType = info(StandardMessageCodec::encode(EncodableList{"eth0", "10.0.0.1", "24"}));
  // Wraps one element in the same envelope and list as a real reply, so that a case fails because
  // of its element alone.
  auto inList = [](const std::vector<std::uint8_t>& element) {
    std::vector<std::uint8_t> bytes = {12, 1, 12, 1};
    bytes.insert(bytes.end(), element.begin(), element.end());
    return bytes;
  };
  // Only a null result has a kind of its own. The others are decoding failures: an empty envelope,
  // a bare text, three good fields without the mark, a field too few, a text in place of the
  // number, and an unknown mark.
  const std::pair<ChannelMessage, TarnwellError::Kind> cases[] = {
      {StandardMessageCodec::encode(EncodableList{EncodableValue()}), TarnwellError::Kind::null},
      {StandardMessageCodec::encode(EncodableList{}), TarnwellError::Kind::decoding},
      {StandardMessageCodec::encode(EncodableValue("x")), TarnwellError::Kind::decoding},
      {inList(StandardMessageCodec::encode(EncodableList{"eth0", "10.0.0.1", 24})), TarnwellError::Kind::decoding},
      {inList(shortInfo), TarnwellError::Kind::decoding},
      {inList(wrongType), TarnwellError::Kind::decoding},
      {{12, 1, 12, 1, 130, 0}, TarnwellError::Kind::decoding},
  };
  for (const auto& [reply, kind] : cases) {
    const auto read = Tarnwell::readReply(reply);
    ASSERT_TRUE(read.isFailure());
    EXPECT_EQ(read.failure()->kind, kind);
  }
  const auto nullError = Tarnwell::readReply(StandardMessageCodec::encode(EncodableList{EncodableValue()}));
  EXPECT_EQ(nullError.failure()->code, "null-error");
  EXPECT_EQ(nullError.failure()->message, "Host platform returned null value for non-null return value.");
  // A fourth element is allowed; an int32 prefix reads as well.
  const auto longer = info(StandardMessageCodec::encode(EncodableList{"eth0", "10.0.0.1", 8, "extra"}));
  EXPECT_EQ(Tarnwell::readReply(inList(longer)).value(), (std::vector<quantorium::InterfaceInfo>{{"eth0", "10.0.0.1", 8}}));
}

// What `ip -4 -o addr show up` lists, loopback and interfaces without a carrier left out.
std::vector<InterfaceInfo> listedByIp() {
  // Stays empty when the tool cannot be run, so the comparison then fails on a machine that has
  // addresses to list.
  std::vector<InterfaceInfo> listed;
  FILE* pipe = ::popen("ip -4 -o addr show up", "r");
  if (!pipe) return listed;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string index, name, family, address;
    fields >> index >> name >> family >> address;
    // A linked interface is shown as eth0@if5, for example, and becomes eth0; without an @, find
    // gives npos and the whole name is kept.
    name = name.substr(0, name.find('@'));
    if (name == "lo" || family != "inet") continue;
    // Holds the path of the carrier file, not flags.
    const std::string flags = "/sys/class/net/" + name + "/carrier";
    if (FILE* carrier = std::fopen(flags.c_str(), "r")) {
      const int on = std::fgetc(carrier);
      std::fclose(carrier);
      // Reading the carrier of an interface that is down fails, and the EOF from fgetc drops it
      // just as a 0 does. An interface without this file is kept.
      if (on != '1') continue;
    }
    const auto slash = address.find('/');
    listed.push_back({name, address.substr(0, slash), std::stoll(address.substr(slash + 1))});
  }
  ::pclose(pipe);
  return listed;
}

TEST(NetInfoSystemTest, TheListIsWhatTheSystemsOwnToolShows) {
  NetInfoImpl system;
  const auto listed = system.listIpv4Interfaces();
  ASSERT_TRUE(listed.isSuccess());
  // The order counts too, as whole vectors are compared. The two readings follow one another, so
  // an address that comes or goes in between makes them differ.
  EXPECT_EQ(listed.value(), listedByIp());
  // Through the registrar, as the runner registers it.
  MethodChannelRegistry registry;
  const auto registrations = tarnwellPluginCApiRegisterWithRegistrar(registry);
  const auto read = quantorium::testing::runTask(Tarnwell::listIpv4Interfaces(registry));
  ASSERT_TRUE(read.isSuccess());
  EXPECT_EQ(read.value().size(), listed.value().size());
}

}  // namespace
}  // namespace tarnwell
