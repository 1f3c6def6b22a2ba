/*
 * Tests the mDNS scan against a responder process on the loopback interface. The scan's timers run
 * on a virtual clock that the test drives, while the datagrams travel in real time. The tests
 * subscribe to the scan's streams, run it to its end and compare the published lists, flags, log
 * lines and the responder's query counts. The last test uses a found address and port to talk to
 * the emulated device.
 */
#include "link/discovery/mdns_scan.h"

#include "link/protocol/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "foundation/named_loggers.h"
#include "discovery_test_support.h"
#include "link_test_support.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::driveOnVirtualTime;
using testing::LogCapture;
using testing::MdnsResponderProcess;
using testing::Pending;

using Devices = std::vector<DiscoveredDevice>;

const NetworkInterfaceInfo kLoopbackInterface = NetworkInterfaceInfo::of("lo", {"127.0.0.1"});

// The fixture's clock goes both to the scan and to driveOnVirtualTime; with two different clocks
// the scan's waits would not end.
class MdnsScanTest : public ::testing::Test {
 protected:

  // The scan asks the responder at the port it reported; a scan without one sends nothing.
  std::shared_ptr<MdnsScan> makeScan(std::uint16_t port, std::vector<NetworkInterfaceInfo> interfaces = {kLoopbackInterface}) {
    MdnsScanSettings settings;
    settings.group = {testing::kLoopbackMdnsPeer, port};
    return std::make_shared<MdnsScan>(std::make_shared<FixedNetworkInterfaceRepository>(std::move(interfaces)), clock,
                                      settings);
  }

  // Runs a whole scan and returns every list it published after the listener joined.
  std::vector<Devices> scanAll(MdnsScan& scan) {
    // Listening replays the current list at once, so entry 0 is from before the scan and entry 1
    // is the first that the scan itself publishes.
    std::vector<Devices> published;
    Subscription subscription = scan.availableDevicesStream().listen([&](const Devices& d) { published.push_back(d); });
    // The scan is passed as a parameter and not captured: the lambda is a temporary that dies with
    // this statement, while the coroutine keeps its parameters in its own frame. The scan itself
    // must outlive the task.
    Pending<bool> pending([](MdnsScan& s) -> QCoro::Task<bool> {
      co_await s.start();
      co_return true;
    }(scan));
    // 25 s of virtual time leave room for the 15 s of querying.
    EXPECT_TRUE(driveOnVirtualTime(pending, clock, 25s));
    return published;
  }

  VirtualClock clock;
};

TEST_F(MdnsScanTest, FindsAnAnnouncedDeviceWhileScanningAndKeepsTheListAfterwards) {
  // The fields are instance name, host name, port, TXT text and a comma-separated address list, as
  // the expected device below shows.
  MdnsResponderProcess responder({"tesmar-left|tesmar-left.local|5001|ID=TSM-0042|127.0.0.1"});
  ASSERT_TRUE(responder.ready);
  auto scan = makeScan(responder.port);
  std::vector<bool> flags;
  Subscription flagSubscription = scan->isScanningStream().listen([&](bool f) { flags.push_back(f); });
  Devices seenWhileScanning;
  Subscription deviceSubscription = scan->availableDevicesStream().listen([&](const Devices& d) {
    // Devices have to show up during the scan and not only in the final list, so a list counts
    // here only while the flag is set.
    if (scan->isScanning() && !d.empty()) seenWhileScanning = d;
  });

  const auto published = scanAll(*scan);

  const DiscoveredDevice expected{"127.0.0.1", "tesmar-left.local", "TSM-0042", "127.0.0.1", "tesmar-left", 5001, false};
  ASSERT_EQ(seenWhileScanning, Devices{expected});
  ASSERT_GE(published.size(), 2u);
  EXPECT_EQ(published[1], Devices{}) << "a scan starts with an empty list";
  EXPECT_EQ(published.back(), Devices{expected});
  // The first false is replayed on listening; true and false are the scan's own start and end.
  EXPECT_EQ(flags, (std::vector<bool>{false, true, false}));
  EXPECT_FALSE(scan->isScanning());
  // The lookup's own query and nine bursts, 1.5 s apart over the 15 s.
  EXPECT_TRUE(testing::pumpUntil([&] { return responder.queriesOfType(12) >= 10; }, 2s));
  EXPECT_EQ(responder.queriesOfType(12), 10);
  // A resolved instance is not resolved again on later PTR answers.
  EXPECT_EQ(responder.queriesOfType(33), 1);

  // A late listener gets the last scan's list.
  Devices replayed;
  // The listener is called within listen(), so the list is there without pumping events.
  Subscription late = scan->availableDevicesStream().listen([&](const Devices& d) { replayed = d; });
  EXPECT_EQ(replayed, Devices{expected});
}

