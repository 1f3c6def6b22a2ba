#include <gtest/gtest.h>

#include <QDateTime>
#include <QMessageBox>
#include <QWidget>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "core/file_kinds.h"
#include "device_config/device_information.h"
#include "emulator_process.h"
#include "foundation/completer.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "link/device/connected_tesmar_device.h"
#include "link/device/tesmar_wifi_device.h"
#include "hub/device_connection_bloc.h"
#include "hub/stale_device_repository.h"
#include "hub/tesmar_connection_hub.h"
#include "log_capture.h"
#include "refusing_tesmar_device.h"
#include "measuring/persisted_measurement_cubit.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "shell_interface/left_navigation_menu_cubit.h"
#include "shell/measurement_reconnection_mediator.h"
#include "shell/root_mediators.h"
#include "shell_test_support.h"
#include "schemas/util.h"
#include "tesmar_files/measurement_file_writer.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "clock_steps.h"
#include "quiet_scan.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// The reconnector with attempts the test finishes by hand.
struct ReconnectorFixture {
  VirtualClock clock;
  std::vector<std::string> attempts;
  std::map<std::string, Completer<bool>> pending;
  std::shared_ptr<MeasurementReconnector> reconnector = MeasurementReconnector::create(
      [this](std::string id) -> QCoro::Task<> {
        attempts.push_back(id);
        Completer<bool> done;
        pending[id] = done;
        if (!co_await done.future()) throw std::runtime_error("unreachable");
      },
      clock);

  void finish(const std::string& id, bool reached = false) {
    auto done = pending.at(id);
    pending.erase(id);
    done.complete(reached);
    testing::drainEvents();
  }
};

// The hub's state with each named device in its group (a refusing device; wrapped when connected).
DeviceConnectionState devicesIn(const std::map<std::string, TesmarState>& devices) {
  DevicesByState groups;
  for (const auto& [id, group] : devices) {
    std::shared_ptr<TesmarDevice> device = std::make_shared<testing::RefusingTesmarDevice>(id, group);
    if (group == TesmarState::connected) device = std::make_shared<ConnectedTesmarDevice>(device, ConnectedDeviceProperties{});
    groups[group].push_back(device);
  }
  return DeviceConnectionState().withTesmarDevices(std::move(groups));
}

// The devices of one step and those the watch wants back after it.
struct WatchStep {
  std::map<std::string, TesmarState> devices;
  std::set<std::string> lost;
};

// A device that stopped answering while connected is wanted back, through its reconnection
// attempts, until it is connected again or gone from the list (forgotten); a device that was never
// connected is not.
TEST(LostDeviceWatchTest, ADeviceLostWhileConnectedIsWantedBackUntilItReturnsOrIsForgotten) {
  using S = TesmarState;
  const WatchStep steps[] = {
      {{{"A", S::connected}, {"C", S::available}}, {}},
      {{{"A", S::stale}, {"C", S::stale}}, {"A"}},
      {{{"A", S::connecting}, {"C", S::stale}}, {"A"}},
      {{{"A", S::stale}, {"C", S::stale}}, {"A"}},
      {{{"A", S::connected}}, {}},
      {{{"A", S::stale}}, {"A"}},
      {{}, {}},
      {{{"A", S::stale}}, {}},
  };
  LostDeviceWatch watch;
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(watch.onState(devicesIn(step.devices)), step.lost);
  }
}

// A device remembered from an earlier run is stale when first listed: it is wanted back, through
// its own failed attempts, until it connects or is forgotten; a device that fails to connect for
// the first time is not.
TEST(LostDeviceWatchTest, ADeviceRememberedFromAnEarlierRunIsWantedBackUntilItConnectsOrIsForgotten) {
  using S = TesmarState;
  const WatchStep steps[] = {
      {{}, {}},  // before the hub has read its list
      {{{"R", S::stale}, {"N", S::available}}, {"R"}},
      {{{"R", S::connecting}, {"N", S::connecting}}, {"R"}},
      {{{"R", S::stale}, {"N", S::available}}, {"R"}},
      {{{"R", S::connected}}, {}},
      {{{"R", S::stale}}, {"R"}},
      {{}, {}},
  };
  LostDeviceWatch watch;
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(watch.onState(devicesIn(step.devices)), step.lost);
  }
}

