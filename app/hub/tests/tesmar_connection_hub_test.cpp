/*
 * Runs a TesmarConnectionHub against emulated devices in separate processes and checks what it
 * registers, logs and writes to the JSON file of remembered devices. A device enters through a
 * scan result, a known address or that file, is connected, and then appears in the registry as a
 * ConnectedTesmarDevice. That last change comes through the event loop, so tests pump until it
 * shows instead of trusting the result of the connect call. Time on the hub's virtual clock moves
 * only when a test moves it, while the emulators and sockets run in real time. The zeroing test at
 * TesmarConnectionHubZeroingTest needs none of this and checks a plain rule on two property sets.
 */
#include "hub/tesmar_connection_hub.h"

#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "foundation/named_loggers.h"
#include "device_test_support.h"
#include "discovery_test_support.h"
#include "hub_test_support.h"
#include "link/discovery/ip_scan.h"
#include "link/discovery/mdns_scan.h"
#include "log_capture.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::await;
using testing::EmulatorProcess;
using testing::LogCapture;
using testing::Pending;
using testing::pumpUntil;
using testing::DeviceHttpSide;
using testing::readAll;
using testing::ScriptedScan;

// Gives each test its own folder, connections and clock. The hub receives raw pointers to the
// connections and to hubClock, so both are fixture members and outlive the hub variable of the
// test body.
class TesmarConnectionHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs apart, for example
    // hub-4711-AClosedHubNoLongerChecksTheHostInterfaces under the temporary directory.
    root = fs::temp_directory_path() /
           ("hub-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an aborted run with the same process id would otherwise hand the new hub
    // devices to restore.
    fs::remove_all(root);
    file = root / "temp" / "connected_devices.json";
    connections = std::make_unique<GlobalDeviceConnections>(interfaces, std::make_shared<MeasurementReceiving>(), Clock::system(),
                                                            testing::processPortIndex());
  }
  void TearDown() override {
    repository.reset();  // its last write ends before the folder goes
    fs::remove_all(root);
  }

  // Builds a fresh repository on the same file at each call, so a second call in one test acts as
  // a restart of the program. The member then points to the newer repository, and storedFile()
  // waits for that one only.
  std::shared_ptr<TesmarConnectionHub> makeHub(std::shared_ptr<Scan> scan) {
    repository = std::make_shared<StaleDeviceRepository>(
        file, TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    // The first clock is the virtual one, on which the ten second interface check and the thirty
    // second search limit below depend; the second is real time.
    auto hub = TesmarConnectionHub::init(repository, {connections.get(), &hubClock, &Clock::system(), std::move(scan)});
    testing::drainEvents();
    return hub;
  }

  std::shared_ptr<TesmarDevice> entry(const TesmarConnectionHub& hub, const std::string& id) {
    return hub.registry().find(id);
  }
  // The cast yields null both for an id that is not registered and for a device that is registered
  // but not yet wrapped with its properties, so false covers both.
  bool connectedUnder(const TesmarConnectionHub& hub, const std::string& id) {
    return std::dynamic_pointer_cast<ConnectedTesmarDevice>(entry(hub, id)) != nullptr;
  }

  std::shared_ptr<FixedNetworkInterfaceRepository> interfaces =
      std::make_shared<FixedNetworkInterfaceRepository>(FixedNetworkInterfaceRepository::loopbackOnly());
  std::unique_ptr<GlobalDeviceConnections> connections;
  VirtualClock hubClock;
  std::shared_ptr<StaleDeviceRepository> repository;
  // The stale-device file once the hub's repository has written what it was asked to.
  std::string storedFile() {
    // Reading before the pending write has ended could show the previous content of the file.
    testing::runTask(repository->written());
    return readAll(file);
  }
  fs::path root;
  fs::path file;
};

