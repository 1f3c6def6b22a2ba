// The verification after a firmware update against a scripted device registry on virtual time:
// what counts as the device being back, how it is looked for every 8 s, and the 150 s limit.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "device_test_support.h"
#include "discovery_test_support.h"
#include "emulator_process.h"
#include "firmware/firmware_verification.h"
#include "hub/stale_device_repository.h"
#include "link/discovery/mdns_scan.h"
#include "mdns_responder_process.h"
#include "refusing_tesmar_device.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// Stands in for the hub: it notes what the verification asks for and does nothing by itself. The
// test decides through publish, scanning and reconnectGate what the verification sees.
class ScriptedRegistry final : public ReconnectionRegistry {
 public:
  Stream<std::shared_ptr<DeviceRegistry>> deviceStatus() const override { return status.stream(); }
  Stream<bool> isScanningStream() const override { return scanning.stream(); }
  QCoro::Task<HubResult> searchForAvailableDevices() override {
    ++searches;
    co_return Success<>::empty();
  }
  QCoro::Task<HubResult> connectToDeviceByIpWithKnownId(std::string ip, int port, std::string knownId) override {
    directConnects.push_back(ip + ":" + std::to_string(port) + " " + knownId);
    // A direct connection fails each time, so the verification has a reason to go on trying.
    co_return Failure(TesmarConnectionFailure::withInfo("not there"));
  }
  QCoro::Task<HubResult> attemptDeviceReconnection(std::string id) override {
    reconnections.push_back(id);
    // The attempt hangs until the test completes the gate, which makes the time while a
    // reconnection runs visible.
    auto waiting = reconnectGate.future();
    co_return co_await std::move(waiting);
  }

  // Builds a new map for each call, so lists published earlier stay as they were. The key is
  // chosen apart from the device, so an entry can sit under an id that its device does not carry.
  void publish(std::vector<std::pair<std::string, std::shared_ptr<TesmarDevice>>> entries) {
    auto map = std::make_shared<DeviceRegistry>();
    for (auto& [id, device] : entries) map->put(id, device);
    status.add(map);
  }

  // Starts with an empty list, so a listener has a value before the first publish.
  ValueStreamController<std::shared_ptr<DeviceRegistry>> status{std::make_shared<DeviceRegistry>()};
  ValueStreamController<bool> scanning{false};
  Completer<HubResult> reconnectGate;
  int searches = 0;
  std::vector<std::string> directConnects;
  std::vector<std::string> reconnections;
};

std::shared_ptr<ConnectedTesmarDevice> connectedDevice(const std::string& id, const std::string& uniqueId,
                                                       VersionNumber firmware, TesmarState state = TesmarState::connected) {
  ConnectedDeviceProperties properties;
  properties.uniqueId = uniqueId;
  properties.firmwareVersion = firmware;
  // The inner device is a test double with just an id and a state; the version and unique id come
  // from the properties, as if they had been read.
  return std::make_shared<ConnectedTesmarDevice>(
      std::static_pointer_cast<TesmarDevice>(std::make_shared<testing::RefusingTesmarDevice>(id, state)), properties);
}

class FirmwareVerificationTest : public ::testing::Test {
 protected:
  testing::Pending<std::optional<VersionNumber>> verify(std::shared_ptr<ConnectedTesmarDevice> updated) {
    return testing::Pending<std::optional<VersionNumber>>(verifyTesmarFirmwareAfterReconnect(registry, std::move(updated), clock));
  }
  VirtualClock clock;
  std::shared_ptr<ScriptedRegistry> registry = std::make_shared<ScriptedRegistry>();
  // The connection from before the update. Its unique id U-1 is what a returning device is
  // compared with.
  std::shared_ptr<ConnectedTesmarDevice> old = connectedDevice("EMU-1", "U-1", VersionNumber(2, 0, 0));
};

TEST_F(FirmwareVerificationTest, OnlyANewConnectionWhoseVersionWasReadCounts) {
  registry->publish({{"EMU-1", old}});
  auto run = verify(old);
  testing::drainEvents();
  EXPECT_FALSE(run.done());  // the very object that was updated, though connected

  // Three entries that must not count: a version of all zeros, meaning not read yet; a device
  // still connecting; and a connected device with another identity under the expected key.
  registry->publish({{"EMU-1", connectedDevice("EMU-1", "U-1", VersionNumber(0, 0, 0, 0))}});
  registry->publish({{"EMU-1", connectedDevice("EMU-1", "U-1", VersionNumber(2, 1, 0), TesmarState::connecting)}});
  registry->publish({{"EMU-1", connectedDevice("EMU-2", "U-2", VersionNumber(2, 1, 0))}});
  testing::drainEvents();
  EXPECT_FALSE(run.done());

  // Back with the same firmware as before: that version, not none.
  registry->publish({{"EMU-1", connectedDevice("EMU-1", "U-1", VersionNumber(2, 0, 0))}});
  ASSERT_TRUE(run.waitDone(1s));
  EXPECT_EQ(run.value(), VersionNumber(2, 0, 0));
  // The end of the verification has to take its timers and both subscriptions with it.
  EXPECT_EQ(clock.pendingTimers(), 0u);
  EXPECT_FALSE(registry->status.hasListener());
  EXPECT_FALSE(registry->scanning.hasListener());
}

