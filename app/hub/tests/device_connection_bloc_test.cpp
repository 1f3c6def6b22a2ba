/*
 * Drives the bloc that joins the hub's Wi-Fi devices, the simulated mats and the USB list into one
 * state, and checks both the current state and the sequence of states delivered. The fixture runs
 * a real hub over loopback connections, with scripted Wi-Fi scans and USB searches; an emulator
 * process plays the device where a true connection is needed. A test first arranges what the hub
 * will find, then calls start(), which builds hub and bloc and records each delivered state in
 * states. After that it acts through events, the hub or the settings, pumping the event loop where
 * the answer comes later.
 */
#include "hub/device_connection_bloc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <tuple>

#include "fake_tesmar_device.h"
#include "foundation/named_loggers.h"
#include "hub_test_support.h"
#include "log_capture.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::await;
using testing::EmulatorProcess;
using testing::LogCapture;
using testing::pumpUntil;
using testing::ScriptedScan;

// A USB hub whose searches answer what the test says, optionally after the test opens a gate.
class ScriptedUsbHub final : public UsbConnectionHub {
 public:
  Stream<std::vector<UsbDeviceInfo>> devicesStream() const override { return _devices.stream(); }
  // The found list is published before the result is returned, also when that result is a failure;
  // only a throw keeps the list back.
  QCoro::Task<Result<std::string>> searchForAvailableDevices() override {
    ++searches;
    if (gate) {
      auto waiting = gate->future();
      co_await std::move(waiting);
    }
    if (throws) throw std::runtime_error("USB stack gone");
    _devices.add(found);
    co_return result;
  }

  std::vector<UsbDeviceInfo> found;
  Result<std::string> result = Success<>::empty();
  bool throws = false;
  int searches = 0;
  std::shared_ptr<Completer<bool>> gate;

 private:
  StreamController<std::vector<UsbDeviceInfo>> _devices;
};

// (isSearchingUsb, isSearchingTesmar, error) of one state.
using Flags = std::tuple<bool, bool, bool>;

// The members are public because the lambdas in the case table reach them through a
// DeviceConnectionBlocTest reference, which protected access from a derived test class would not
// allow.
class DeviceConnectionBlocTest : public ::testing::Test {
 public:
  DeviceConnectionBlocTest() {
    root = testing::testFolder("bloc");
    file = root / "temp" / "connected_devices.json";
    connections = testing::loopbackConnections();
  }
  ~DeviceConnectionBlocTest() override {
    // The bloc is null when a test stopped at an ASSERT before start().
    if (bloc) bloc->close();
    // The hub's repository may still be writing its file while the members go.
    std::error_code ignored;
    // The overload with an error code does not throw; an exception leaving a destructor would end
    // the whole test program.
    fs::remove_all(root, ignored);
  }