// A sweep learns only an address, so the device is first registered under a provisional id.
// Connecting reads the hardware id, and the entry moves from the provisional key to that id.
TEST_F(TesmarConnectionHubTest, ASweptDeviceConnectsUnderItsHardwareIdWithPropertiesAndClockAndIsRemembered) {
  EmulatorProcess emulator({"--device-id", "TSM-0007"});
  ASSERT_TRUE(emulator.ready);
  fs::create_directories(root / "card");
  DeviceHttpSide web(QString::fromStdString((root / "card").string()));
  ASSERT_NE(web.port(), 0);
  IpScanSettings settings;
  // The scan must ask the port this test's HTTP server got, not the one its settings start with.
  settings.httpPort = web.port();
  auto scan = std::make_shared<IpScan>(interfaces, Clock::system(), settings);
  scan->setEndpoints({{"127.0.0.1", emulator.tcpPort}});
  LogCapture log(tesmarCommunicationLog());
  auto hub = makeHub(scan);

  ASSERT_TRUE(await(hub->searchForAvailableDevices()).isSuccess());
  const auto provisional = "static-ip:127.0.0.1:" + std::to_string(emulator.tcpPort);
  auto found = entry(*hub, provisional);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->state(), TesmarState::available);

  ASSERT_TRUE(await(found->connect()).isSuccess());
  // The entry moves to the hardware id only after the hub has read the properties, so the lookup
  // has to wait even though connect() has already succeeded.
  ASSERT_TRUE(pumpUntil([&] { return connectedUnder(*hub, "TSM-0007"); }));
  EXPECT_FALSE(hub->registry().contains(provisional));
  auto connected = std::dynamic_pointer_cast<ConnectedTesmarDevice>(entry(*hub, "TSM-0007"));
  EXPECT_EQ(connected->properties().uniqueId, "TSM-0007");
  EXPECT_EQ(connected->properties().firmwareVersion, VersionNumber(3, 1, 0));
  EXPECT_EQ(connected->properties().plugId, std::optional<std::string>("PLUG-42"));
  EXPECT_EQ(connected->properties().matrixSpec, (MatrixSpec{16, 16}));
  EXPECT_TRUE(log.contains("TesmarConnectionHub: Device ID resolved: " + provisional + " -> TSM-0007"));
  EXPECT_TRUE(log.contains("TesmarConnectionHub: Set datetime to "));
  EXPECT_TRUE(log.contains("TesmarConnectionHub: Heartbeat started"));

  // Remembered under the hardware id, and restored as stale by the next run.
  const auto stored = nlohmann::json::parse(storedFile());
  ASSERT_TRUE(stored.contains("TSM-0007"));
  EXPECT_EQ(stored["TSM-0007"]["properties"]["uniqueId"], "TSM-0007");
  EXPECT_EQ(stored["TSM-0007"]["device"]["usesStaticIp"], true);

  // The first hub is still alive here. The second one loads the file the first has written, and
  // its scripted scan brings no device of its own, so TSM-0007 can come only from storage.
  auto restarted = makeHub(std::make_shared<ScriptedScan>());
  ASSERT_TRUE(pumpUntil([&] { return restarted->registry().contains("TSM-0007"); }));
  EXPECT_EQ(entry(*restarted, "TSM-0007")->state(), TesmarState::stale);
  std::vector<std::shared_ptr<TesmarDevice>> stale;
  // The list is checked without pumping in between, so the stream has to hand its current value to
  // a new listener during listen().
  Subscription subscription = restarted->staleDevicesStream().listen([&](const auto& list) { stale = list; });
  EXPECT_EQ(stale.size(), 1u);

  // A disconnect by the user makes the device available again, and it is no longer remembered.
  ASSERT_TRUE(await(connected->disconnect()).isSuccess());
  // The connected device belongs to the first hub, while storedFile() now waits for the repository
  // of the second. The file is therefore read again and again until the id has gone.
  ASSERT_TRUE(pumpUntil([&] { return !nlohmann::json::parse(storedFile()).contains("TSM-0007"); }));
}

// Unlike a swept address, an mDNS announcement carries the hardware id, so the device has its
// final key before it is connected and no provisional entry arises.
TEST_F(TesmarConnectionHubTest, AnMdnsFoundDeviceIsRegisteredUnderItsAnnouncedIdAndConnects) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  // The record lists service name, host name, port, text entry and address. EMU-0001 from the text
  // entry becomes the registry key, and tesmar-emu.local the host name checked below.
  testing::MdnsResponderProcess responder(
      {"tesmar-emu|tesmar-emu.local|" + std::to_string(emulator.tcpPort) + "|ID=EMU-0001|127.0.0.1"});
  ASSERT_TRUE(responder.ready);
  MdnsScanSettings settings;
  // Directs the queries to the responder on the loopback interface, so the result does not depend
  // on devices in the surrounding network.
  settings.group = {testing::kLoopbackMdnsPeer, responder.port};
  auto scan = std::make_shared<MdnsScan>(interfaces, hubClock, settings);
  auto hub = makeHub(scan);

  Pending<HubResult> search(hub->searchForAvailableDevices());
  // The scan was given hubClock, so its waits pass only while the test moves that clock; a plain
  // await() would not do so.
  ASSERT_TRUE(testing::driveOnVirtualTime(search, hubClock, 25s));
  auto found = entry(*hub, "EMU-0001");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->hostname(), std::optional<std::string>("tesmar-emu.local"));

  ASSERT_TRUE(await(found->connect()).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return connectedUnder(*hub, "EMU-0001"); }));
  // Comparing the whole list shows that connecting replaced the entry under its key and added no
  // second one.
  EXPECT_EQ(hub->registry().ids(), std::vector<std::string>{"EMU-0001"});
  (void)await(entry(*hub, "EMU-0001")->disconnect());
}