TEST_F(FirmwareVerificationTest, TheUniqueIdRecognisesTheDeviceUnderAnotherIdAndWithoutOneTheIdDoes) {
  auto run = verify(old);
  registry->publish({{"EMU-NEW", connectedDevice("EMU-NEW", "U-1", VersionNumber(3, 0, 0))}});
  ASSERT_TRUE(run.waitDone(1s));
  EXPECT_EQ(run.value(), VersionNumber(3, 0, 0));

  // With an empty unique id there is nothing to compare but the id.
  auto anonymous = connectedDevice("EMU-7", "", VersionNumber(1, 0, 0));
  auto second = verify(anonymous);
  // Its unique id is empty as well. Two empty ids must not be taken for a match, or any
  // unidentified device would pass.
  registry->publish({{"EMU-8", connectedDevice("EMU-8", "", VersionNumber(3, 0, 0))}});
  testing::drainEvents();
  EXPECT_FALSE(second.done());
  // Matches by id, although the unique id is now known and differs from the empty one before.
  registry->publish({{"EMU-7", connectedDevice("EMU-7", "U-9", VersionNumber(3, 0, 1))}});
  ASSERT_TRUE(second.waitDone(1s));
  EXPECT_EQ(second.value(), VersionNumber(3, 0, 1));
}

TEST_F(FirmwareVerificationTest, ADeviceSeenAsAvailableIsReconnectedOneAttemptAtATime) {
  auto available = std::make_shared<testing::RefusingTesmarDevice>("EMU-1", TesmarState::available);
  auto run = verify(old);
  EXPECT_EQ(registry->searches, 1);  // the discovery at once
  registry->publish({{"EMU-1", available}});
  // The same entry again while the first attempt still waits at the gate: no second attempt may
  // start.
  registry->publish({{"EMU-1", available}});
  testing::drainEvents();
  EXPECT_EQ(registry->reconnections, std::vector<std::string>{"EMU-1"});
  // No discovery while the reconnection runs.
  clock.advance(8s);
  EXPECT_EQ(registry->searches, 1);
  // A successful reconnection is not an answer by itself. The verification goes on until the list
  // shows a connected device, so the next tick searches again.
  registry->reconnectGate.complete(Success<>::empty());
  testing::drainEvents();
  clock.advance(8s);
  EXPECT_EQ(registry->searches, 2);
  registry->publish({{"EMU-1", connectedDevice("EMU-1", "U-1", VersionNumber(2, 2, 0))}});
  ASSERT_TRUE(run.waitDone(1s));
  EXPECT_EQ(run.value(), VersionNumber(2, 2, 0));
}

TEST_F(FirmwareVerificationTest, AStaticIpDeviceOutOfTheListIsReachedDirectlyEveryEightSeconds) {
  // A device with a fixed address can be reached without discovery, which is why the search count
  // stays at 0 while it is out of the list.
  auto wifi = TesmarWifiDevice::staticIp("127.0.0.1", "127.0.0.1", 4711, std::string("EMU-S"));
  ConnectedDeviceProperties properties;
  properties.uniqueId = "U-S";
  auto updated = std::make_shared<ConnectedTesmarDevice>(wifi, properties);
  registry->publish({});
  auto run = verify(updated);
  // Lets the failed attempt finish before the clock moves, so the next tick does not find one
  // still running.
  testing::drainEvents();
  clock.advance(8s);
  testing::drainEvents();
  clock.advance(8s);
  testing::drainEvents();
  // One attempt at the start, one at 8 s and one at 16 s.
  EXPECT_EQ(registry->directConnects, (std::vector<std::string>(3, "127.0.0.1:4711 EMU-S")));
  EXPECT_EQ(registry->searches, 0);

  // Back in the list: scans again, but none while the registry already scans.
  registry->publish({{"EMU-S", std::make_shared<testing::RefusingTesmarDevice>("EMU-S", TesmarState::stale)}});
  clock.advance(8s);
  testing::drainEvents();
  EXPECT_EQ(registry->searches, 1);
  // The tick at 32 s passes without a search, because the registry reports a scan under way.
  registry->scanning.add(true);
  clock.advance(8s);
  testing::drainEvents();
  EXPECT_EQ(registry->searches, 1);
  EXPECT_EQ(registry->directConnects.size(), 3u);
  registry->status.close();
  ASSERT_TRUE(run.waitDone(1s));
  EXPECT_EQ(run.value(), std::nullopt);  // the list ended
}