  // Hub and bloc take the current scan, usb and settings objects and the stored file, so those
  // must be in place before the call; putting another object into scan or usb afterwards does not
  // reach the running hub or bloc. It may be called again for a new run once the old bloc is
  // closed.
  void start() {
    auto repository = std::make_shared<StaleDeviceRepository>(
        file, TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    hub = TesmarConnectionHub::init(repository, {connections.get(), &hubClock, &Clock::system(), scan});
    // Lets the hub's queued start-up work run before the bloc is attached to it.
    testing::drainEvents();
    bloc = std::make_shared<DeviceConnectionBloc>(hub, simulated, usb);
    recording = bloc->stream().listen([this](const DeviceConnectionState& state) { states.push_back(state); });
  }

  // Devices of an earlier run under those ids, unreachable now.
  void remember(const std::vector<std::string>& ids) {
    // A repository of its own writes the file that the one in start() reads, so this belongs
    // before start(). The port is one where nothing answers, which keeps the devices from coming
    // back during the test.
    StaleDeviceRepository repository(file, TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    for (const auto& id : ids) {
      auto device = TesmarWifiDevice::stale("127.0.0.1", "old.local", id, "127.0.0.1", "Old", silent.port,
                                            false, {connections.get(), nullptr});
      repository.addHydratedDevice(std::make_shared<ConnectedTesmarDevice>(device, ConnectedDeviceProperties{}));
    }
  }

  // Keeps the group's order, so tests can compare positions as well. A group that is absent gives
  // an empty list.
  std::vector<std::string> idsIn(TesmarState state) const {
    std::vector<std::string> ids;
    const auto& groups = bloc->state().tesmarDevices();
    if (auto found = groups.find(state); found != groups.end())
      for (const auto& device : found->second) ids.push_back(device->id());
    return ids;
  }

  // Reduces the recorded states to the changes of the search status. Neighbouring states that
  // share one status object count once, so a device change in between adds no entry. The
  // comparison is by address: two status objects with equal flags would give two entries.
  std::vector<Flags> searchFlagsSeen() const {
    std::vector<Flags> seen;
    const SearchStatus* last = nullptr;
    for (const auto& state : states) {
      const auto* status = state.searchStatus().get();
      if (status == last) continue;
      last = status;
      seen.emplace_back(status->isSearchingUsb(), status->isSearchingTesmar(), status->errorMessage().has_value());
    }
    return seen;
  }

  fs::path root;
  fs::path file;
  std::unique_ptr<GlobalDeviceConnections> connections;
  // Where the remembered devices no longer answer.
  testing::SilentTcpPort silent;
  // No test here advances either virtual clock, so nothing that waits on them comes due by itself.
  VirtualClock hubClock;
  VirtualClock simulationClock;
  // The order of declaration matters from here on: the registry uses simulationClock, and the
  // simulated repository uses settings, registry and clock. Members are initialised from top to
  // bottom, so each must stand below what it uses.
  SimulatedPressureHardwareRegistry registry{[] { return ManometerNoise{0, 0}; }, simulationClock};
  std::shared_ptr<SimulatedDebugSettings> settings =
      std::make_shared<SimulatedDebugSettings>(std::make_shared<InMemoryPersistedStateStore>());
  std::shared_ptr<SimulatedTesmarRepository> simulated = std::make_shared<SimulatedTesmarRepository>(
      settings, SimulatedTesmarRepository::Links{.registry = &registry, .clock = &simulationClock});
  std::shared_ptr<ScriptedScan> scan = std::make_shared<ScriptedScan>();
  std::shared_ptr<ScriptedUsbHub> usb = std::make_shared<ScriptedUsbHub>();
  std::shared_ptr<TesmarConnectionHub> hub;
  std::shared_ptr<DeviceConnectionBloc> bloc;
  std::vector<DeviceConnectionState> states;
  // Declared last and so destroyed first: its callback writes into states, which must still exist
  // while the subscription does.
  Subscription recording;
};

// Follows one id through the set of initialising devices: it enters on connecting, goes on
// Finished, returns on Started, and goes again without Finished when the device disconnects. An id
// left behind would mark a device that is no longer connected as still being set up.
TEST_F(DeviceConnectionBlocTest, AConnectedDeviceIsInitialisingUntilItIsConfiguredOrLeaves) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  start();
  // A default state has no connected group at all, and the accessor must still answer with an
  // empty list.
  EXPECT_TRUE(DeviceConnectionState().connectedDevices().empty());
  EXPECT_TRUE(bloc->state().connectedDevices().empty());

  ASSERT_TRUE(await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", emulator.tcpPort, "EMU-0001")).isSuccess());
  // The hub's success is not taken as proof that the bloc lists the device already, so the loop is
  // pumped until it does.
  ASSERT_TRUE(pumpUntil([&] { return bloc->state().connectedDevices().size() == 1; }));
  EXPECT_EQ(bloc->state().connectedDevices()[0]->properties().uniqueId, "EMU-0001");
  EXPECT_EQ(bloc->state().initializingDeviceIds(), std::set<std::string>{"EMU-0001"});

  bloc->add(DeviceInitializationFinished{"EMU-0001"});
  // Nothing is pumped between add and this check: the event must have taken effect when add
  // returns.
  EXPECT_TRUE(bloc->state().initializingDeviceIds().empty());
  // Finishing an id that is not initialising gives an equal state, which is not delivered.
  const auto delivered = states.size();
  bloc->add(DeviceInitializationFinished{"EMU-0001"});
  EXPECT_EQ(states.size(), delivered);

  // A configuration being applied, then the device leaves the connected group before it ends.
  bloc->add(DeviceInitializationStarted{"EMU-0001"});
  EXPECT_EQ(bloc->state().initializingDeviceIds(), std::set<std::string>{"EMU-0001"});
  ASSERT_TRUE(await(bloc->state().connectedDevices()[0]->disconnect()).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return bloc->state().connectedDevices().empty(); }));
  EXPECT_TRUE(bloc->state().initializingDeviceIds().empty());
  // A device the user disconnects is offered again as available; it does not turn stale.
  EXPECT_EQ(idsIn(TesmarState::available), std::vector<std::string>{"EMU-0001"});
}