// One announcement set with the devices it must yield. The expectedIds must be in sorted order,
// because the test sorts the found ids before it compares them.
struct KeyCase {
  const char* title;
  std::vector<std::string> devices;
  std::vector<NetworkInterfaceInfo> interfaces;
  std::size_t expectedCount;
  std::vector<std::string> expectedIds;
};

// Makes GoogleTest print the title instead of the raw bytes of the case.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.title; }

class MdnsDeviceKeyTest : public MdnsScanTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MdnsDeviceKeyTest, OneDevicePerIdOrPerAddressWithoutId) {
  const auto& param = GetParam();
  MdnsResponderProcess responder(param.devices);
  ASSERT_TRUE(responder.ready);
  // The address and port are the same loopback ones for each interface in the case, so a second
  // interface hears the same device again.
  auto scan = makeScan(responder.port, param.interfaces);
  const auto published = scanAll(*scan);
  ASSERT_FALSE(published.empty());
  const auto& found = published.back();
  ASSERT_EQ(found.size(), param.expectedCount) << param.title;
  std::vector<std::string> ids;
  for (const auto& device : found) ids.push_back(device.id);
  // Devices are listed in the order they resolve, which the test does not fix.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, param.expectedIds) << param.title;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MdnsDeviceKeyTest,
    ::testing::Values(
        KeyCase{"an id with two addresses", {"dev|dev.local|5001|ID=TSM-7|127.0.0.1,127.0.0.2"}, {kLoopbackInterface}, 1, {"TSM-7"}},
        KeyCase{"no id with two addresses", {"dev|dev.local|5001||127.0.0.1,127.0.0.2"}, {kLoopbackInterface}, 2, {"", ""}},
        KeyCase{"an id heard on two interfaces",
                {"dev|dev.local|5001|ID=TSM-9|127.0.0.1"},
                {kLoopbackInterface, NetworkInterfaceInfo::of("lo-second", {"127.0.0.1"})},
                1,
                {"TSM-9"}},
        KeyCase{"two devices",
                {"left|left.local|5001|ID=L-1|127.0.0.1", "right|right.local|5002|ID=R-2|127.0.0.1"},
                {kLoopbackInterface},
                2,
                {"L-1", "R-2"}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(MdnsScanTest, AnInstanceWithoutAddressesIsNotFoundAndIsTriedAgainOnLaterAnswers) {
  // Nothing follows the last bar, so the responder announces the instance but has no address for
  // it.
  MdnsResponderProcess responder({"ghost|ghost.local|5001|ID=G-1|"});
  ASSERT_TRUE(responder.ready);
  LogCapture log(tesmarCommunicationLog());
  auto scan = makeScan(responder.port);
  const auto published = scanAll(*scan);
  EXPECT_EQ(published.back(), Devices{});
  EXPECT_TRUE(log.contains("mDNS Scan: No A records for ghost.local on lo"));
  testing::pumpFor(50ms);
  // A resolved instance is asked for once; this one never resolves, so later PTR answers must
  // bring further SRV queries. The pump before gives the responder's last output time to arrive.
  EXPECT_GT(responder.queriesOfType(33), 1);
}

TEST_F(MdnsScanTest, WithoutEligibleInterfacesItPublishesTheEmptyListAndWarns) {
  LogCapture log(tesmarCommunicationLog());
  // Each interface fails for its own reason: tun0 by its name, eth1 because 169.254.x.x is
  // link-local. No responder is needed, hence port 0.
  auto scan = makeScan(0, {NetworkInterfaceInfo::of("tun0", {"10.8.0.2"}), NetworkInterfaceInfo::of("eth1", {"169.254.10.20"})});
  std::vector<bool> flags;
  Subscription flagSubscription = scan->isScanningStream().listen([&](bool f) { flags.push_back(f); });
  const auto published = scanAll(*scan);
  // The first list is the replay on listening and the second is the scan's own empty list, so
  // listeners hear of a scan that could not query.
  EXPECT_EQ(published, (std::vector<Devices>{{}, {}}));
  EXPECT_EQ(flags, (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(log.contains("mDNS Scan: No eligible IPv4 interfaces found for mDNS scan."));
}

TEST_F(MdnsScanTest, ASecondStartDuringAScanReturnsAtOnce) {
  MdnsResponderProcess responder({"dev|dev.local|5001|ID=X|127.0.0.1"});
  ASSERT_TRUE(responder.ready);
  auto scan = makeScan(responder.port);
  auto body = [](MdnsScan& s) -> QCoro::Task<bool> {
    co_await s.start();
    co_return true;
  };
  Pending<bool> first(body(*scan));
  // Both tasks run as far as they can when they are constructed. The first stops at a wait on the
  // virtual clock, the second finds a scan under way and finishes, all before any event is
  // processed.
  Pending<bool> second(body(*scan));
  EXPECT_TRUE(second.done());
  EXPECT_FALSE(first.done());
  EXPECT_TRUE(scan->isScanning());
  // Drives the running scan to its end while the scan and its clock still exist.
  EXPECT_TRUE(driveOnVirtualTime(first, clock, 25s));
}

TEST_F(MdnsScanTest, ChoosesInterfacesByNameAndAddress) {
  auto scan = makeScan(0);
  LogCapture log(tesmarCommunicationLog());
  const auto eligible = scan->eligibleInterfaces({
      NetworkInterfaceInfo::of("wlan0", {"fe80::1", "169.254.3.4", "192.168.1.20", "192.168.1.21"}),
      NetworkInterfaceInfo::of("Tailscale", {"100.64.0.1"}),
      NetworkInterfaceInfo::of("br-6f2a", {"172.18.0.1"}),
      NetworkInterfaceInfo::of("wg0", {"10.0.0.2"}),
      NetworkInterfaceInfo::of("eth0", {"169.254.10.20"}),
      NetworkInterfaceInfo::of("enp3s0", {"10.1.2.3"}),
  });
  ASSERT_EQ(eligible.size(), 2u);
  EXPECT_EQ(eligible[0].interface.name, "wlan0");
  EXPECT_EQ(eligible[0].address, "192.168.1.20");
  EXPECT_EQ(eligible[1].address, "10.1.2.3");
  EXPECT_EQ(log.count("excluded prefix"), 3);
  EXPECT_TRUE(log.contains("Skipping interface \"eth0\": no eligible IPv4"));
  EXPECT_TRUE(log.contains("Eligible interfaces: [wlan0:192.168.1.20, enp3s0:10.1.2.3]"));
}

// In "ID=old\nID= new \n" the last mark wins and the text after it is trimmed to "new". Text
// without a mark is trimmed and taken whole, and empty text gives an empty id.
TEST(MdnsTxtIdTest, TakesWhatFollowsTheLastIdMarkTrimmed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ID=TSM-0042\n", "TSM-0042"},
      {"model=T1\nID=AB12\n", "AB12"},
      {"ID=old\nID= new \n", "new"},
      {"  plain text \n", "plain text"},
      {"", ""},
  };
  for (const auto& [txt, id] : cases) EXPECT_EQ(MdnsScan::idFromTxt(txt), id) << txt;
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

// The whole way from an announcement to the device itself: the scan finds the emulated device
// that the responder announces, and the address and port it reports reach that device.
TEST(MdnsDiscoveryEndToEndTest, TheFoundAddressAndPortReachTheAnnouncedDevice) {
  testing::EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  // The announcement carries the emulator's real TCP port, so a wrong port from the scan would
  // make the connection below fail.
  MdnsResponderProcess responder(
      {"tesmar-emu|tesmar-emu.local|" + std::to_string(emulator.tcpPort) + "|ID=EMU-0001|127.0.0.1"});
  ASSERT_TRUE(responder.ready);
  VirtualClock clock;
  MdnsScanSettings settings;
  settings.group = {testing::kLoopbackMdnsPeer, responder.port};
  auto scan = std::make_shared<MdnsScan>(std::make_shared<FixedNetworkInterfaceRepository>(std::vector{kLoopbackInterface}),
                                         clock, settings);
  Pending<bool> pending([](MdnsScan& s) -> QCoro::Task<bool> {
    co_await s.start();
    co_return true;
  }(*scan));
  ASSERT_TRUE(driveOnVirtualTime(pending, clock, 25s));
  Devices found;
  // Listening starts only after the scan has ended, so the list comes from the replay.
  Subscription subscription = scan->availableDevicesStream().listen([&](const Devices& d) { found = d; });
  ASSERT_EQ(found.size(), 1u);

  auto tcp = std::make_unique<QTcpSocket>();
  tcp->connectToHost(QString::fromStdString(found[0].ip), static_cast<quint16>(found[0].port));
  ASSERT_TRUE(tcp->waitForConnected(5000));
  auto udp = testing::boundUdpSocket();
  // No virtual clock is passed here: the command runs in real time against the emulator.
  auto dispatcher = CommandDispatcher::create(found[0].ip, std::move(tcp), std::move(udp));
  // The id read from the TXT record must be the one that the device itself answers with.
  EXPECT_EQ(testing::await(dispatcher->sendCommand(GetDeviceIdCommand())), Success(found[0].id));
  dispatcher->dispose("test over");
}

}  // namespace
}  // namespace quantorium
