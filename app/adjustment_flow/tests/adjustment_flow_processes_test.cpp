// A whole adjustment across processes: two device emulators over the network and the valve and
// manometer responders on pseudo-terminals, sharing one chamber file, on real time.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpSocket>

#include <filesystem>
#include <fstream>

#include <map>
#include <sstream>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "adjustment_flow_fixture.h"
#include "device_config/transfer_configuration_cubit.h"
#include "device_test_support.h"
#include "emulator_process.h"
#include "foundation/formatting.h"
#include "mask_fixtures.h"
#include "pressure_control/pressure_worker_client.h"
#include "pressure_responder_process.h"
#include "sd_card_server_process.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kSide = 8;
constexpr double kGain = 10;     // AD per kPa
constexpr double kSpread = 0.05;
constexpr double kCellNoise = 2;  // AD

struct CellResponse {
  double offset = 0;
  double gain = 0;
};

// The emulator's per-cell response, from its "RESPONSE <cell> <offset> <gain>" lines.
std::map<int, CellResponse> responseOf(const testing::EmulatorProcess& emulator) {
  std::map<int, CellResponse> cells;
  for (const auto& line : emulator.startLines) {
    std::istringstream in(line);
    std::string word;
    int cell = 0;
    CellResponse response;
    if (in >> word >> cell >> response.offset >> response.gain && word == "RESPONSE") cells[cell] = response;
  }
  return cells;
}

// The measurement settings the emulator holds (mode position, streaming rate), asked on a socket
// of its own so that the program's connection plays no part.
std::optional<std::pair<int, int>> storedSettings(quint16 tcpPort) {
  auto socket = testing::connectTo(tcpPort);
  if (!socket) return std::nullopt;
  const char request[] = {'\xFA', '\xFF', 0x02, 0x00, static_cast<char>(2441 & 0xFF), static_cast<char>(2441 >> 8)};
  socket->write(request, sizeof request);
  QByteArray reply;
  while (reply.size() < 14 && socket->waitForReadyRead(5000)) reply += socket->readAll();
  if (reply.size() < 14) return std::nullopt;
  const auto u16 = [&](int at) { return static_cast<int>(static_cast<std::uint8_t>(reply[at]) | (static_cast<std::uint8_t>(reply[at + 1]) << 8)); };
  return std::pair{u16(6), u16(8)};
}

// The emulated mats' geometry, every electrical position active: a table sent to a mat brings its
// active cells along, and a mat told that none is active streams frames without cells.
TesmarSensorGeometry emulatedGeometry() {
  return testing::squareGridGeometry(kSide, kSide)
      .withElectricalInformation(ElectricalInformation(
          {kSide, kSide}, TesmarScanningMask(std::vector<std::vector<bool>>(kSide, std::vector<bool>(kSide, true)))));
}

std::string errorsOf(const AdjustmentFlowState& state) {
  std::string text;
  for (const auto& error : state.errors()) text += (error ? englishFlowErrorText(*error) : "-") + "; ";
  const auto& message = state.externalPressureControlSnapshot().message;
  return text + (message ? englishPressureText(*message) : "");
}

QCoro::Task<bool> closeQuietly(std::shared_ptr<AdjustmentFlowBloc> flow) {
  try {
    co_await flow->closeFlow();
  } catch (...) {
  }
  co_return true;
}

class AdjustmentAcrossProcessesTest : public ::testing::Test {
 protected:
  ~AdjustmentAcrossProcessesTest() override {
    if (bloc && !bloc->isClosed()) {
      testing::Pending<bool> closing(closeQuietly(bloc));
      testing::pumpUntil([&] { return closing.done(); }, 10s);
    }
    // A run that ended early may leave a task holding a mat: each mat lets go of its sockets while
    // their connections still stand, so no late socket event reaches the next test.
    for (const auto& wifi : wifis) {
      testing::Pending<Result<SensorControllerFailure>> leaving(wifi->disconnect());
      testing::pumpUntil([&] { return leaving.done(); }, 5s);
    }
  }

  void send(AdjustmentFlowEvent event) { bloc->add(std::move(event)); }
  bool waitFor(const std::function<bool(const AdjustmentFlowState&)>& condition, std::chrono::milliseconds limit = 10s) {
    return testing::pumpUntil([&] { return condition(bloc->state()); }, limit);
  }