TEST_F(FirmwareVerificationTest, NothingBackGivesNoneAtOneHundredFiftySecondsAndLeavesNoTimer) {
  auto run = verify(old);
  clock.advance(149s);
  testing::drainEvents();
  EXPECT_FALSE(run.done());
  // The first search comes at once, then one every 8 s: 149 / 8 is 18 in whole numbers, the last
  // at 144 s, which makes 19.
  EXPECT_EQ(registry->searches, 1 + 149 / 8);
  // Reaches exactly 150 s, the limit.
  clock.advance(1s);
  ASSERT_TRUE(run.waitDone(1s));
  EXPECT_EQ(run.value(), std::nullopt);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  EXPECT_FALSE(registry->status.hasListener());
  // A late return changes nothing.
  registry->publish({{"EMU-1", connectedDevice("EMU-1", "U-1", VersionNumber(2, 2, 0))}});
  EXPECT_EQ(run.value(), std::nullopt);
}

// The way the program takes: the hub's scan asks over mDNS, here of a responder on 127.0.0.1 that
// answers each query to its source (no packet goes to a multicast group). The device it announces
// (an emulator) is found as available, reconnected, and its version read answers the verification.
TEST(FirmwareVerificationOverMdnsTest, TheAnnouncedDeviceIsFoundReconnectedAndItsVersionAnswers) {
  testing::EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  // The announcement carries the emulator's real port and its id, so the hub can connect to what
  // it finds.
  testing::MdnsResponderProcess responder(
      {"tesmar-emu|tesmar-emu.local|" + std::to_string(emulator.tcpPort) + "|ID=EMU-0001|127.0.0.1"});
  ASSERT_TRUE(responder.ready);

  testing::TempDir folder{"quantorium-verification-"};
  auto interfaces = std::make_shared<FixedNetworkInterfaceRepository>(FixedNetworkInterfaceRepository::loopbackOnly());
  GlobalDeviceConnections connections(interfaces, std::make_shared<MeasurementReceiving>(), Clock::system(),
                                      testing::processPortIndex());
  // The hub's waits run on this clock, which the test drives forward. It is declared before the
  // scan and the hub, so it outlives both.
  VirtualClock hubClock;
  MdnsScanSettings settings;
  settings.group = {testing::kLoopbackMdnsPeer, responder.port};
  auto scan = std::make_shared<MdnsScan>(interfaces, hubClock, settings);
  auto stale = std::make_shared<StaleDeviceRepository>(folder.path() / "connected_devices.json",
                                                       TesmarConnectionHub::staleDeviceCodec({&connections, nullptr}));
  auto hub = TesmarConnectionHub::init(stale, {&connections, &hubClock, &Clock::system(), scan});
  testing::drainEvents();

  // The connection from before the restart, no longer in the hub's list.
  VirtualClock verificationClock;
  // The unique id is left empty, so the returning device is recognised by EMU-0001 alone. The old
  // version 1.0.0 plays no part in the match.
  auto run = testing::Pending<std::optional<VersionNumber>>(verifyTesmarFirmwareAfterReconnect(
      reconnectionRegistryOf(hub), connectedDevice("EMU-0001", "", VersionNumber(1, 0, 0)), verificationClock));
  // Just the hub's clock is driven, for up to ten virtual minutes. The verification's own clock
  // stands still, so neither its 150 s limit nor its 8 s repeat comes due: the search made at the
  // start has to be enough.
  ASSERT_TRUE(testing::driveOnVirtualTime(run, hubClock, std::chrono::minutes(10)));
  auto back = std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find("EMU-0001"));
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(run.value().has_value());
  // The answer has to be the version that the hub's new connection read, whatever the emulator
  // reports; the next check rules out an unread one.
  EXPECT_EQ(*run.value(), back->properties().firmwareVersion);
  EXPECT_NE(*run.value(), VersionNumber(0, 0, 0, 0));
  EXPECT_GT(responder.queriesOfType(12), 0) << "found through the PTR query";
  (void)testing::await(back->disconnect());
}

}  // namespace
}  // namespace quantorium