// Both emulators run with the default id, so they report the same EMU-0001. The one connected
// first keeps it.
TEST_F(TesmarConnectionHubTest, ASecondDeviceReportingAConnectedHardwareIdIsDisconnectedAndDropped) {
  EmulatorProcess first;
  EmulatorProcess second;
  ASSERT_TRUE(first.ready && second.ready);
  auto scan = std::make_shared<ScriptedScan>();
  auto hub = makeHub(scan);
  ASSERT_TRUE(await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", first.tcpPort, "EMU-0001")).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return connectedUnder(*hub, "EMU-0001"); }));

  LogCapture log(tesmarCommunicationLog());
  // The scan result carries only the provisional id built from the second port, so the hub cannot
  // notice the clash until it has connected and read the hardware id.
  scan->next = {{"127.0.0.1", "", provisionalDeviceId("127.0.0.1", second.tcpPort), "127.0.0.1", "", second.tcpPort, true}};
  ASSERT_TRUE(await(hub->searchForAvailableDevices()).isSuccess());
  const auto provisional = provisionalDeviceId("127.0.0.1", second.tcpPort);
  auto duplicate = entry(*hub, provisional);
  ASSERT_NE(duplicate, nullptr);
  // The connect succeeds, since the device does answer. It is refused afterwards, when its id is
  // compared, which is why the next line waits for the provisional entry to disappear.
  ASSERT_TRUE(await(duplicate->connect()).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return !hub->registry().contains(provisional); }));
  EXPECT_TRUE(log.contains("Ignoring duplicate hardware ID EMU-0001 reported by 127.0.0.1"));
  EXPECT_TRUE(connectedUnder(*hub, "EMU-0001"));
  // The test's own pointer keeps the dropped device alive, so its state can still be read after
  // the registry has let it go.
  EXPECT_NE(duplicate->state(), TesmarState::connected);
  (void)await(entry(*hub, "EMU-0001")->disconnect());
}

// Another device still connecting already holds the hardware id: the newcomer is dropped too.
TEST_F(TesmarConnectionHubTest, ADuplicateHardwareIdIsRefusedWhileTheOtherDeviceIsStillConnecting) {
  // Holds back the answer to command 105, which is sent when a connection is opened, so the first
  // device stays in the connecting state while the second one is handled.
  EmulatorProcess first({"--late", "105:2000"});
  EmulatorProcess second;
  ASSERT_TRUE(first.ready && second.ready);
  auto scan = std::make_shared<ScriptedScan>();
  auto hub = makeHub(scan);
  // Pending starts the task and returns at once. Using await() here would finish the first
  // connection before the second device appears.
  Pending<HubResult> slow(hub->connectToDeviceByIpWithKnownId("127.0.0.1", first.tcpPort, "EMU-0001"));
  // Going on earlier could let the second device claim the id before the first one holds it, and
  // the test would then check the opposite case.
  ASSERT_TRUE(pumpUntil([&] {
    auto entered = entry(*hub, "EMU-0001");
    return entered && entered->state() == TesmarState::connecting;
  }));

  LogCapture log(tesmarCommunicationLog());
  const auto provisional = provisionalDeviceId("127.0.0.1", second.tcpPort);
  scan->next = {{"127.0.0.1", "", provisional, "127.0.0.1", "", second.tcpPort, true}};
  ASSERT_TRUE(await(hub->searchForAvailableDevices()).isSuccess());
  auto duplicate = entry(*hub, provisional);
  ASSERT_NE(duplicate, nullptr);
  ASSERT_TRUE(await(duplicate->connect()).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return !hub->registry().contains(provisional); }));
  EXPECT_TRUE(log.contains("Ignoring duplicate hardware ID EMU-0001 reported by 127.0.0.1"));
  // Refusing the newcomer must not disturb the attempt already under way, so that attempt still
  // has to end in success.
  ASSERT_TRUE(slow.waitDone(10s));
  EXPECT_TRUE(slow.value().isSuccess()) << slow.value().toString();
  ASSERT_TRUE(pumpUntil([&] { return connectedUnder(*hub, "EMU-0001"); }));
  // Both devices report the same id, so only the port tells which of them owns the entry.
  EXPECT_EQ(entry(*hub, "EMU-0001")->port(), first.tcpPort);
  (void)await(entry(*hub, "EMU-0001")->disconnect());
}