  // Two 8 x 8 emulators answering the chamber that the valve responder publishes and the manometer
  // responder reads, and a flow over them with the mats warmed up (aborted) and zeroed.
  void startRig() {
    valvePort = std::make_unique<testing::SocatPair>(folder, "valve");
    manometerPort = std::make_unique<testing::SocatPair>(folder, "manometer");
    ASSERT_TRUE(valvePort->ready && manometerPort->ready);
    valve = std::make_unique<testing::PressureResponderProcess>(
        valvePort->far, "valve", "", QStringList{"--range", "3", "--publish", QString::fromStdString(chamber)});
    manometer = std::make_unique<testing::PressureResponderProcess>(
        manometerPort->far, "manometer", "",
        QStringList{"--pressure-from", QString::fromStdString(chamber), "--noise", "0.05"});
    ASSERT_TRUE(valve->ready && manometer->ready);

    AdjustmentFlowDevices devices;
    for (const std::string side : {"left", "right"}) {
      const std::string seed = side == "left" ? "3" : "4";
      // Each mat's card is a folder with its HTTP side on a port of its own: the calibration after
      // an adjustment sends the new table there (the port-80 default is nobody's here).
      const fs::path card = folder->path() / ("card-" + side);
      fs::create_directories(card / "configuration");
      cards.push_back(card);
      cardServers.push_back(std::make_unique<testing::CardServer>(card));
      ASSERT_NE(cardServers.back()->port, 0);
      emulators.push_back(std::make_unique<testing::EmulatorProcess>(std::vector<std::string>{"--sd-card", card.string(),
          "--rows", std::to_string(kSide), "--cols", std::to_string(kSide), "--pressure-from", chamber, "--response",
          "200:" + std::to_string(kGain) + ":" + std::to_string(kSpread), "--seed", seed, "--cell-noise",
          std::to_string(kCellNoise)}));
      ASSERT_TRUE(emulators.back()->ready);
      connections.push_back(testing::loopbackConnections());
      auto wifi = testing::emulatedDevice(*emulators.back(), *connections.back(), "EMU-" + side);
      ASSERT_TRUE(testing::await(wifi->connect()).isSuccess());
      wifi->internalState()->connection()->httpPort = cardServers.back()->port;
      wifis.push_back(wifi);
      devices.push_back(testing::connected(wifi, "Emulated " + side));
    }

    AdjustmentFlowDependencies deps;
    deps.devices = devices;
    PressureWorkerSetup setup{.factory = std::make_shared<SystemSerialPortConnectionFactory>(std::vector<std::string>{})};
    deps.externalPressureControl = pressure = ExternalPressureControlRepository::create(
        std::make_shared<IsolatedSerialPressureValveController>(registry, [] { return false; }, setup),
        std::make_shared<IsolatedSerialPressureManometerController>(registry, [] { return false; }, setup),
        {.enabled = true, .valveSerialPort = valvePort->near, .valveMaxPressureBar = 3,
         .manometerSerialPort = manometerPort->near},
        Clock::system(), {.store = store, .alarm = [this](const PressureAlarm& alarm) {
                            alarms.push_back(alarm);
                            // On screen, as the window shows it, until the test acknowledges it.
                            if (pressure) pressure->alarmOnScreen();
                          }});
    deps.reservations = std::make_shared<TesmarMeasurementReservations>();
    deps.fileStorage = std::make_shared<FileStorageRepository>(
        StorageAppConfig().withRoot(DirEntry{"/unused", (folder->path() / "storage").string(), false}), folder->path());
    deps.store = store;
    // The calibration after an adjustment sends each device its new table before it checks it.
    deps.transferConfigurationCubit = std::make_shared<TransferConfigurationCubit>(deps.fileStorage);
    bloc = AdjustmentFlowBloc::create(deps);
    // As the flow's page shows its own alarm: once, unless another on screen covers it.
    pageAlarm = bloc->stream().listen([this, shown = false](const AdjustmentFlowState& s) mutable {
      if (!s.pressureLeftInChamber() || shown) return;
      shown = true;
      if (pressure->alarmCovered()) return;
      ++pageAlarms;
      pressure->alarmOnScreen();
    });
    if (calibrationOnly) {
      // The mats carry a table of their emulated response: zeroed, each cell reads its gain per kPa.
      std::vector<TesmarConfiguration> carried;
      for (const auto& emulator : emulators) {
        std::vector<AdjustmentCell> cells;
        for (const auto& [id, response] : responseOf(*emulator)) {
          cells.emplace_back(id, std::vector<TesmarAdjustmentLevel>{{100, static_cast<int>(std::lround(response.gain * 100))}}, 0);
        }
        carried.push_back(testing::configurationOn("carried", emulatedGeometry())
                              .withSettings({3, 0, 1})
                              .withAdjustmentTable(AdjustmentTable(std::move(cells))));
      }
      send(BootstrapAutoCalibrationOnlyFlow{carried, {folder->path() / "carried.tesmarconfig", std::nullopt}});
    } else {
      const auto geometry = emulatedGeometry();
      for (std::size_t i = 0; i < 2; ++i) send(DeviceAdjustmentAddSensorGeometries{geometry, i});
      send(FinishAddingSensorGeometries{});
    }
    send(SetSensorSettings{TesmarSettings{3, 0, 1}, 20, 2.5});
    ASSERT_TRUE(waitFor([](const auto& s) { return s.isWarmingUp(0) && s.isWarmingUp(1); }));
    for (std::size_t i = 0; i < 2; ++i) send(AbortWarmUp{i});
    ASSERT_TRUE(waitFor([](const auto& s) { return !s.isWarmingUp(0) && !s.isWarmingUp(1); }));
    for (std::size_t i = 0; i < 2; ++i) {
      send(AdjustmentFlowZeroDevice{i});
      ASSERT_TRUE(waitFor([i](const auto& s) { return s.isZeroed()[i]; })) << errorsOf(bloc->state());
    }
  }
  // The table step over `points`, once its tables are started.
  bool startTables(std::vector<double> points) {
    send(SetRequiredReferencePoints{std::move(points)});
    send(FinishAddingRequiredReferencePoints{});
    return waitFor([](const auto& s) { return s.adjustmentTableBuilders()[0] && s.adjustmentTableBuilders()[1] && !s.isBusy(); });
  }
  // The valve asked for a level, and its answer.
  bool setAndWait(double kPa) {
    send(SetExternalPressureForReferencePoint{kPa});
    return waitFor([kPa](const auto& s) {
      const auto& snapshot = s.externalPressureControlSnapshot();
      return snapshot.phase == ExternalPressureControlPhase::pressureSet && snapshot.targetPressureKpa == kPa;
    });
  }
  // A level captured over its window (2 s, on busy cores).
  bool captureAndWait(double kPa) {
    const auto finished = bloc->state().finishedReferencePoints().value_or(std::vector<double>{}).size();
    send(AddMeasuredReferencePoint{kPa});
    return waitFor([finished](const auto& s) {
      return s.finishedReferencePoints().value_or(std::vector<double>{}).size() > finished;
    }, 30s);
  }
  // The valve's commands once its last one, the stop, has been printed.
  std::vector<std::string> valveCommandsAfterTheStop() {
    EXPECT_TRUE(testing::pumpUntil([&] { return !valve->received().empty() && valve->received().back() == "02 26 00 26"; }));
    return valve->received();
  }

  std::shared_ptr<testing::TempDir> folder = std::make_shared<testing::TempDir>("quantorium-adjust-");
  testing::ChamberFile chamberFile;
  std::string chamber = chamberFile.path;
  SimulatedPressureHardwareRegistry registry{[] { return ManometerNoise{}; }};
  std::unique_ptr<testing::SocatPair> valvePort;
  std::unique_ptr<testing::SocatPair> manometerPort;
  std::unique_ptr<testing::PressureResponderProcess> valve;
  std::unique_ptr<testing::PressureResponderProcess> manometer;
  std::vector<std::unique_ptr<testing::EmulatorProcess>> emulators;
  std::vector<std::unique_ptr<GlobalDeviceConnections>> connections;
  std::vector<std::shared_ptr<TesmarWifiDevice>> wifis;
  std::vector<fs::path> cards;
  std::vector<std::unique_ptr<testing::CardServer>> cardServers;
  std::shared_ptr<AdjustmentFlowBloc> bloc;
  std::shared_ptr<ExternalPressureControlRepository> pressure;
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  // The alarms the pressure control raised itself, on a way out it could not release.
  std::vector<PressureAlarm> alarms;
  int pageAlarms = 0;  // the alarms the flow's page showed
  Subscription pageAlarm;
  // The alarms on screen, the flow's page's and the pressure control's, as the user sees them.
  int alarmsShown() const { return pageAlarms + static_cast<int>(alarms.size()); }
  void acknowledge() {
    while (pressure->alarmsOnScreen() > 0) pressure->alarmAcknowledged();
  }
  // The flow stands at the calibration of the configurations the mats carry.
  bool calibrationOnly = false;
};