TEST(MeasurementReconnectorTest, OneAttemptPerMissingDeviceAtATimeEvery3sUntilItIsBackOrTheMeasurementEnds) {
  ReconnectorFixture f;
  // Nothing measures: no timer, no attempt.
  f.reconnector->update({"A"}, {});
  EXPECT_FALSE(f.reconnector->isTimerRunning());
  EXPECT_TRUE(f.attempts.empty());

  // A measures but is away: one attempt at once, none beside it however often the states change
  // or the timer ticks while it runs.
  f.reconnector->update({"B"}, {"A", "B"});
  EXPECT_EQ(f.attempts, std::vector<std::string>{"A"});
  EXPECT_TRUE(f.reconnector->isTimerRunning());
  for (int i = 0; i < 3; ++i) f.reconnector->update({"B"}, {"A", "B"});
  f.clock.advance(7s);
  EXPECT_EQ(f.attempts, std::vector<std::string>{"A"});

  // A failed attempt (its error swallowed) is followed at the next tick, not at the next change
  // of the states (which an attempt's own connecting and refusal bring many times a second).
  f.finish("A");
  EXPECT_TRUE(f.reconnector->inFlight().empty());
  for (int i = 0; i < 3; ++i) f.reconnector->update({"B"}, {"A", "B"});
  EXPECT_EQ(f.attempts.size(), 1u);
  f.clock.advance(3s);
  EXPECT_EQ(f.attempts, (std::vector<std::string>{"A", "A"}));

  // Back: the timer stops; the running attempt ends on its own and nothing follows.
  f.reconnector->update({"A", "B"}, {"A", "B"});
  EXPECT_FALSE(f.reconnector->isTimerRunning());
  f.finish("A", true);
  f.clock.advance(10s);
  EXPECT_EQ(f.attempts.size(), 2u);

  // A later drop starts again; ending the measurement stops it.
  f.reconnector->update({}, {"A", "B"});
  EXPECT_EQ(f.attempts, (std::vector<std::string>{"A", "A", "A", "B"}));
  f.reconnector->update({}, {});
  EXPECT_FALSE(f.reconnector->isTimerRunning());
  f.finish("A");
  f.finish("B");
  f.clock.advance(10s);
  EXPECT_EQ(f.attempts.size(), 4u);

  // Disposed while an attempt runs: that one completes, no new one starts.
  f.reconnector->update({}, {"C"});
  f.reconnector->dispose();
  f.reconnector->update({}, {"C", "D"});
  f.clock.advance(10s);
  EXPECT_EQ(f.attempts.back(), "C");
  EXPECT_EQ(f.attempts.size(), 5u);
  std::weak_ptr<MeasurementReconnector> weak = f.reconnector;
  f.reconnector.reset();
  EXPECT_FALSE(weak.expired());  // the running attempt keeps it
  f.finish("C");
  EXPECT_TRUE(weak.expired());
}

std::shared_ptr<ConnectedTesmarDevice> savedMat(const std::string& id) {
  ConnectedDeviceProperties properties;
  properties.name = "Mat " + id;
  properties.uniqueId = id;
  return std::make_shared<ConnectedTesmarDevice>(
      TesmarWifiDevice::available("127.0.0.1", "host-" + id, id, "10.0.0.7", "Mat " + id, 4000), properties);
}