// The device goes away while the hub still reads its properties: what the reads bring back
// belongs to a connection that is gone, and the mat is not shown as connected.
TEST_F(TesmarConnectionHubTest, ADeviceLostWhileItsPropertiesAreReadIsNotShownAsConnected) {
  // Setting the clock is the last step of the reads, and its failure does not end them.
  auto emulator = std::make_unique<EmulatorProcess>(std::vector<std::string>{"--log-commands", "--late", "321:3000"});
  ASSERT_TRUE(emulator->ready);
  auto hub = makeHub(std::make_shared<ScriptedScan>());
  LogCapture log(tesmarCommunicationLog());
  Pending<HubResult> connecting(hub->connectToDeviceByIpWithKnownId("127.0.0.1", emulator->tcpPort, "EMU-0001"));
  QString output;
  // Output may arrive in pieces, so it is collected before it is searched. The space after 321
  // keeps a longer code such as 3210 from matching.
  ASSERT_TRUE(pumpUntil([&] {
    output += emulator->readOutput();
    return output.contains("COMMAND 321 ");
  }, 10s));
  emulator.reset();  // the device is gone before it answers
  // Waits for either outcome. If the device were wrongly shown as connected, the wait would end at
  // once and the expectation below would report it, instead of running into the time limit.
  ASSERT_TRUE(pumpUntil([&] {
    return log.contains("Discarding properties from an obsolete connection: EMU-0001") || connectedUnder(*hub, "EMU-0001");
  }, 15s));
  // Handles what is still queued, so that a late registration would be seen by the two checks for
  // absence.
  testing::drainEvents();
  EXPECT_FALSE(connectedUnder(*hub, "EMU-0001"));
  EXPECT_FALSE(log.contains("Heartbeat started"));
}

// A swept device whose hardware id is remembered from an earlier run takes over the stored entry:
// one registry entry under the id, connected, and the file holds the new one.
TEST_F(TesmarConnectionHubTest, AResolvedIdReplacesTheStoredEntryUnderIt) {
  EmulatorProcess emulator({"--device-id", "TSM-0007"});
  ASSERT_TRUE(emulator.ready);
  {
    // This repository lives only inside the block, so its writing has ended before the hub opens
    // the same file. It hides the fixture member of the same name.
    StaleDeviceRepository repository(file, TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    auto device = TesmarWifiDevice::stale("127.0.0.1", "old.local", "TSM-0007", "127.0.0.9", "Old", 4999, false,
                                          {connections.get(), nullptr});
    repository.addHydratedDevice(std::make_shared<ConnectedTesmarDevice>(device, ConnectedDeviceProperties{}));
  }
  auto scan = std::make_shared<ScriptedScan>();
  auto hub = makeHub(scan);
  ASSERT_TRUE(pumpUntil([&] { return hub->registry().contains("TSM-0007"); }));
  const auto provisional = provisionalDeviceId("127.0.0.1", emulator.tcpPort);
  scan->next = {{"127.0.0.1", "", provisional, "127.0.0.1", "", emulator.tcpPort, true}};
  ASSERT_TRUE(await(hub->searchForAvailableDevices()).isSuccess());
  auto found = entry(*hub, provisional);
  ASSERT_NE(found, nullptr);
  ASSERT_TRUE(await(found->connect()).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return connectedUnder(*hub, "TSM-0007"); }));
  EXPECT_FALSE(hub->registry().contains(provisional));
  // Counts over the list of ids, because a lookup by id returns a single device and would hide a
  // second entry under the same key.
  int entries = 0;
  for (const auto& id : hub->registry().ids()) entries += id == "TSM-0007";
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(entry(*hub, "TSM-0007")->port(), emulator.tcpPort);
  EXPECT_EQ(entry(*hub, "TSM-0007")->state(), TesmarState::connected);
  // The old entry had port 4999, so the emulator's port in the file shows that the stored record
  // was overwritten and not merely kept.
  const auto stored = nlohmann::json::parse(storedFile());
  EXPECT_EQ(stored["TSM-0007"]["device"]["deviceIp"], "127.0.0.1");
  EXPECT_EQ(stored["TSM-0007"]["device"]["commandPort"], emulator.tcpPort);
  (void)await(entry(*hub, "TSM-0007")->disconnect());
}

TEST_F(TesmarConnectionHubTest, ADeviceWhoseHostInterfaceVanishesGoesStaleAtTheNextTenSecondCheck) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  auto hub = makeHub(std::make_shared<ScriptedScan>());
  ASSERT_TRUE(await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", emulator.tcpPort, "EMU-0001")).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return connectedUnder(*hub, "EMU-0001"); }));

  LogCapture log(tesmarCommunicationLog());
  // Removes the loopback interface from the list only. The emulator stays reachable, so the device
  // can become stale only through the interface check and not through a lost connection.
  interfaces->setInterfaces({NetworkInterfaceInfo::of("eth0", {"192.0.2.2"})});
  // The clock has stood still since the hub was made. After 9900 ms the check is not yet due, and
  // the further 100 ms below bring it to exactly 10000 ms.
  hubClock.advance(9900ms);
  // Gives a check that fired too early real time to take effect before the device is expected to
  // be still connected.
  testing::pumpFor(50ms);
  EXPECT_TRUE(connectedUnder(*hub, "EMU-0001"));
  hubClock.advance(100ms);
  ASSERT_TRUE(pumpUntil([&] { return entry(*hub, "EMU-0001")->state() == TesmarState::stale; }));
  EXPECT_TRUE(log.contains("Host interface 127.0.0.1 missing for device EMU-0001, disposing command dispatcher."));
  // Still remembered for a later reconnection.
  EXPECT_TRUE(nlohmann::json::parse(storedFile()).contains("EMU-0001"));
}