// What a mat's card holds in its configuration folder, with each file's bytes.
std::map<std::string, std::string> configurationFilesOn(const fs::path& card) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(card / "configuration", ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[fs::relative(entry.path(), card).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

bool calibrationOver(const AdjustmentFlowState& s) {
  const auto status = s.automaticCalibrationStatusMessage().value_or("");
  return !s.isAutomaticCalibrationInProgress() && !status.empty() && !status.starts_with("Automatic calibration captured") &&
         !status.starts_with("Measuring") && !status.starts_with("Starting");
}

TEST_F(AdjustmentAcrossProcessesTest, ThreeLevelsGiveTablesOfTheEmulatedResponseAndThePressureIsReleased) {
  ASSERT_NO_FATAL_FAILURE(startRig());
  send(SetRequiredReferencePoints{{0, 50, 100}});
  send(FinishAddingRequiredReferencePoints{});
  // The table step, where the user sets the pressure, shows once the tables are started.
  ASSERT_TRUE(waitFor([](const auto& s) { return s.adjustmentTableBuilders()[0] && s.adjustmentTableBuilders()[1] && !s.isBusy(); }))
      << errorsOf(bloc->state());
  for (const double kPa : {0.0, 50.0, 100.0}) {
    send(SetExternalPressureForReferencePoint{kPa});
    ASSERT_TRUE(waitFor([kPa](const auto& s) {
      const auto& snapshot = s.externalPressureControlSnapshot();
      return snapshot.phase == ExternalPressureControlPhase::pressureSet && snapshot.targetPressureKpa == kPa;
    })) << errorsOf(bloc->state());
    const auto finished = bloc->state().finishedReferencePoints().value_or(std::vector<double>{}).size();
    send(AddMeasuredReferencePoint{kPa});
    ASSERT_TRUE(waitFor([finished](const auto& s) {
      return s.finishedReferencePoints().value_or(std::vector<double>{}).size() > finished;
    })) << errorsOf(bloc->state());
  }
  ASSERT_TRUE(waitFor([](const auto& s) {
    return s.externalPressureControlSnapshot().message == "External pressure released";
  }, 30s)) << errorsOf(bloc->state());
  EXPECT_FALSE(store->read(kBenchUnderPressureKey)) << "an answered release leaves no record of a bench under pressure";
  EXPECT_TRUE(alarms.empty());

  // The valve was asked for 0, 33 and 66 of its 200 steps (0, 49.5 and 99 kPa), then zero and stop.
  // The responder prints a command before it answers it, so the stop's line is on its way.
  const auto commands = valveCommandsAfterTheStop();
  ASSERT_GE(commands.size(), 5u);
  EXPECT_EQ(commands[commands.size() - 2], "02 25 00 25");
  EXPECT_EQ(commands.back(), "02 26 00 26");
  EXPECT_NE(std::find(commands.begin(), commands.end(), "02 25 21 46"), commands.end()) << "49.5 kPa";
  EXPECT_NE(std::find(commands.begin(), commands.end(), "02 25 42 67"), commands.end()) << "99 kPa";

  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(bloc->state().errors()[i]) << englishFlowErrorText(*bloc->state().errors()[i]);
    ASSERT_TRUE(bloc->state().configurations()[i]);
    const auto response = responseOf(*emulators[i]);
    ASSERT_EQ(response.size(), static_cast<std::size_t>(kSide * kSide));
    const auto& table = bloc->state().configurations()[i]->adjustmentTable();
    ASSERT_EQ(table.size(), response.size());
    double lowest = kGain * 2, highest = 0;
    for (const auto& cell : table.adjustmentCells()) {
      const auto& levels = cell.levels();
      ASSERT_EQ(levels.size(), 3u) << cell.cellId();
      EXPECT_EQ(levels[0].appliedkPa, 0.0);
      EXPECT_NEAR(levels[1].appliedkPa, 49.5, 0.1) << "the manometer's mean";
      EXPECT_NEAR(levels[2].appliedkPa, 99, 0.1);
      // Zeroed at no pressure, a cell shows its gain times the pressure; averaging over a window
      // leaves far less than the AD noise.
      const auto expected = response.at(cell.cellId()).gain;
      EXPECT_NEAR(levels[0].measuredAdc, 0, kCellNoise) << cell.cellId();
      EXPECT_NEAR(levels[1].measuredAdc, expected * levels[1].appliedkPa, kCellNoise) << cell.cellId();
      EXPECT_NEAR(levels[2].measuredAdc, expected * levels[2].appliedkPa, kCellNoise) << cell.cellId();
      lowest = std::min(lowest, expected);
      highest = std::max(highest, expected);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(highest - lowest, kGain * kSpread) << "the cells differ, so a mix-up of cells would show";
    EXPECT_TRUE(bloc->adjustmentMeasurementFiles()[i]);
    for (const auto& level : bloc->capturedAdjustmentLevels()[i]) {
      // 2 s online at 400 Hz; a late last datagram on a loaded machine may miss the window.
      EXPECT_GE(level.frames->size(), 600u);
      EXPECT_LE(level.frames->size(), 802u);
    }
  }

  testing::Pending<bool> closing(closeQuietly(bloc));
  ASSERT_TRUE(testing::pumpUntil([&] { return closing.done(); }, 10s));
  for (const auto& emulator : emulators) {
    EXPECT_EQ(storedSettings(emulator->tcpPort), (std::pair{1, 30})) << "back in hybrid mode at 30 Hz";
  }
}

TEST_F(AdjustmentAcrossProcessesTest, AnAutomatedRunSetsVerifiesAndCapturesEveryLevelInOrderThenReleases) {
  ASSERT_NO_FATAL_FAILURE(startRig());
  send(SetRequiredReferencePoints{{0, 50, 100}});
  send(FinishAddingRequiredReferencePoints{});
  send(SetAutomatedRunSettleSeconds{1});
  send(SetForceManualManometerTara{false});
  ASSERT_TRUE(waitFor([](const auto& s) { return s.adjustmentTableBuilders()[0] && s.adjustmentTableBuilders()[1]; }));
  std::vector<std::string> statuses;
  auto watching = bloc->stream().listen([&statuses](const AdjustmentFlowState& s) {
    const auto status = s.automatedRunStatusMessage().value_or("");
    if (!status.empty() && (statuses.empty() || statuses.back() != status)) statuses.push_back(status);
  });
  send(StartAutomatedAdjustmentRun{});
  ASSERT_TRUE(waitFor([](const auto& s) {
    return s.configurations()[0] && s.configurations()[1] &&
           s.externalPressureControlSnapshot().message == "External pressure released";
  }, 60s)) << errorsOf(bloc->state());
  EXPECT_FALSE(bloc->state().isAutomatedRunActive());

  // Every level is set before it is measured, in rising order, then the valve goes to zero and stops.
  const auto commands = valveCommandsAfterTheStop();
  std::vector<std::string> levels;
  for (const auto& command : commands) {
    if (command.starts_with("02 25 ") && (levels.empty() || levels.back() != command)) levels.push_back(command);
  }
  ASSERT_GE(levels.size(), 4u) << ::testing::PrintToString(commands);
  EXPECT_EQ(std::vector<std::string>(levels.begin(), levels.begin() + 3),
            (std::vector<std::string>{"02 25 00 25", "02 25 21 46", "02 25 42 67"}));
  EXPECT_EQ(levels.back(), "02 25 00 25") << "back to zero";
  EXPECT_EQ(commands.back(), "02 26 00 26");
  for (const double kPa : {50.0, 100.0}) {
    const std::string measuring = "Measuring " + formatFixed(kPa, 2) + " kPa";
    EXPECT_NE(std::find_if(statuses.begin(), statuses.end(), [&](const auto& t) { return t.starts_with(measuring); }),
              statuses.end())
        << measuring << " in " << ::testing::PrintToString(statuses);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(bloc->state().errors()[i]) << englishFlowErrorText(*bloc->state().errors()[i]);
    const auto& table = bloc->state().configurations()[i]->adjustmentTable();
    ASSERT_EQ(table.size(), static_cast<std::size_t>(kSide * kSide));
    for (const auto& cell : table.adjustmentCells()) {
      ASSERT_EQ(cell.levels().size(), 3u) << cell.cellId();
      EXPECT_NEAR(cell.levels()[1].appliedkPa, 49.5, 1) << "verified within tolerance before the capture";
      EXPECT_NEAR(cell.levels()[2].appliedkPa, 99, 1);
    }
  }
}

// The valve's responder halted mid-flow: the port stays open and nothing answers, neither the set
// nor the zero and stop that follow it.
TEST_F(AdjustmentAcrossProcessesTest, AValveThatStopsAnsweringIsShownWithItsReason) {
  ASSERT_NO_FATAL_FAILURE(startRig());
  send(SetRequiredReferencePoints{{0, 50, 100}});
  send(FinishAddingRequiredReferencePoints{});
  send(SetExternalPressureForReferencePoint{0.0});
  ASSERT_TRUE(waitFor([](const auto& s) {
    return s.externalPressureControlSnapshot().phase == ExternalPressureControlPhase::pressureSet;
  })) << errorsOf(bloc->state());
  valve->stopAnswering();
  send(SetExternalPressureForReferencePoint{50.0});
  ASSERT_TRUE(waitFor([](const auto& s) { return s.errors()[0].has_value(); }, 30s));
  const auto& state = bloc->state();
  EXPECT_EQ(englishFlowErrorText(*state.errors()[0]),
            "External pressure control disabled: No pressure valve response received");
  EXPECT_FALSE(state.errors()[1]) << errorsOf(state);
  EXPECT_EQ(state.externalPressureControlSnapshot().message, state.errors()[0]->pressureText);
  EXPECT_TRUE(state.externalPressureControlDisabledForFlow());
}

// The chamber's pressure as the valve responder last published it, in kPa.
double chamberKpa(const std::string& path) {
  double kPa = -1;
  std::ifstream(path) >> kPa;
  return kPa;
}

// The valve's responder ended by SIGTERM while the flow holds a level (49.5 kPa, read over the
// level's window), then the user leaves: by Abort (also what a mat lost during the run sends) or
// by closing the flow. Nothing answers the release, so the pressure control alarms what was last
// set and read, once, and keeps the record of the bench under pressure for the next start.
class ValveEndedDuringAHoldTest : public AdjustmentAcrossProcessesTest,
                                  public ::testing::WithParamInterface<std::string> {};

TEST_P(ValveEndedDuringAHoldTest, TheWayOutAlarmsWhatItCouldNotRelease) {
  ASSERT_NO_FATAL_FAILURE(startRig());
  // A capture asked for while the tables are still being started is not taken.
  ASSERT_TRUE(startTables({0, 50}));
  ASSERT_TRUE(setAndWait(50.0)) << errorsOf(bloc->state());
  ASSERT_TRUE(captureAndWait(50.0)) << errorsOf(bloc->state());
  ASSERT_TRUE(store->read(kBenchUnderPressureKey)) << "the bench under pressure is on record";
  ASSERT_TRUE(valve->terminate());
  if (GetParam() == "abort") {
    send(AbortAdjustmentFlow{});
    ASSERT_TRUE(waitFor([](const auto& s) { return s.shouldAbortAdjustmentFlow(); }, 30s)) << errorsOf(bloc->state());
  } else {
    testing::Pending<bool> closing(closeQuietly(bloc));
    ASSERT_TRUE(testing::pumpUntil([&] { return closing.done(); }, 30s));
  }
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].lastSetKpa, 50.0);
  // The manometer's reading of the level's window: the valve's 33 of 200 steps of 3 bar, plus the
  // responder's noise of 0.05 kPa.
  EXPECT_NEAR(alarms[0].manometerKpa.value_or(-1), 49.5, 0.3);
  EXPECT_TRUE(store->read(kBenchUnderPressureKey)) << "kept for the next start";
  EXPECT_EQ(chamberKpa(chamber), 49.5) << "the chamber stays where the ended valve left it";
}