// The root tree started over a store that holds a measurement the last run did not finish: mats A
// (its configuration file readable), B (no file known) and C (a file that does not read).
class MeasurementRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto folder = fixture.folder.path();
    const auto good = folder / "A.tesmarconfig";
    const auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(configurationA);
    std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const auto broken = folder / "C.tesmarconfig";
    std::ofstream(broken) << "not a configuration";
    {
      DeviceInformationCubit information(fixture.store);
      information.set(configurationA, good, *savedMat("A"));
      information.set(TesmarConfiguration::empty(), broken, *savedMat("C"));
      information.close();
      PersistedMeasurementCubit persisted(fixture.store);
      persisted.saveTimeSyncStarts({{"A", sync}});
      persisted.saveMeasurementContext(
          {{savedMat("A"), configurationA}, {savedMat("B"), configurationA}, {savedMat("C"), configurationA}}, "m-1", started);
      persisted.close();
    }
    root = std::make_unique<GlobalDependencyInjection>(fixture.inputs());
    root->attachTo(&window);
    measuring = root->read<TesmarMeasuringBloc>();
    starts = measuring->stream().listen([this](const TesmarMeasuringState& state) {
      if (state.is<TesmarMeasuringStateStarting>()) ++startingStates;
    });
  }
  void TearDown() override {
    starts = {};
    mediators.reset();
    testing::drainEvents();
    root->close();
    root.reset();
  }
  void placeMediators() {
    mediators = std::make_unique<RootMediators>(*root, testing::quietStaticScans());
  }

  testing::RootFixture fixture;
  const TesmarConfiguration configurationA = testing::calibratedGridConfiguration("A", 4, 4);
  const TimeSync sync{{10}, {20}, {30}, {20}, {0}};
  const DateTime started = DateTime::utc(1'765'000'000'000'000);
  QWidget window;
  std::unique_ptr<GlobalDependencyInjection> root;
  std::shared_ptr<TesmarMeasuringBloc> measuring;
  std::unique_ptr<RootMediators> mediators;
  Subscription starts;
  int startingStates = 0;
};