TEST_F(DeviceConnectionBlocTest, SimulatedMatsTakeThePlaceOfHubEntriesWithTheirIdsAndVanishWhenSwitchedOff) {
  remember({"sim-tesmar-left", "TSM-OLD"});
  start();
  // The remembered devices must have reached the hub's registry first. Otherwise the check that
  // the simulated id is hidden would pass merely because nothing was loaded.
  ASSERT_TRUE(pumpUntil([&] { return hub->registry().contains("sim-tesmar-left") && hub->registry().contains("TSM-OLD"); }));
  testing::drainEvents();
  // Switched off: an entry with a simulated id is not shown, even though the hub lists it.
  EXPECT_EQ(idsIn(TesmarState::stale), std::vector<std::string>{"TSM-OLD"});

  settings->setSimulatedDevicesEnabled(true);
  // The hub also holds a stale sim-tesmar-left. Once the mats are on, that id appears only in the
  // available group, and the unrelated TSM-OLD keeps its place.
  EXPECT_EQ(idsIn(TesmarState::available), (std::vector<std::string>{"sim-tesmar-left", "sim-tesmar-right"}));
  EXPECT_EQ(idsIn(TesmarState::stale), std::vector<std::string>{"TSM-OLD"});
  const auto left = bloc->state().tesmarDevices().at(TesmarState::available)[0];
  EXPECT_NE(std::dynamic_pointer_cast<ConnectedTesmarDevice>(left), nullptr) << "the mat's own wrapper, not the hub's entry";

  ASSERT_TRUE(await(left->connect()).isSuccess());
  EXPECT_EQ(idsIn(TesmarState::connected), std::vector<std::string>{"sim-tesmar-left"});
  // A simulated mat goes through the same initialising phase as a real device.
  EXPECT_EQ(bloc->state().initializingDeviceIds(), std::set<std::string>{"sim-tesmar-left"});
  // Merging an already merged grouping changes nothing.
  EXPECT_EQ(bloc->mergeSimulatedDevices(bloc->state().tesmarDevices()), bloc->state().tesmarDevices());

  settings->setSimulatedDevicesEnabled(false);
  EXPECT_TRUE(idsIn(TesmarState::connected).empty());
  EXPECT_TRUE(idsIn(TesmarState::available).empty());
  EXPECT_TRUE(bloc->state().initializingDeviceIds().empty());
  // The hub still has its entry: hiding it is the work of the bloc's merge and leaves the registry
  // as it was.
  EXPECT_TRUE(hub->registry().contains("sim-tesmar-left"));
}

// The revision is what sets two states with equal device groups apart. Without it the second would
// count as equal to the first and would not be delivered.
TEST_F(DeviceConnectionBlocTest, EveryReplacementOfTheDevicesReachesListenersEvenWithTheSameContent) {
  start();
  const auto before = states.size();
  const auto revision = bloc->state().revision();
  // Each settings change makes the repository publish its (empty) list again.
  settings->setCellPressureNoiseMinKpa(1.0);
  settings->setCellPressureNoiseMinKpa(2.0);
  // ASSERT, because the next lines index the two new states.
  ASSERT_EQ(states.size(), before + 2);
  EXPECT_EQ(states[before].tesmarDevices(), states[before + 1].tesmarDevices());
  // Two publications raise the revision by exactly two, though the groups stayed equal.
  EXPECT_EQ(states[before + 1].revision(), revision + 2);

  usb->found = {{"trevanis-1", std::nullopt}, {"pellum-2", 12}};
  bloc->add(SearchUsbDevices{});
  ASSERT_TRUE(pumpUntil([&] { return !bloc->state().searchStatus()->isSearchingUsb(); }));
  EXPECT_EQ(bloc->state().usbDevices(), usb->found);
  EXPECT_EQ(bloc->state().revision(), revision + 2) << "a USB list leaves the Wi-Fi devices' revision alone";
}