INSTANTIATE_TEST_SUITE_P(WaysOut, ValveEndedDuringAHoldTest, ::testing::Values("abort", "close"),
                         [](const auto& info) { return info.param; });

// The start's check found the valve silent and its alarm was acknowledged; the valve plugged in
// then, a hold of 50 kPa, the valve's responder ended and Abort: that release is alarmed as well.
TEST_F(AdjustmentAcrossProcessesTest, AfterTheStartsCheckFoundTheValveSilentALaterUnansweredAbortIsAlarmed) {
  store->write(kBenchUnderPressureKey, nlohmann::ordered_json{{"lastSetKpa", 30.0}, {"setAtMicros", 1}});
  ASSERT_NO_FATAL_FAILURE(startRig());
  ASSERT_TRUE(valve->terminate());
  const auto left = testing::runTask(pressure->releaseWhatAnEarlierRunLeft());
  ASSERT_TRUE(left);
  ASSERT_FALSE(left->released);
  EXPECT_TRUE(alarms.empty()) << "the start shows its own alarm";
  pressure->alarmAcknowledged();
  valve = std::make_unique<testing::PressureResponderProcess>(
      valvePort->far, "valve", "", QStringList{"--range", "3", "--publish", QString::fromStdString(chamber)});
  ASSERT_TRUE(valve->ready);

  send(SetRequiredReferencePoints{{0, 50}});
  send(FinishAddingRequiredReferencePoints{});
  ASSERT_TRUE(waitFor([](const auto& s) { return s.adjustmentTableBuilders()[0] && s.adjustmentTableBuilders()[1] && !s.isBusy(); }));
  send(SetExternalPressureForReferencePoint{50.0});
  ASSERT_TRUE(waitFor([](const auto& s) {
    const auto& snapshot = s.externalPressureControlSnapshot();
    return snapshot.phase == ExternalPressureControlPhase::pressureSet && snapshot.targetPressureKpa == 50.0;
  }, 30s)) << errorsOf(bloc->state());
  ASSERT_TRUE(valve->terminate());
  send(AbortAdjustmentFlow{});
  ASSERT_TRUE(waitFor([](const auto& s) { return s.shouldAbortAdjustmentFlow(); }, 30s)) << errorsOf(bloc->state());
  ASSERT_TRUE(testing::pumpUntil([&] { return !alarms.empty(); }, 30s)) << "the abort's release was not alarmed";
  EXPECT_EQ(alarms[0].confirmedKpa, 50.0);
  EXPECT_TRUE(store->read(kBenchUnderPressureKey)) << "kept for the next start";
}