TEST_F(MeasurementRecoveryTest, TheInterruptedMeasurementGoesOnWithEachSavedMatAndTheMeasureTabShowsIt) {
  testing::LogCapture log(zelvoLog());
  placeMediators();
  ASSERT_TRUE(testing::pumpUntil([&] { return measuring->state().isRunning(); }, 30s)) << measuring->state().toString();
  const auto* running = measuring->state().measuring();
  EXPECT_EQ(running->measurementId, "m-1");
  ASSERT_TRUE(running->startingTimestamp);
  EXPECT_EQ(running->startingTimestamp->toIso8601String(), started.toIso8601String());
  EXPECT_TRUE(running->continuedWithoutStart);
  EXPECT_EQ(running->deviceIds(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(running->deviceToMeasuringInfo[0].second.configuration, configurationA);
  EXPECT_FALSE(running->deviceToMeasuringInfo[1].second.hasConfiguration());
  EXPECT_FALSE(running->deviceToMeasuringInfo[2].second.hasConfiguration());
  EXPECT_EQ(measuring->timeSyncsStart(), (TimeSyncsById{{"A", sync}}));
  EXPECT_TRUE(log.contains("Measurement recovery: configuration file missing for B"));
  EXPECT_TRUE(log.contains("Measurement recovery: failed to deserialize " + (fixture.folder.path() / "C.tesmarconfig").string()));
  EXPECT_EQ(root->read<LeftNavigationMenuCubit>()->state(), LeftNavigationMenuState::measure);

  // The context stays pending while the continued measurement runs, and a new state of it starts
  // nothing more.
  auto persisted = root->read<PersistedMeasurementCubit>();
  EXPECT_TRUE(persisted->state().hasPendingMeasurement());
  persisted->saveTimeSyncStarts({{"A", sync}, {"B", sync}});
  testing::pumpFor(200ms);
  EXPECT_EQ(startingStates, 1);
}

TEST_F(MeasurementRecoveryTest, WithEverySavedMatReservedNothingIsContinuedAndTheContextStaysPending) {
  testing::LogCapture log(zelvoLog());
  auto release = measuring->reservations().reserve({"A", "B", "C"});
  placeMediators();
  ASSERT_TRUE(testing::pumpUntil([&] { return log.contains("Measurement recovery failed: no configurations available"); }, 30s));
  testing::drainEvents();
  EXPECT_EQ(startingStates, 0);
  EXPECT_TRUE(measuring->state().is<TesmarMeasuringStateIdle>());
  EXPECT_EQ(root->read<LeftNavigationMenuCubit>()->state(), LeftNavigationMenuState::manageDevices);
  EXPECT_TRUE(root->read<PersistedMeasurementCubit>()->state().hasPendingMeasurement());
  release();
}

// What a run that ended while it recorded leaves in the temporary folder: a section holding one
// whole chunk (60 frames of a 1 Hz mat) and the start of the next. A calibration run's capture
// is written the same way under a name of its own.
void leaveRecordingIn(const std::filesystem::path& temp, const std::string& name = "left-run_unsynced.tesmar") {
  QTemporaryDir runningDir;
  const std::filesystem::path running = runningDir.path().toStdString();
  const auto target = running / name;
  StreamController<TesmarFrame> frames;
  StreamController<TesmarNote> notes;
  auto input = std::make_shared<PipeTesmarMeasurementInputImpl>(
      "left-run",
      std::vector<TesmarDeviceInput>{{PartialTesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(testing::calibratedGridConfiguration("LEFT", 2, 2)),
                                                                           std::chrono::seconds(1), TesmarMeasurementZeroMatrix{{0, 0, 0, 0}},
                                                                           std::nullopt),
                                      frames.stream()}},
      PipeTesmarMeasurementInputImpl::readyMainHeader(TesmarMeasurementMainHeader::empty()), TesmarMeasurementAnalysisInfo{},
      Transformation{}, TesmarMetadata{}, notes.stream());
  auto writer = MeasurementFlatbufferSerializer::create();
  auto writing = writer->pipeMeasurementIntoFile(target, input);
  for (int n = 0; n < 70; ++n) {
    frames.add(TesmarFrame(DateTime::local(1'765'000'000'000'000 + n * 1'000'000), TesmarFrame::RawValues{1, 2, 3, 4}, n));
  }
  const auto section = [&]() -> std::optional<std::filesystem::path> {
    for (const auto& entry : std::filesystem::directory_iterator(running)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
      if (entry.path().filename().string().size() == target.filename().string().size() + 37 && zelvo_buffers::findBufferSeparator(bytes)) {
        return entry.path();
      }
    }
    return std::nullopt;
  };
  ASSERT_TRUE(testing::pumpUntil([&] { return section().has_value(); }, 20s));
  std::filesystem::create_directories(temp);
  for (const auto& entry : std::filesystem::directory_iterator(running)) {
    std::filesystem::copy_file(entry.path(), temp / entry.path().filename());
  }
  frames.close();
  notes.close();
  (void)testing::runTask(std::move(writing));
}

std::set<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
  std::set<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.insert(entry.path());
  }
  return files;
}

TEST_F(MeasurementRecoveryTest, ARecordingTheLastRunLeftIsSavedIntoTheArchiveAndReportedWhileCalibrationCapturesStay) {
  const auto storage = root->read<FileStorageRepository>();
  const auto temp = storage->tempDirPath();
  leaveRecordingIn(temp);
  // A calibration run's captures: one cut off while it was written, one finished.
  const auto cutOff = TesmarKind::calibrationCapture("cut-off").path(*storage);
  leaveRecordingIn(temp, cutOff.filename().string());
  const auto finished = TesmarKind::calibrationCapture("finished").path(*storage);
  std::ofstream(finished, std::ios::binary) << "a finished capture";
  std::set<std::filesystem::path> captures;
  for (const auto& file : filesIn(temp)) {
    if (file.filename().string().starts_with("cut-off") || file.filename().string().starts_with("finished")) captures.insert(file);
  }
  ASSERT_GE(captures.size(), 3u);

  testing::LogCapture log(zelvoLog());
  placeMediators();
  QMessageBox* report = nullptr;
  ASSERT_TRUE(testing::pumpUntil([&] { return (report = window.findChild<QMessageBox*>("recoveryReportDialog")) != nullptr; }, 30s));
  const auto archivedFiles = filesIn(storage->subDirPath(ZelvoSubDirs::tesmarData));
  const std::vector<std::filesystem::path> archived(archivedFiles.begin(), archivedFiles.end());
  ASSERT_EQ(archived.size(), 1u);
  // Which file, and where: its whole path.
  EXPECT_TRUE(report->text().contains(QString::fromStdString(archived[0].string()))) << report->text().toStdString();
  // And up to when: the last whole chunk's last frame, 59 s after the first; the frames the
  // program had taken after it are lost, and the report says so.
  const auto lastKept = QDateTime::fromMSecsSinceEpoch(1'765'000'059'000).toString("HH:mm:ss");
  EXPECT_TRUE(report->text().contains("up to " + lastKept + " (59 s); what was recorded after " + lastKept + " was lost"))
      << report->text().toStdString();
  EXPECT_TRUE(report->isVisible());
  // The captures lie where they lay, as they were.
  for (const auto& capture : captures) EXPECT_TRUE(std::filesystem::exists(capture)) << capture;
  std::ifstream kept(finished, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "a finished capture");
  const auto read = testing::runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(archived[0]));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  ASSERT_EQ(read.value().sensorData().size(), 1u);
  EXPECT_EQ(read.value().sensorData()[0].second.size(), 60u);
  // The measurement itself still goes on, and its new recording is not taken for a left one.
  ASSERT_TRUE(testing::pumpUntil([&] { return measuring->state().isRunning(); }, 30s));
  for (const auto& entry : std::filesystem::directory_iterator(storage->tempDirPath())) {
    EXPECT_EQ(entry.path().filename().string().find("left-run"), std::string::npos) << entry.path();
  }
}

// The measurement the last run kept was recorded from a device whose clock its start sync found
// 30 s behind the computer's: the report says when it was kept by the computer's clock. A left
// recording of another measurement has no sync to go by and keeps its frames' times.
TEST_F(MeasurementRecoveryTest, TheReportOfTheKeptMeasurementsRecordingIsOnTheComputersClock) {
  const auto storage = root->read<FileStorageRepository>();
  const auto temp = storage->tempDirPath();
  leaveRecordingIn(temp, "m-1_unsynced.tesmar");
  root->read<PersistedMeasurementCubit>()->saveTimeSyncStarts({{"A", TimeSync{{10}, {20}, {30}, {20}, {-30'000'000}}}});
  placeMediators();
  QMessageBox* report = nullptr;
  ASSERT_TRUE(testing::pumpUntil([&] { return (report = window.findChild<QMessageBox*>("recoveryReportDialog")) != nullptr; }, 30s));
  const auto shown = [](std::int64_t ms, const char* pattern) { return QDateTime::fromMSecsSinceEpoch(ms).toString(pattern); };
  const auto from = shown(1'765'000'030'000, "yyyy-MM-dd HH:mm:ss");
  const auto to = shown(1'765'000'089'000, "HH:mm:ss");
  EXPECT_TRUE(report->text().contains("Kept from " + from + " up to " + to + " (59 s)")) << report->text().toStdString();
  const auto archivedFiles = filesIn(storage->subDirPath(ZelvoSubDirs::tesmarData));
  ASSERT_EQ(archivedFiles.size(), 1u);
  EXPECT_EQ(archivedFiles.begin()->filename(),
            TesmarKind::savedFromStreamUnsynced(fromMicrosecondsSinceEpoch(1'765'000'030'000'000)).path(*storage).filename());
}

// The program started with a device remembered from an earlier run whose emulator answers only
// later: the device connects by itself at the next reconnection beat once it answers, with no
// press of "Connect".
TEST(RememberedDeviceTest, ARememberedDeviceConnectsByItselfOnceItAnswers) {
  testing::RootFixture fixture;
  // Nothing answers there until the emulator starts on it.
  testing::SilentTcpPort silent;
  const auto port = silent.port;
  {
    StaleDeviceRepository remembered(StaleDeviceRepositoryKind().path(*fixture.inputs().storage),
                                     TesmarConnectionHub::staleDeviceCodec({fixture.connections.get(), &fixture.clock}));
    (void)testing::runTask(remembered.init());
    ConnectedDeviceProperties properties;
    properties.name = "Emulated mat";
    properties.uniqueId = "EMU-0001";
    remembered.addHydratedDevice(std::make_shared<ConnectedTesmarDevice>(
        TesmarWifiDevice::available("127.0.0.1", "", "EMU-0001", "127.0.0.1", "Emulated mat", port), properties));
    testing::runTask(remembered.written());
  }
  testing::LogCapture connects(tesmarCommunicationLog());
  const auto refusals = [&] { return connects.count("Failed to connect to device"); };
  QWidget window;
  auto root = std::make_unique<GlobalDependencyInjection>(fixture.inputs());
  root->attachTo(&window);
  auto hub = root->read<TesmarConnectionHub>();
  auto mediators = std::make_unique<RootMediators>(*root, testing::quietStaticScans());
  const auto device = [&] { return hub->registry().find("EMU-0001"); };
  // The first attempt, made at once, finds nothing at the address (the link tries twice, 100 ms
  // apart) and leaves the device stale.
  ASSERT_TRUE(testing::pumpUntil([&] { return device() && device()->state() == TesmarState::connecting; }, 20s));
  const auto started = fixture.clock.now();
  ASSERT_TRUE(testing::stepUntil([&] { return refusals() == 1 && device() && device()->state() == TesmarState::stale; },
                                 [&] { fixture.clock.advance(10ms); }, 20s));

  std::optional<testing::EmulatorProcess> emulator;
  silent.release();
  emulator.emplace(std::vector<std::string>{"--tcp-port", std::to_string(port)});
  ASSERT_TRUE(emulator->ready);
  // Answering now, it is tried at the next beat and not before.
  fixture.clock.advance(std::chrono::duration_cast<Duration>(started + MeasurementReconnector::kInterval - 10ms - fixture.clock.now()));
  testing::pumpFor(300ms);
  EXPECT_EQ(device()->state(), TesmarState::stale);
  EXPECT_EQ(refusals(), 1);
  fixture.clock.advance(10ms);
  // Connected once the hub has read its properties and lists it as connected.
  ASSERT_TRUE(testing::pumpUntil([&] {
    const auto connected = std::dynamic_pointer_cast<ConnectedTesmarDevice>(device());
    return connected && connected->state() == TesmarState::connected;
  }, 20s));
  EXPECT_EQ(refusals(), 1);

  // The device gone before the tree: whatever the tree still asks of it (its configuration file)
  // ends while the asking holders stand.
  mediators.reset();
  emulator.reset();
  ASSERT_TRUE(testing::pumpUntil([&] { return device() && device()->state() == TesmarState::stale; }, 20s));
  testing::pumpFor(200ms);
  root->close();
  root.reset();
  testing::drainEvents();
}

// The emulator, connected by its address, ends and starts again on the same address set up anew
// (another id): the program connects it by itself at the next beat under the id it reports now,
// with no card left behind under the old id.
TEST(RememberedDeviceTest, ADeviceBackWithAnotherIdConnectsByItselfUnderItsNewId) {
  testing::RootFixture fixture;
  QWidget window;
  auto root = std::make_unique<GlobalDependencyInjection>(fixture.inputs());
  root->attachTo(&window);
  auto hub = root->read<TesmarConnectionHub>();
  auto mediators = std::make_unique<RootMediators>(*root, testing::quietStaticScans());
  auto emulator = std::make_unique<testing::EmulatorProcess>(std::vector<std::string>{"--device-id", "EMU-0001"});
  ASSERT_TRUE(emulator->ready);
  const auto port = emulator->tcpPort;
  const auto connectedAs = [&](const std::string& id) {
    const auto device = std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find(id));
    return device && device->state() == TesmarState::connected ? device : nullptr;
  };
  ASSERT_TRUE(testing::await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", port, "EMU-0001")).isSuccess());
  ASSERT_TRUE(testing::pumpUntil([&] { return connectedAs("EMU-0001") != nullptr; }, 20s));

  emulator.reset();
  // Its link's retries run on the program's clock.
  ASSERT_TRUE(testing::stepUntil([&] {
    const auto device = hub->registry().find("EMU-0001");
    return device && device->state() == TesmarState::stale;
  }, [&] { fixture.clock.advance(10ms); }, 20s)) << [&] {
    std::string text;
    for (const auto& [id, entry] : hub->registry().entries()) text += id + ":" + std::to_string(static_cast<int>(entry->state())) + " ";
    return text;
  }();
  emulator = std::make_unique<testing::EmulatorProcess>(
      std::vector<std::string>{"--tcp-port", std::to_string(port), "--device-id", "EMU-0002"});
  ASSERT_TRUE(emulator->ready);
  ASSERT_TRUE(testing::stepUntil([&] { return connectedAs("EMU-0002") != nullptr; },
                                 [&] { fixture.clock.advance(100ms); }, 30s))
      << "connected by itself";
  EXPECT_EQ(connectedAs("EMU-0002")->port(), port);
  EXPECT_EQ(hub->registry().find("EMU-0001"), nullptr) << "no card is left under the old id";
  const auto listed = root->read<DeviceConnectionBloc>()->state().tesmarDevices();
  std::vector<std::string> ids;
  for (const auto& [group, devices] : listed)
    for (const auto& device : devices) ids.push_back(device->id());
  EXPECT_EQ(ids, std::vector<std::string>{"EMU-0002"});

  mediators.reset();
  (void)testing::await(connectedAs("EMU-0002")->disconnect());
  emulator.reset();
  root->close();
  root.reset();
  testing::drainEvents();
}

}  // namespace
}  // namespace quantorium