// The flags read USB, Wi-Fi, error. A search that succeeds gives two statuses, raised and cleared.
// One that fails gives three: raised, cleared with the error, and the same without it, so a
// listener sees the error in a single status.
TEST_F(DeviceConnectionBlocTest, EachSearchRaisesAndClearsItsFlagAndAFailureIsReportedOnce) {
  struct Case {
    const char* title;
    std::function<void(DeviceConnectionBlocTest&)> arrange;
    bool usbSearch;
    std::vector<Flags> seen;
  };
  const std::vector<Case> cases = {
      {"Wi-Fi search", [](auto&) {}, false, {{false, true, false}, {false, false, false}}},
      {"Wi-Fi scan throws", [](auto& t) { t.scan->failure = "no network"; }, false,
       {{false, true, false}, {false, false, true}, {false, false, false}}},
      {"USB search", [](auto&) {}, true, {{true, false, false}, {false, false, false}}},
      {"USB search fails", [](auto& t) { t.usb->result = Failure(std::string("time-out")); }, true,
       {{true, false, false}, {false, false, true}, {false, false, false}}},
      {"USB search throws", [](auto& t) { t.usb->throws = true; }, true,
       {{true, false, false}, {false, false, true}, {false, false, false}}},
  };
  for (const auto& c : cases) {
    // New scripts for each row, so that a failure arranged for one row does not carry over to the
    // next.
    scan = std::make_shared<ScriptedScan>();
    usb = std::make_shared<ScriptedUsbHub>();
    states.clear();
    if (bloc) bloc->close();
    // Must come after the new scripts are made and before start() hands them to the hub and bloc.
    c.arrange(*this);
    start();
    // Drops what start() produced, so the sequence begins with the search.
    states.clear();
    if (c.usbSearch) bloc->add(SearchUsbDevices{});
    else bloc->add(SearchTesmarDevices{});
    ASSERT_TRUE(pumpUntil([&] { return searchFlagsSeen().size() == c.seen.size(); })) << c.title;
    // The wait ends as soon as the expected number of statuses is there. Draining gives a surplus
    // one the chance to arrive and break the comparison.
    testing::drainEvents();
    EXPECT_EQ(searchFlagsSeen(), c.seen) << c.title;
    // Each row has at least two entries, so index 1 exists; its error flag marks the failing rows.
    if (std::get<2>(c.seen[1])) {
      // The last state has the error removed, so the message is in the one before it. It is the
      // same text for a returned failure and for a throw; the cause, such as "time-out", is not
      // shown.
      EXPECT_EQ(states[states.size() - 2].searchStatus()->errorMessage(),
                std::optional<std::string>("An error occured while searching for devices"))
          << c.title;
    }
  }
}

// The two kinds of search run side by side, each with a flag of its own, while a second search of
// the same kind is dropped.
TEST_F(DeviceConnectionBlocTest, AFailedUsbSearchLeavesTheRunningWiFiSearchFlaggedAndSearchesDoNotOverlap) {
  // The gate holds the Wi-Fi scan open until the test completes it, so the USB search starts and
  // fails entirely within it.
  scan->gate = std::make_shared<Completer<bool>>();
  usb->result = Failure(std::string("time-out"));
  start();
  states.clear();
  bloc->add(SearchTesmarDevices{});
  bloc->add(SearchTesmarDevices{});
  ASSERT_TRUE(pumpUntil([&] { return scan->scans == 1 && scan->isScanning(); }));
  bloc->add(SearchUsbDevices{});
  // Four statuses: Wi-Fi raised, USB raised beside it, USB cleared with the error, error removed.
  // The dropped second Wi-Fi search adds none.
  ASSERT_TRUE(pumpUntil([&] { return searchFlagsSeen().size() == 4; }));
  // The spinner of the Wi-Fi search stays on while it runs.
  EXPECT_EQ(searchFlagsSeen(), (std::vector<Flags>{{false, true, false}, {true, true, false}, {false, true, true},
                                                   {false, true, false}}));
  EXPECT_EQ(scan->scans, 1) << "the second Wi-Fi search was dropped";

  scan->gate->complete(true);
  ASSERT_TRUE(pumpUntil([&] { return !bloc->state().searchStatus()->isSearchingTesmar(); }));
  // Only the end of the scan itself clears the Wi-Fi flag.
  EXPECT_EQ(searchFlagsSeen().back(), (Flags{false, false, false}));
}