// The user is asked whether to end the flow while an automatic calibration of 0, 50 and 100 kPa
// holds its 50 kPa level (the question holds the sets). While it is open no further level is set;
// "continue" lets the run go on to 100 kPa, "abort" ends it there: shown at once, released by the
// abort, and nothing of the run is kept or shown after.
class AbortQuestionDuringACalibrationTest : public AdjustmentAcrossProcessesTest,
                                            public ::testing::WithParamInterface<std::string> {};

bool setsOf(const std::vector<std::string>& commands, const std::string& set) {
  return std::find(commands.begin(), commands.end(), set) != commands.end();
}

TEST_P(AbortQuestionDuringACalibrationTest, NoLevelIsSetWhileItIsOpen) {
  calibrationOnly = true;
  ASSERT_NO_FATAL_FAILURE(startRig());
  send(SetRequiredReferencePoints{{0, 50, 100}});
  send(SetAutomatedRunSettleSeconds{1});
  send(SetForceManualManometerTara{false});
  send(StartAutomaticCalibrationOnly{});
  const std::string measuring50 = "Measuring automatic calibration level cycle 1/1 Up: 50.00 kPa";
  ASSERT_TRUE(waitFor([&](const auto& s) { return s.automaticCalibrationStatusMessage() == measuring50; }, 45s))
      << errorsOf(bloc->state());
  auto question = bloc->holdPressureSets();
  // The window's 2 s, the settle second and the check: unheld, the run would have set 100 kPa.
  QElapsedTimer open;
  open.start();
  ASSERT_TRUE(testing::pumpUntil([&] { return open.elapsed() >= 6000; }, 10s));
  EXPECT_FALSE(setsOf(valve->received(), "02 25 42 67")) << ::testing::PrintToString(valve->received());
  EXPECT_EQ(bloc->state().automaticCalibrationStatusMessage(), "Automatic calibration cycle 1/1 Up: 100.00 kPa")
      << "the run waits before its next set";
  if (GetParam() == "continue") {
    question.reset();
    ASSERT_TRUE(waitFor([](const auto& s) { return s.externalPressureControlSnapshot().targetPressureKpa == 100.0; }))
        << errorsOf(bloc->state());
    ASSERT_TRUE(testing::pumpUntil([&] { return setsOf(valve->received(), "02 25 42 67"); }));
    return;
  }
  send(AbortAdjustmentFlow{});
  question.reset();
  EXPECT_FALSE(bloc->state().isAutomaticCalibrationInProgress()) << "the run ends at once";
  EXPECT_EQ(bloc->state().automaticCalibrationStatusMessage(), "Automatic calibration cancelled");
  ASSERT_TRUE(waitFor([](const auto& s) { return s.shouldAbortAdjustmentFlow(); }, 30s)) << errorsOf(bloc->state());
  const auto commands = valveCommandsAfterTheStop();
  EXPECT_FALSE(setsOf(commands, "02 25 42 67")) << ::testing::PrintToString(commands);
  EXPECT_EQ(commands[commands.size() - 2], "02 25 00 25") << "the abort's release";
  // What the run would still have done in the background stays unseen.
  QElapsedTimer after;
  after.start();
  ASSERT_TRUE(testing::pumpUntil([&] { return after.elapsed() >= 3000; }, 10s));
  const auto& s = bloc->state();
  EXPECT_EQ(s.automaticCalibrationStatusMessage(), "Automatic calibration cancelled");
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(s.automaticCalibrationReports()[i]) << "the levels captured are not saved";
    EXPECT_FALSE(s.automaticCalibrationMeasurementFiles()[i]);
    EXPECT_FALSE(s.errors()[i]) << errorsOf(s);
  }
  EXPECT_EQ(valve->received().size(), commands.size()) << "nothing is sent after the release";
  EXPECT_TRUE(alarms.empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, AbortQuestionDuringACalibrationTest, ::testing::Values("continue", "abort"),
                         [](const auto& info) { return info.param; });