// The first block shows that the check runs and writes its log line. Without that, the missing
// line after close() would prove nothing.
TEST_F(TesmarConnectionHubTest, AClosedHubNoLongerChecksTheHostInterfaces) {
  auto hub = makeHub(std::make_shared<ScriptedScan>());
  {
    LogCapture log(tesmarCommunicationLog());
    hubClock.advance(10000ms);
    ASSERT_TRUE(pumpUntil([&] { return log.contains("Polled network interfaces"); }));
  }
  hub->close();
  // A new capture starts empty, so the line logged before close() cannot be found in it.
  LogCapture log(tesmarCommunicationLog());
  // Covers three check periods of 10000 ms each.
  hubClock.advance(30000ms);
  testing::pumpFor(50ms);
  EXPECT_FALSE(log.contains("Polled network interfaces"));
}

TEST_F(TesmarConnectionHubTest, ALostDeviceIsReconnectedWhenItComesBack) {
  auto emulator = std::make_unique<EmulatorProcess>();
  ASSERT_TRUE(emulator->ready);
  // Read before the process ends, because the hub will look for the device at the address it knew.
  const auto port = emulator->tcpPort;  // where it comes back
  auto hub = makeHub(std::make_shared<ScriptedScan>());
  ASSERT_TRUE(await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", port, "EMU-0001")).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return connectedUnder(*hub, "EMU-0001"); }));

  emulator.reset();
  // The reconnection under test starts from a stale entry, so the hub must first have noticed the
  // loss.
  ASSERT_TRUE(pumpUntil([&] { return entry(*hub, "EMU-0001")->state() == TesmarState::stale; }, 10s));

  emulator = std::make_unique<EmulatorProcess>(std::vector<std::string>{"--tcp-port", std::to_string(port)});
  ASSERT_TRUE(emulator->ready);
  // The second attempt starts while the first may still run. Both have to finish, and with the
  // same result, so callers need not coordinate among themselves.
  Pending<HubResult> first(hub->attemptDeviceReconnection("EMU-0001"));
  Pending<HubResult> second(hub->attemptDeviceReconnection("EMU-0001"));
  ASSERT_TRUE(first.waitDone(10s) && second.waitDone(10s));
  EXPECT_TRUE(first.value().isSuccess()) << first.value().toString();
  EXPECT_EQ(first.value(), second.value());
  ASSERT_TRUE(pumpUntil([&] { return connectedUnder(*hub, "EMU-0001"); }));
  // For a device that is already connected the attempt reports success.
  EXPECT_TRUE(await(hub->attemptDeviceReconnection("EMU-0001")).isSuccess());
  (void)await(entry(*hub, "EMU-0001")->disconnect());
}

// The device at a known address comes back reporting another id (set up anew): from then on it is
// known, shown and remembered under the id it reports, and the old id is forgotten.
TEST_F(TesmarConnectionHubTest, ADeviceComingBackWithAnotherIdIsKnownByTheIdItReportsNow) {
  // The first run reports TM-EMU-0001 and the second, on the same port, EMU-0001. The hub thus
  // meets a different id at an address it already knows.
  auto emulator = std::make_unique<EmulatorProcess>(std::vector<std::string>{"--device-id", "TM-EMU-0001"});
  ASSERT_TRUE(emulator->ready);
  const auto port = emulator->tcpPort;
  auto hub = makeHub(std::make_shared<ScriptedScan>());
  ASSERT_TRUE(await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", port, "TM-EMU-0001")).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return connectedUnder(*hub, "TM-EMU-0001"); }));
  emulator.reset();
  ASSERT_TRUE(pumpUntil([&] { return entry(*hub, "TM-EMU-0001")->state() == TesmarState::stale; }, 10s));

  emulator = std::make_unique<EmulatorProcess>(
      std::vector<std::string>{"--tcp-port", std::to_string(port), "--device-id", "EMU-0001"});
  ASSERT_TRUE(emulator->ready);
  LogCapture log(tesmarCommunicationLog());
  // The attempt is made with the old id and still counts as a success, although the device ends up
  // under another key.
  EXPECT_TRUE(await(hub->attemptDeviceReconnection("TM-EMU-0001")).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return connectedUnder(*hub, "EMU-0001"); }));
  auto connected = std::dynamic_pointer_cast<ConnectedTesmarDevice>(entry(*hub, "EMU-0001"));
  EXPECT_EQ(connected->id(), "EMU-0001");
  EXPECT_EQ(connected->properties().uniqueId, "EMU-0001");
  EXPECT_EQ(connected->port(), port);
  EXPECT_FALSE(hub->registry().contains("TM-EMU-0001"));
  EXPECT_TRUE(log.contains("TesmarConnectionHub: Device ID changed: TM-EMU-0001 -> EMU-0001"));
  // Both conditions are tested on one reading of the file, so the loop ends only when the new id
  // is stored and the old one is gone at the same time.
  ASSERT_TRUE(pumpUntil([&] {
    const auto stored = nlohmann::json::parse(storedFile());
    return stored.contains("EMU-0001") && !stored.contains("TM-EMU-0001");
  })) << storedFile();
  (void)await(connected->disconnect());
}