TEST_F(DeviceConnectionBlocTest, AReplacedDevicesLateStateAndObsoletePropertiesNeverShowAsConnected) {
  // Properties are read slowly, so the user disconnects while they are being read; the device
  // is then found again by the scanner and takes the place of the lost one.
  EmulatorProcess emulator({"--late", "2231:600", "--log-commands"});
  ASSERT_TRUE(emulator.ready);
  start();
  const DiscoveredDevice found{"127.0.0.1", "emu.local", "EMU-0001", "127.0.0.1", "Emu", emulator.tcpPort, false};
  // A scan result alone puts the device into the registry, without a connection.
  scan->publish({found});
  ASSERT_TRUE(pumpUntil([&] { return hub->registry().contains("EMU-0001"); }));
  // Keeps the first object, so the end of the test can tell it from its replacement.
  auto first = std::dynamic_pointer_cast<TesmarWifiDevice>(hub->registry().find("EMU-0001"));
  ASSERT_NE(first, nullptr);
  // Publishes the same find at the moment the device turns stale, so the replacement happens while
  // the old object is still reporting its state. The subscription must live until then, hence the
  // named local.
  Subscription foundAgain = first->stateStream().listen([&](const TesmarState& state) {
    if (state == TesmarState::stale) scan->publish({found});
  });
  // Captures from before the connect, since the two log lines are the only sign that the late
  // state and late properties were turned away.
  LogCapture log(tesmarCommunicationLog());

  ASSERT_TRUE(await(first->connect()).isSuccess());
  QString output;
  // Output may arrive in pieces, so it is collected before searching. The command in it shows that
  // the property request has reached the emulator; disconnecting sooner would miss the case under
  // test.
  ASSERT_TRUE(pumpUntil([&] {
    output += emulator.readOutput();
    return output.contains("COMMAND 2231 ");
  }));
  ASSERT_TRUE(await(first->disconnect()).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return log.contains("Ignoring state from a replaced device: EMU-0001"); }));
  EXPECT_TRUE(log.contains("Discarding properties from an obsolete connection: EMU-0001"));

  // Looks at every recorded state, since a device shown as connected for a single state would
  // already be wrong.
  for (const auto& state : states) EXPECT_TRUE(state.connectedDevices().empty()) << state.toString();
  EXPECT_TRUE(bloc->state().initializingDeviceIds().empty());
  EXPECT_EQ(idsIn(TesmarState::available), std::vector<std::string>{"EMU-0001"});
  EXPECT_NE(bloc->state().tesmarDevices().at(TesmarState::available)[0], first) << "the device found again";
}

// Synchronising compares the device inside the wrapper, not the wrapper. The same device changes
// nothing; a different one under the same id replaces the listed entry.
TEST_F(DeviceConnectionBlocTest, TheMediatorHandsTheBlocThePagesInstanceOfADevice) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  start();
  ASSERT_TRUE(await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", emulator.tcpPort, "EMU-0001")).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return bloc->state().connectedDevices().size() == 1; }));
  const auto listed = bloc->state().connectedDevices()[0];

  // Another wrapper of the same device: nothing to do.
  auto sameDevice = std::make_shared<ConnectedTesmarDevice>(listed->wifiDevice(), listed->properties());
  const auto delivered = states.size();
  DeviceConnectionMediator::synchronize(*bloc, sameDevice);
  EXPECT_EQ(states.size(), delivered);

  // A page that holds another device under that id hands it over.
  auto other = std::make_shared<testing::FakeTesmarDevice>("EMU-0001", "127.0.0.1", 1, TesmarState::connected);
  auto pageDevice = std::make_shared<ConnectedTesmarDevice>(std::shared_ptr<TesmarDevice>(other), listed->properties());
  DeviceConnectionMediator::synchronize(*bloc, pageDevice);
  ASSERT_EQ(bloc->state().connectedDevices().size(), 1u);
  // Pointer equality: the page and the bloc must share this very object.
  EXPECT_EQ(bloc->state().connectedDevices()[0], pageDevice);
  DeviceConnectionMediator::synchronize(*bloc, pageDevice);
  // One state more than before both calls: the first hand-over delivered it, and repeating it
  // delivered nothing.
  EXPECT_EQ(states.size(), delivered + 1);
  (void)await(listed->disconnect());
}

}  // namespace
}  // namespace quantorium