// The valve's responder ended in the 50 kPa hold: the set of the next level fails and so does its
// release, and the flow's page shows the alarm; acknowledged, each later way out whose release is
// not answered (the table's finishing release, then Abort) puts exactly one alarm on screen, and
// leaving the aborted flow none more.
TEST_F(AdjustmentAcrossProcessesTest, TwoFailedReleasesInOneFlowThenAbortEachShowExactlyOneAlarm) {
  ASSERT_NO_FATAL_FAILURE(startRig());
  ASSERT_TRUE(startTables({0, 50}));
  ASSERT_TRUE(setAndWait(50.0)) << errorsOf(bloc->state());
  ASSERT_TRUE(valve->terminate());

  send(SetExternalPressureForReferencePoint{0.0});
  ASSERT_TRUE(waitFor([](const auto& s) { return s.pressureLeftInChamber().has_value(); }, 30s)) << errorsOf(bloc->state());
  // The error's own emergency release runs on after the set's: it adds no alarm over the page's.
  ASSERT_TRUE(testing::pumpUntil([&] { return !pressure->isValveConnected(); }, 30s));
  testing::pumpFor(3s);
  EXPECT_EQ(pageAlarms, 1);
  EXPECT_EQ(alarms.size(), 0u);
  acknowledge();

  testing::Pending<bool> finishing(bloc->releaseExternalPressureAfterAdjustment());
  ASSERT_TRUE(testing::pumpUntil([&] { return finishing.done(); }, 30s));
  EXPECT_FALSE(finishing.value());
  testing::pumpFor(3s);
  ASSERT_EQ(alarmsShown(), 2) << "the finishing release that failed is alarmed";
  EXPECT_EQ(pressure->alarmsOnScreen(), 1);
  EXPECT_EQ(alarms.back().lastSetKpa, 50.0);
  acknowledge();

  send(AbortAdjustmentFlow{});
  ASSERT_TRUE(waitFor([](const auto& s) { return s.shouldAbortAdjustmentFlow(); }, 30s)) << errorsOf(bloc->state());
  ASSERT_EQ(alarmsShown(), 3) << "the Abort that could not release is alarmed";
  EXPECT_EQ(pressure->alarmsOnScreen(), 1);
  acknowledge();
  testing::Pending<bool> closing(closeQuietly(bloc));
  ASSERT_TRUE(testing::pumpUntil([&] { return closing.done(); }, 30s));
  EXPECT_EQ(alarmsShown(), 3) << "leaving the aborted flow alarms nothing more";
  EXPECT_TRUE(store->read(kBenchUnderPressureKey)) << "kept for the next start";
  EXPECT_EQ(chamberKpa(chamber), 49.5) << "nothing reached the ended valve";
}

// The valve's responder ends at a moment of the flow (as a set goes out, in a hold, as the table's
// finishing release goes out) and the user leaves by Abort or by closing the flow: whatever failed
// first, exactly one alarm is on screen at the end, nothing more reaches the chamber and the
// bench's record stays for the next start.
struct WayOutCase {
  const char* way;     // "abort" or "close"
  const char* moment;  // "set", "hold" or "finishing"
};

class WaysOutOfAnUnansweredValveTest : public AdjustmentAcrossProcessesTest,
                                       public ::testing::WithParamInterface<WayOutCase> {};

TEST_P(WaysOutOfAnUnansweredValveTest, EndWithExactlyOneAlarmOnScreen) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startRig());
  ASSERT_TRUE(startTables({0, 50}));
  const std::string moment = c.moment;
  if (moment == "finishing") {
    ASSERT_TRUE(setAndWait(0.0)) << errorsOf(bloc->state());
    ASSERT_TRUE(captureAndWait(0.0)) << errorsOf(bloc->state());
  }
  ASSERT_TRUE(setAndWait(50.0)) << errorsOf(bloc->state());
  if (moment == "set") {
    ASSERT_TRUE(valve->terminate());
    send(SetExternalPressureForReferencePoint{0.0});
    testing::pumpFor(200ms);  // the set is out, unanswered
  } else if (moment == "hold") {
    ASSERT_TRUE(captureAndWait(50.0)) << errorsOf(bloc->state());
    ASSERT_TRUE(valve->terminate());
  } else {
    send(AddMeasuredReferencePoint{50.0});
    ASSERT_TRUE(valve->terminate());
    // The last level's window, then the finishing release goes out to the ended valve.
    ASSERT_TRUE(waitFor([](const auto& s) { return s.configurations()[0] && s.configurations()[1]; }, 30s))
        << errorsOf(bloc->state());
  }
  if (std::string(c.way) == "abort") {
    send(AbortAdjustmentFlow{});
    ASSERT_TRUE(waitFor([](const auto& s) { return s.shouldAbortAdjustmentFlow(); }, 30s)) << errorsOf(bloc->state());
  }
  testing::Pending<bool> closing(closeQuietly(bloc));
  ASSERT_TRUE(testing::pumpUntil([&] { return closing.done(); }, 30s));
  testing::pumpFor(2s);  // any release still running ends
  EXPECT_EQ(alarmsShown(), 1) << pageAlarms << " by the page, " << alarms.size() << " by the pressure control";
  EXPECT_EQ(pressure->alarmsOnScreen(), 1);
  EXPECT_TRUE(store->read(kBenchUnderPressureKey)) << "kept for the next start";
  EXPECT_EQ(chamberKpa(chamber), 49.5) << "nothing reached the ended valve";
}

INSTANTIATE_TEST_SUITE_P(Moments, WaysOutOfAnUnansweredValveTest,
                         ::testing::Values(WayOutCase{"abort", "set"}, WayOutCase{"close", "set"},
                                           WayOutCase{"abort", "hold"}, WayOutCase{"close", "hold"},
                                           WayOutCase{"abort", "finishing"}, WayOutCase{"close", "finishing"}),
                         [](const auto& info) { return std::string(info.param.way) + "_" + info.param.moment; });