// Powering off differs from losing the device: a lost device stays registered as stale and stays
// in the file, while this one leaves both.
TEST_F(TesmarConnectionHubTest, APoweredOffDeviceLeavesTheRegistryAndTheStaleList) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  auto hub = makeHub(std::make_shared<ScriptedScan>());
  ASSERT_TRUE(await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", emulator.tcpPort, "EMU-0001")).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return connectedUnder(*hub, "EMU-0001"); }));
  ASSERT_TRUE(nlohmann::json::parse(storedFile()).contains("EMU-0001"));

  const auto result = await(entry(*hub, "EMU-0001")->powerOff());
  ASSERT_TRUE(result.isSuccess()) << result.toString();
  ASSERT_TRUE(pumpUntil([&] { return !hub->registry().contains("EMU-0001"); }));
  // The empty object shows that the entry was removed and that the file itself stays valid JSON.
  EXPECT_EQ(storedFile(), "{}");
}

TEST_F(TesmarConnectionHubTest, ADeviceThatDoesNotReappearIsReportedNotFoundThirtySecondsAfterTheSearch) {
  testing::SilentTcpPort silent;
  {
    // A device remembered from an earlier run, found by mDNS, now unreachable.
    StaleDeviceRepository repository(file, TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    auto device = TesmarWifiDevice::stale("127.0.0.1", "gone.local", "TSM-GONE", "127.0.0.1", "Gone", silent.port,
                                          false, {connections.get(), nullptr});
    repository.addHydratedDevice(std::make_shared<ConnectedTesmarDevice>(device, ConnectedDeviceProperties{}));
  }
  auto scan = std::make_shared<ScriptedScan>();
  auto hub = makeHub(scan);
  ASSERT_TRUE(pumpUntil([&] { return hub->registry().contains("TSM-GONE"); }));

  // An id that is neither registered nor stored fails as not known, which differs from the not
  // found result of a known device that a search did not bring back.
  EXPECT_EQ(await(hub->attemptDeviceReconnection("TSM-NONE")), Failure(TesmarConnectionFailure::deviceNotKnown()));

  Pending<HubResult> attempt(hub->attemptDeviceReconnection("TSM-GONE"));
  // The thirty seconds count from the search, so the clock must not move before the scan has
  // started.
  ASSERT_TRUE(pumpUntil([&] { return scan->scans == 1; }));
  // At 29 s the attempt must still be open, and one more second completes the 30 s and ends it
  // with the failure below.
  hubClock.advance(29s);
  testing::pumpFor(20ms);
  EXPECT_FALSE(attempt.done());
  hubClock.advance(1s);
  ASSERT_TRUE(attempt.waitDone());
  EXPECT_EQ(attempt.value(), Failure(TesmarConnectionFailure::deviceReconnection("Device not found")));
}

// Distinguishes a command the device refuses from one it is never asked. Only the refused one is
// listed as unsupported.
TEST_F(TesmarConnectionHubTest, ReadsWhatTheFirmwareOffersAndListsTheCommandsItDoesNotKnow) {
  // A sample rate of -1 and a mac of * mean that the case does not check that value. In the first
  // case refusing 2104 leaves the mac empty; in the second the rate stays 0 and nothing is listed.
  struct Case {
    std::vector<std::string> options;
    int sampleRateInHz;
    std::string mac;
    std::vector<int> unsupported;
  };
  const std::vector<Case> cases = {
      // 2104 answered with the result code commandNotFound.
      {{"--refuse", "2104:100"}, -1, "", {2104}},
      // Firmware without the sampling-rate feature is not asked for its rate.
      {{"--firmware", "0.9.0"}, 0, "*", {}},
  };
  // Every round makes a new hub on the same file. The disconnect at its end makes the hub forget
  // the device, so the next round does not build on a remembered one.
  for (const auto& c : cases) {
    EmulatorProcess emulator(c.options);
    ASSERT_TRUE(emulator.ready);
    auto hub = makeHub(std::make_shared<ScriptedScan>());
    ASSERT_TRUE(await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", emulator.tcpPort, "EMU-0001")).isSuccess());
    ASSERT_TRUE(pumpUntil([&] { return connectedUnder(*hub, "EMU-0001"); }));
    const auto properties = std::dynamic_pointer_cast<ConnectedTesmarDevice>(entry(*hub, "EMU-0001"))->properties();
    EXPECT_EQ(properties.unsupportedCommandCodes, c.unsupported) << c.options[0];
    if (c.sampleRateInHz >= 0) EXPECT_EQ(properties.sampleRateInHz, c.sampleRateInHz) << c.options[0];
    if (c.mac != "*") EXPECT_EQ(properties.macAdress, c.mac) << c.options[0];
    (void)await(entry(*hub, "EMU-0001")->disconnect());
  }
}

// Guards against a hub that can read the settings of one mode only: reading the properties is part
// of connecting, so a mode it could not interpret would show here.
TEST_F(TesmarConnectionHubTest, ADeviceConnectsInEveryMeasurementSettingsModeAndShowsIt) {
  // The device reports its mode as a position: online 0, hybrid 1, localStorage 2.
  const std::pair<std::string, DataCollectionMode> modes[] = {
      {"0", DataCollectionMode::online}, {"1", DataCollectionMode::hybrid}, {"2", DataCollectionMode::localStorage}};
  for (const auto& [position, mode] : modes) {
    EmulatorProcess emulator({"--mode", position});
    ASSERT_TRUE(emulator.ready);
    auto hub = makeHub(std::make_shared<ScriptedScan>());
    const auto connected = await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", emulator.tcpPort, "EMU-0001"));
    ASSERT_TRUE(connected.isSuccess()) << position << ": " << connected.toString();
    ASSERT_TRUE(pumpUntil([&] { return connectedUnder(*hub, "EMU-0001"); })) << position;
    const auto properties = std::dynamic_pointer_cast<ConnectedTesmarDevice>(entry(*hub, "EMU-0001"))->properties();
    EXPECT_EQ(properties.measurementSettings.dataCollectionMode(), mode) << position;
    (void)await(entry(*hub, "EMU-0001")->disconnect());
  }
}

// Follows one stale entry through three searches: the first takes it over, the second clears what
// it does not confirm, and the third has nothing left to change.
TEST_F(TesmarConnectionHubTest, FoundDevicesTakeOverMatchingStaleEntriesAndSearchesClearTheUnconfirmedOnes) {
  {
    StaleDeviceRepository repository(file, TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    auto device = TesmarWifiDevice::stale("127.0.0.1", "old.local", "TSM-OLD", "127.0.0.1", "Old", 4999, false,
                                          {connections.get(), nullptr});
    repository.addHydratedDevice(std::make_shared<ConnectedTesmarDevice>(device, ConnectedDeviceProperties{}));
  }
  auto scan = std::make_shared<ScriptedScan>();
  auto hub = makeHub(scan);
  ASSERT_TRUE(pumpUntil([&] { return hub->registry().contains("TSM-OLD"); }));

  LogCapture log(tesmarCommunicationLog());
  scan->next = {
      {"127.0.0.1", "md.local", "MD-1", "127.0.0.1", "Md", 5100, false},
      {"127.0.0.1", "", provisionalDeviceId("127.0.0.1", 4999), "127.0.0.1", "", 4999, true},
      {"127.0.0.1", "a.local", "", "127.0.0.1", "A", 5200, false},
      {"127.0.0.1", "b.local", "", "127.0.0.2", "B", 5201, false},
  };
  ASSERT_TRUE(await(hub->searchForAvailableDevices()).isSuccess());
  testing::drainEvents();
  // The address of the stale device keeps its hardware id; of two devices without an id only the
  // first is registered.
  EXPECT_EQ(hub->registry().ids(), (std::vector<std::string>{"TSM-OLD", "MD-1", ""}));
  auto takenOver = std::dynamic_pointer_cast<TesmarWifiDevice>(entry(*hub, "TSM-OLD"));
  ASSERT_NE(takenOver, nullptr);
  // The stored device had this flag false and the scan result has it true, so the found device has
  // replaced the stored one instead of only changing its state.
  EXPECT_TRUE(takenOver->usesStaticIp());
  EXPECT_EQ(takenOver->state(), TesmarState::available);
  EXPECT_EQ(storedFile(), "{}") << "an available device is no longer remembered";

  DevicesByState grouped;
  Subscription subscription = hub->devicesByStateStream().listen([&](const DevicesByState& g) { grouped = g; });
  // Checked before the lookup below, as the subscript of a map adds a missing key. One group also
  // means that states without devices are left out.
  EXPECT_EQ(grouped.size(), 1u);
  EXPECT_EQ(grouped[TesmarState::available].size(), 3u);

  // The next search finds nothing. MD-1 and the entry without an id are cleared, while TSM-OLD
  // stays because it now counts as a static address.
  scan->next = {};
  ASSERT_TRUE(await(hub->searchForAvailableDevices()).isSuccess());
  EXPECT_EQ(hub->registry().ids(), std::vector<std::string>{"TSM-OLD"});
  // The cleared ids are joined with a comma and a space. The second one is empty, so the text ends
  // right after the separator.
  EXPECT_TRUE(log.contains("TesmarConnectionHub: Cleared non-static available devices before scan: MD-1, "));

  // Nothing to clear: no log line and no publication.
  int publications = 0;
  Subscription counter = hub->deviceStatus().listen([&](const auto&) { ++publications; });
  const auto cleared = log.count("Cleared non-static");
  hub->setScan(std::make_shared<ScriptedScan>());
  ASSERT_TRUE(await(hub->searchForAvailableDevices()).isSuccess());
  EXPECT_EQ(log.count("Cleared non-static"), cleared);
  // The single publication is the current registry handed over on listening; the search itself
  // added none.
  EXPECT_EQ(publications, 1);
}

// Zeroing is kept only if it was confirmed before, a measurement was running before and still runs
// now, and plug and firmware are equal. Each case that must fail breaks one of these conditions.
TEST(TesmarConnectionHubZeroingTest, AConfirmedZeroingCarriesOverOnlyIntoTheSameContinuingMeasurement) {
  ConnectedDeviceProperties before;
  before.zeroingState = ZeroingState::zeroed;
  before.systemStatus.measurementStatus = TesmarMeasurementStatus::inProgress;
  before.plugId = "PLUG-42";
  before.firmwareVersion = VersionNumber(3, 1, 0, 0);
  // The new properties start out as not zeroed and otherwise equal the old ones, so in the first
  // case nothing but the carry-over rule decides.
  const auto now = before.withZeroingState(ZeroingState::unZeroed);
  // Takes the properties by value and returns the changed copy, so the two base sets stay as they
  // are for the following cases.
  auto with = [](ConnectedDeviceProperties p, auto change) {
    change(p);
    return p;
  };
  using P = ConnectedDeviceProperties;
  struct Case {
    const char* title;
    P before;
    P now;
    bool keeps;
  };
  const std::vector<Case> cases = {
      {"the same measurement", before, now, true},
      {"was not zeroed", with(before, [](P& p) { p.zeroingState = ZeroingState::zeroing; }), now, false},
      {"was ready", with(before, [](P& p) { p.systemStatus.measurementStatus = TesmarMeasurementStatus::ready; }), now, false},
      {"now zeroing", before, with(now, [](P& p) { p.systemStatus.measurementStatus = TesmarMeasurementStatus::zeroInProgress; }), false},
      {"now ready", before, with(now, [](P& p) { p.systemStatus.measurementStatus = TesmarMeasurementStatus::ready; }), false},
      {"another plug", before, with(now, [](P& p) { p.plugId = "PLUG-43"; }), false},
      {"both without plug", with(before, [](P& p) { p.plugId.reset(); }), with(now, [](P& p) { p.plugId.reset(); }), true},
      {"another hotfix", before, with(now, [](P& p) { p.firmwareVersion = VersionNumber(3, 1, 0, 1); }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(TesmarConnectionHub::keepsZeroing(c.before, c.now), c.keeps) << c.title;
}

TEST_F(TesmarConnectionHubTest, ForgettingAndConnectingByAnAddressOutsideEverySubnet) {
  {
    StaleDeviceRepository repository(file, TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    auto device = TesmarWifiDevice::stale("127.0.0.1", "old.local", "TSM-OLD", "127.0.0.1", "Old", 4999, false,
                                          {connections.get(), nullptr});
    repository.addHydratedDevice(std::make_shared<ConnectedTesmarDevice>(device, ConnectedDeviceProperties{}));
  }
  auto hub = makeHub(std::make_shared<ScriptedScan>());
  ASSERT_TRUE(pumpUntil([&] { return hub->registry().contains("TSM-OLD"); }));

  // The registry is checked directly afterwards, so the removal there happens within the call.
  // Only the file has to be waited for.
  hub->deleteStaleDevice("TSM-OLD");
  EXPECT_FALSE(hub->registry().contains("TSM-OLD"));
  EXPECT_EQ(storedFile(), "{}");

  LogCapture log(tesmarCommunicationLog());
  int publications = 0;
  Subscription subscription = hub->deviceStatus().listen([&](const auto&) { ++publications; });
  hub->deleteStaleDevice("TSM-OLD");
  // The capture began after the first deletion, so both lines stem from this one call on an id
  // that is no longer there.
  EXPECT_EQ(log.count("Attempted to remove non-existent device: TSM-OLD"), 2);
  EXPECT_EQ(publications, 1) << "only the replayed registry";

  interfaces->setInterfaces({NetworkInterfaceInfo::of("eth0", {"192.0.2.2"})});
  const auto result = await(hub->connectToDeviceByIpWithKnownId("10.0.0.7", 4000, "TSM-X"));
  ASSERT_TRUE(result.isFailure());
  EXPECT_EQ(result.failure()->kind(), TesmarConnectionFailure::Kind::withInfo);
  EXPECT_TRUE(hub->registry().entries().empty());
}

}  // namespace
}  // namespace quantorium