// The valve's responder ended by SIGTERM 1 s into the 50 kPa window of an automatic calibration,
// then Abort: the run ends there, and the one failure, the abort's unanswered release, gives one
// alarm; the run neither finishes its level nor keeps or reports what it captured.
TEST_F(AdjustmentAcrossProcessesTest, AbortAfterTheValveEndedInACalibrationsHoldEndsTheRunWithOneAlarm) {
  calibrationOnly = true;
  ASSERT_NO_FATAL_FAILURE(startRig());
  send(SetRequiredReferencePoints{{0, 50, 100}});
  send(SetAutomatedRunSettleSeconds{1});
  send(SetForceManualManometerTara{false});
  send(StartAutomaticCalibrationOnly{});
  ASSERT_TRUE(waitFor([](const auto& s) {
    return s.automaticCalibrationStatusMessage() == "Measuring automatic calibration level cycle 1/1 Up: 50.00 kPa";
  }, 45s)) << errorsOf(bloc->state());
  QElapsedTimer holding;
  holding.start();
  ASSERT_TRUE(testing::pumpUntil([&] { return holding.elapsed() >= 1000; }, 5s));
  ASSERT_TRUE(valve->terminate());
  send(AbortAdjustmentFlow{});
  EXPECT_FALSE(bloc->state().isAutomaticCalibrationInProgress());
  ASSERT_TRUE(waitFor([](const auto& s) { return s.shouldAbortAdjustmentFlow(); }, 30s)) << errorsOf(bloc->state());
  // Past the level's window and what the run would have done after it.
  QElapsedTimer after;
  after.start();
  ASSERT_TRUE(testing::pumpUntil([&] { return after.elapsed() >= 4000; }, 10s));
  {
    const auto& s = bloc->state();
    EXPECT_EQ(s.automaticCalibrationStatusMessage(), "Automatic calibration cancelled");
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_FALSE(s.automaticCalibrationReports()[i]);
      EXPECT_FALSE(s.automaticCalibrationMeasurementFiles()[i]);
      EXPECT_FALSE(s.errors()[i]) << errorsOf(s);
    }
    EXPECT_FALSE(s.pressureLeftInChamber()) << "the flow raises no alarm of its own";
  }
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].lastSetKpa, 50.0);
  testing::Pending<bool> closing(closeQuietly(bloc));
  ASSERT_TRUE(testing::pumpUntil([&] { return closing.done(); }, 30s));
  EXPECT_EQ(alarms.size(), 1u) << "closing the aborted flow alarms nothing more";
  EXPECT_TRUE(store->read(kBenchUnderPressureKey)) << "kept for the next start";
}

// The adjustment goes on into the automatic calibration, which checks the new tables on the mats
// themselves: each emulator is sent its table before the check, and the check then passes.
TEST_F(AdjustmentAcrossProcessesTest, AnAdjustmentGoesOnIntoTheCalibrationOfTheTablesSentToTheEmulators) {
  ASSERT_NO_FATAL_FAILURE(startRig());
  send(SetRequiredReferencePoints{{0, 100}});
  send(FinishAddingRequiredReferencePoints{});
  send(SetAutomatedRunSettleSeconds{1});
  send(SetForceManualManometerTara{false});
  send(SetRunAutomaticCalibrationAfterAdjustment{true});
  ASSERT_TRUE(waitFor([](const auto& s) { return s.adjustmentTableBuilders()[0] && s.adjustmentTableBuilders()[1]; }));
  send(StartAutomatedAdjustmentRun{});
  ASSERT_TRUE(waitFor([](const auto& s) { return s.isAutomaticCalibrationInProgress(); }, 60s)) << errorsOf(bloc->state());
  ASSERT_TRUE(waitFor(calibrationOver, 60s)) << errorsOf(bloc->state());
  EXPECT_EQ(bloc->state().automaticCalibrationStatusMessage(), "Automatic calibration finished") << errorsOf(bloc->state());
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(bloc->state().errors()[i]) << errorsOf(bloc->state());
    const auto& report = bloc->state().automaticCalibrationReports()[i];
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->interruptionReason);
    ASSERT_EQ(report->cycles.size(), 1u);
    ASSERT_GE(report->cycles[0].rows.size(), 2u);
    EXPECT_NEAR(report->cycles[0].rows[1].manometerAverageKpa, 100, 1.5);
    const auto files = configurationFilesOn(cards[i]);
    EXPECT_TRUE(files.contains("configuration/automatic_calibration_" + bloc->state().devices()[i]->properties().uniqueId +
                               ".tesmarconfig"))
        << ::testing::PrintToString(files);
  }
  valveCommandsAfterTheStop();
}

// The valve's responder ended by SIGTERM mid-run, at the tare of the zero level and about a second
// after the run reached 100 kPa: the run ends on the valve's reason, the chamber the program can no
// longer release is alarmed with what was last set and read, the captures taken so far are kept
// and the mats' cards hold what they held.
struct ValveEndedCase {
  std::string name;
  bool atTheTare;
  // The alarm's last set pressure: past the tare the run sends 100 kPa, which nothing answers and
  // the valve may have taken.
  std::optional<double> alarmedLastSet;
  double chamberKpa;
};
class ValveEndedMidCalibrationTest : public AdjustmentAcrossProcessesTest,
                                     public ::testing::WithParamInterface<ValveEndedCase> {};

TEST_P(ValveEndedMidCalibrationTest, StopsTheRunSaysWhyAndAlarmsWhatItCouldNotRelease) {
  const auto& c = GetParam();
  calibrationOnly = true;
  ASSERT_NO_FATAL_FAILURE(startRig());
  std::vector<std::map<std::string, std::string>> before;
  for (const auto& card : cards) {
    std::ofstream(card / "configuration" / "carried.tesmarconfig") << "the table the mat carries";
    before.push_back(configurationFilesOn(card));
  }
  send(SetRequiredReferencePoints{{0, 100}});
  send(SetAutomatedRunSettleSeconds{1});
  send(SetForceManualManometerTara{c.atTheTare});
  send(StartAutomaticCalibrationOnly{});
  ASSERT_TRUE(waitFor([](const auto& s) { return s.isAutomaticCalibrationInProgress(); })) << errorsOf(bloc->state());
  if (c.atTheTare) {
    ASSERT_TRUE(waitFor([](const auto& s) {
      return s.automaticCalibrationStatusMessage() == std::string(kManualManometerTaraPrompt);
    }, 30s)) << errorsOf(bloc->state());
    ASSERT_TRUE(valve->terminate());
    send(ContinueAfterManualManometerTara{});
  } else {
    ASSERT_TRUE(waitFor([](const auto& s) {
      const auto& snapshot = s.externalPressureControlSnapshot();
      return snapshot.phase == ExternalPressureControlPhase::pressureSet && snapshot.targetPressureKpa == 100.0;
    }, 30s)) << errorsOf(bloc->state());
    QElapsedTimer reached;
    reached.start();
    ASSERT_TRUE(testing::pumpUntil([&] { return reached.elapsed() >= 1000; }, 5s));
    ASSERT_TRUE(valve->terminate());
  }
  ASSERT_TRUE(waitFor(calibrationOver, 45s)) << errorsOf(bloc->state());
  const auto& s = bloc->state();
  EXPECT_NE(s.automaticCalibrationStatusMessage(), "Automatic calibration finished");
  ASSERT_TRUE(s.errors()[0]) << errorsOf(s);
  EXPECT_EQ(englishFlowErrorText(*s.errors()[0]), "External pressure control disabled: No pressure valve response received");
  EXPECT_TRUE(s.externalPressureControlDisabledForFlow());
  // Nothing answers the release: the alarm names the highest pressure the valve may hold, and the
  // manometer's reading of the chamber.
  ASSERT_TRUE(waitFor([](const auto& st) { return st.pressureLeftInChamber().has_value(); }, 30s)) << errorsOf(s);
  EXPECT_EQ(bloc->state().pressureLeftInChamber()->lastSetKpa, c.alarmedLastSet);
  EXPECT_NEAR(bloc->state().pressureLeftInChamber()->manometerKpa.value_or(-1), c.chamberKpa, 1.5);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& report = bloc->state().automaticCalibrationReports()[i];
    if (report) EXPECT_TRUE(report->interruptionReason) << "a report of a run that stopped says so";
    if (const auto& file = bloc->state().automaticCalibrationMeasurementFiles()[i]) EXPECT_TRUE(fs::exists(*file)) << *file;
    EXPECT_EQ(configurationFilesOn(cards[i]), before[i]) << "a check of what the mats carry sends them nothing";
  }
}

// One emulated 4 x 4 mat with its options, connected, and a flow over it with a scripted valve
// and manometer.
struct OneMatFlow {
  explicit OneMatFlow(std::vector<std::string> options) : emulator([&] {
    for (const std::string option : {"--rows", "4", "--cols", "4"}) options.push_back(option);
    return options;
  }()) {
    EXPECT_TRUE(emulator.ready);
    wifi = testing::emulatedDevice(emulator, *connections, "EMU-one");
    EXPECT_TRUE(testing::await(wifi->connect()).isSuccess());
    AdjustmentFlowDependencies deps;
    deps.devices = {testing::connected(wifi, "One mat")};
    deps.externalPressureControl = ExternalPressureControlRepository::create(
        std::make_shared<testing::ScriptedValve>(chamber), std::make_shared<testing::ScriptedManometer>(chamber),
        testing::configuredPressureControl(), Clock::system());
    deps.reservations = std::make_shared<TesmarMeasurementReservations>();
    deps.store = std::make_shared<InMemoryPersistedStateStore>();
    flow = AdjustmentFlowBloc::create(deps);
  }
  ~OneMatFlow() {
    testing::Pending<bool> closing(closeQuietly(flow));
    EXPECT_TRUE(testing::pumpUntil([&] { return closing.done(); }, 10s));
    (void)testing::await(wifi->disconnect());
  }
  std::string errorText() const {
    const auto& error = flow->state().errors()[0];
    return error ? englishFlowErrorText(*error) : std::string();
  }
  // Geometry and settings given: the warm-up starts.
  void startWarmUp() {
    flow->add(DeviceAdjustmentAddSensorGeometries{testing::squareGridGeometry(4, 4), 0});
    flow->add(FinishAddingSensorGeometries{});
    flow->add(SetSensorSettings{TesmarSettings{3, 0, 1}, 20, 2.5});
  }
  void startTables() {
    flow->add(SetRequiredReferencePoints{{0, 50}});
    flow->add(FinishAddingRequiredReferencePoints{});
  }

  testing::EmulatorProcess emulator;
  std::unique_ptr<GlobalDeviceConnections> connections = testing::loopbackConnections();
  std::shared_ptr<TesmarWifiDevice> wifi;
  testing::Chamber chamber;
  std::shared_ptr<AdjustmentFlowBloc> flow;
};

// A mat that refuses its measurement settings: the warm-up's and the table start's errors name
// the mat's answer in the catalogue's words.
TEST(RefusedMeasurementSettingsTest, TheErrorNamesTheMatsReason) {
  struct Case {
    std::string answer;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"20", "the device is busy measuring or transferring a file"},
      {"31", "the device's battery is too low"},
      {"1005", "the device refused it (answer 1005)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    OneMatFlow one({"--refuse", "441:" + c.answer});
    one.startWarmUp();
    EXPECT_TRUE(testing::pumpUntil([&] { return !one.errorText().empty(); }, 10s));
    EXPECT_EQ(one.errorText(), "Could not set measurement settings: " + c.reason);
    one.startTables();
    EXPECT_TRUE(testing::pumpUntil([&] { return one.errorText().find("for adjustment") != std::string::npos; }, 10s));
    EXPECT_EQ(one.errorText(), "Could not set measurement settings: " + c.reason +
                                   "; then: Could not set measurement settings for adjustment: " + c.reason);
  }
}

// The warm-up aborted and the tables started at once, while the mat's answer to the stop is on
// its way (300 ms late, as from a busy mat): the table start's settings go out once the stop has
// ended, and the tables start.
TEST(WarmUpAbortedTest, TheTablesStartWhileTheStopIsStillUnderWay) {
  OneMatFlow one({"--late", "21:300"});
  one.startWarmUp();
  ASSERT_TRUE(testing::pumpUntil([&] { return one.flow->state().isWarmingUp(0); }, 10s)) << one.errorText();
  one.flow->add(AbortWarmUp{0});
  one.startTables();
  EXPECT_TRUE(testing::pumpUntil([&] {
    return one.flow->state().adjustmentTableBuilders()[0] && !one.flow->state().isBusy();
  }, 10s)) << one.errorText();
  EXPECT_EQ(one.errorText(), "");
  EXPECT_EQ(storedSettings(one.emulator.tcpPort), (std::pair{0, 400})) << "online at the adjustment's rate";
}

INSTANTIATE_TEST_SUITE_P(Moments, ValveEndedMidCalibrationTest,
                         ::testing::Values(ValveEndedCase{"AtTheTare", true, 100.0, 0.0},
                                           ValveEndedCase{"OneSecondAfter100kPa", false, 100.0, 100.0}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quantorium
