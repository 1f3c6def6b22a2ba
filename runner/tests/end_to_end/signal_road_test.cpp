// The program ended by SIGTERM while an automatic calibration holds the bench under pressure: the
// valve's last commands are zero, then stop. Once on the simulated pair, once on the repository's
// valve and manometer responders over socat pairs (the valve publishes the chamber's pressure, the
// manometer reads it). The program runs in a child process started from this test; the parent
// sends the signal once the valve holds a pressure above zero. And the start after a SIGTERM
// during a recording and one during a calibration: the recording is in the archive and the user
// is told where, the calibration's captures are not.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDialog>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iostream>
#include <set>
#include <sstream>

#include "adjustment_screens/adjustment_flow_page.h"
#include "application_start.h"
#include "archive_catalog/archive_metadata.h"
#include "archive_catalog/measurement_archive_page_cubit.h"
#include "core/file_kinds.h"
#include "core/file_storage_repository.h"
#include "core/app_config.h"
#include "dde_bridge.h"
#include "device_config/device_information.h"
#include "end_to_end_support.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "road_helpers.h"
#include "shipped_program.h"
#include "shown_durations.h"
#include "hub/device_connection_bloc.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_device.h"
#include "hub/simulated_tesmar_repository.h"
#include "pressure_control/external_pressure_control_repository.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "pressure_responder_process.h"
#include "recording/tesmar_measurement_serializer.h"
#include "shell/device_app_bar_groups.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "tesmar_measurement_fixtures.h"
#include "termination_signals.h"
#include "test_support.h"
#include "velgar_window.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using namespace testing::e2e;
namespace fs = std::filesystem;
using Tab = LeftNavigationMenuState;

constexpr const char* kTestName = "SignalRoadTest.";

void writePressureSettings(const std::string& valvePort, const std::string& manometerPort) {
  const fs::path support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
  fs::create_directories(support);
  std::ofstream(support / kAppConfigFileName) << "[external_pressure_control]\nenabled = true\nvalve_serial_port = \""
                                              << valvePort << "\"\nvalve_max_pressure_bar = 3.0\nmanometer_serial_port = \""
                                              << manometerPort << "\"\n";
}

bool answerDialog(const char* name, const char* button) {
  auto* open = openDialog(name);
  if (!open) return false;
  auto* target = open->findChild<QAbstractButton*>(button);
  if (!target || !target->isVisible() || !target->isEnabled()) return false;
  QTest::mouseClick(target, Qt::LeftButton);
  return true;
}

// The child: the program with one simulated mat, Calibrate from the devices bar, the automatic
// calibration started; "PRESSURISED" once the valve was asked for a pressure above zero, then it
// runs until a termination signal, shuts down as the program does and reports the simulated
// chamber's target.
void calibrateUntilSignalled(const std::string& valvePort, const std::string& manometerPort) {
  QCoreApplication::setApplicationName("zelvo_quantorium");
  QCoreApplication::setOrganizationName("zelvo");
  QCoreApplication::setApplicationVersion("0.0.0");
  writePressureSettings(valvePort, manometerPort);
  bool signalled = false;
  TerminationSignals terminations([&](int) { signalled = true; });
  ASSERT_TRUE(terminations.isInstalled());
  // The file whose appearance asks the child to quit as the user does.
  const char* quitWhen = std::getenv("QUANTORIUM_E2E_QUIT_WHEN");

  MethodChannelRegistry channels;

  DdeBridge bridge(channels);
  DdeServer ddeServer;
  VelgarWindow window;
  RunningApplication application(channels);
  ASSERT_TRUE(window.create(bridge, &ddeServer, channels));
  testing::runTask(application.start(&window, {}));
  ASSERT_FALSE(application.error().has_value()) << *application.error();
  auto* root = application.root();
  auto* page = dynamic_cast<MainPage*>(window.findChild<QWidget*>("mainPage"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30'000));
  std::cout << "TEMP=" << root->read<FileStorageRepository>()->tempDirPath().string() << std::endl;

  root->read<SimulatedDebugSettings>()->setSimulatedDevicesEnabled(true);
  auto mat = root->read<SimulatedTesmarRepository>()->devices().front();
  const auto configuration = testing::calibratedGridConfiguration(mat->id(), 8, 8)
                                 .withSettings({10, -1000, 0.05})
                                 .withPressureCutOffkPa(20)
                                 .withPressureResolutionkPa(2.5);
  ASSERT_TRUE(testing::runTask(mat->uploadBytes(TesmarConfigurationFileMagician::configurationFileBytes(configuration),
                                                "/sdcard/configuration/" + mat->id() + ".tesmarconfig", {}))
                  .isSuccess());
  click(page->navigation()->entry(Tab::manageDevices));
  QAbstractButton* connect = nullptr;
  ASSERT_TRUE(pump([&] { return (connect = shownNamed<QAbstractButton>(page->currentContent(), "connectButton")) != nullptr; }));
  click(connect);
  HulvaAppBarGroup* group = nullptr;
  ASSERT_TRUE(pump([&] { return (group = shown<HulvaAppBarGroup>(&window)) && group->calibrateItem()->isEnabled(); }, 120s));
  click(group->calibrateItem());
  AdjustmentFlowPage* flowPage = nullptr;
  ASSERT_TRUE(pump([&] { return (flowPage = shownPage<AdjustmentFlowPage>("adjustmentFlowPage")) != nullptr; }));
  auto bloc = flowPage->bloc();
  auto* flow = flowPage->flow();
  const auto button = [&](const char* name) { return shownNamed<QAbstractButton>(flow->currentPage(), name); };
  // The calibration-only flow: the geometry preview, the warm-up cut short, the mat zeroed, two
  // reference points.
  ASSERT_TRUE(pump([&] {
    if (flow->currentStep() == AdjustmentStep::referencePoints) return true;
    if (flow->currentStep() == AdjustmentStep::geometryPreview) {
      if (auto* next = button("continue"); next && next->isEnabled()) click(next);
    }
    if (auto* abort = button("abortWarmup")) click(abort);
    if (auto* zero = button("zeroDevice"); zero && zero->isEnabled()) click(zero);
    return false;
  }, 120s));
  auto* entry = shownNamed<QLineEdit>(flow->currentPage(), "referencePointEntry");
  ASSERT_NE(entry, nullptr);
  for (const char* kPa : {"50", "100"}) {
    entry->clear();
    QTest::keyClicks(entry, kPa);
    click(button("continue"));
  }
  click(button("finishAddingReferencePoints"));
  ASSERT_TRUE(pump([&] { return flow->currentStep() == AdjustmentStep::tableCreation; }, 60s));
  auto pair = root->pressureHardware().pairForValvePort(SimulatedPressureHardwareRegistry::kValvePort);
  // The table step asks for the safety confirmation first; a start pressed while it asks is not taken.
  ASSERT_TRUE(pump([&] { return answerDialog("adjustmentDeviceSafetyDialog", "continue"); }, 60s));
  ASSERT_TRUE(pump([&] { return openDialog("adjustmentDeviceSafetyDialog") == nullptr; }, 30s));
  bool started = false;
  bool pressurised = false;
  // A run that stopped before any pressure (a responder answered after the driver gave up on it)
  // never brings the set point the parent waits for: said at once, not after the parent's limit.
  // Heard on the flow's stream, as the clean-up's own text soon replaces the stop's.
  bool stoppedUnpressurised = false;
  auto stops = bloc->stream().listen([&](const AdjustmentFlowState& s) {
    const auto status = s.automaticCalibrationStatusMessage().value_or("");
    if (started && !pressurised && !stoppedUnpressurised && status.starts_with("Automatic calibration stopped")) {
      stoppedUnpressurised = true;
      std::cout << "STOPPED_UNPRESSURISED=" << status << std::endl;
    }
  });
  QElapsedTimer sinceStart;
  sinceStart.start();
  ASSERT_TRUE(pump([&] {
    answerDialog("adjustmentDeviceSafetyDialog", "continue");
    answerDialog("manualManometerTaraDialog", "manometerReadsZero");
    // A start pressed while the table step's own zero request runs is not taken: pressed again.
    if (!bloc->state().isAutomaticCalibrationInProgress() && !pressurised && (!started || sinceStart.elapsed() > 2000)) {
      if (auto* start = shownNamed<QAbstractButton>(flowPage, "startAutomatedRun");
          start && start->isEnabled() && start->text() == "Run calibration automatically") {
        click(start);
        sinceStart.restart();
        started = true;
        std::cout << "STARTED" << std::endl;
      }
    }
    // The level the valve was last asked for, as the flow's pressure snapshot holds it.
    const auto target = bloc->state().externalPressureControlSnapshot().targetPressureKpa.value_or(0);
    if (!pressurised && started && target > 0 && bloc->state().isAutomaticCalibrationInProgress()) {
      pressurised = true;
      std::cout << "PRESSURISED=" << target << std::endl;
    }
    return signalled || (quitWhen && fs::exists(quitWhen));
  }, 400s)) << "no signal; calibration status: " << bloc->state().automaticCalibrationStatusMessage().value_or("");
  if (quitWhen) {
    // The user's Quit: the window's close, "Quit", then "Acknowledge" on every pressure alarm
    // until the window has gone; then what main() does after its loop.
    bool quitting = false;
    QElapsedTimer sinceClose;
    ASSERT_TRUE(pump([&] {
      if (answerDialog("pressureValveAlarm", "acknowledge")) std::cout << "ACKNOWLEDGED" << std::endl;
      if (!quitting && answerDialog("closeConfirmation", "quit")) quitting = true;
      // A close while the run's own alarm was up may not have asked: closed again.
      if (!quitting && !openDialog("closeConfirmation") && (!sinceClose.isValid() || sinceClose.elapsed() > 3000)) {
        window.close();
        sinceClose.restart();
      }
      return quitting && !window.isVisible();
    }, 120s));
    std::cout << "WINDOW_CLOSED" << std::endl;
    application.shutDown();
    std::cout << "SHUT_DOWN" << std::endl;
    return;
  }
  std::cout << "SIMULATED_TARGET_BEFORE=" << pair->targetPressureKpa() << std::endl;
  application.shutDown();
  std::cout << "SIMULATED_TARGET=" << pair->targetPressureKpa() << std::endl;
  std::cout << "SHUT_DOWN" << std::endl;
}

// The child that records: one simulated mat connected and measured; "RECORDING" once the
// recording runs, then it runs until a termination signal and shuts down as the program does.
void recordUntilSignalled() {
  QCoreApplication::setApplicationName("zelvo_quantorium");
  QCoreApplication::setOrganizationName("zelvo");
  QCoreApplication::setApplicationVersion("0.0.0");
  if (const char* valve = std::getenv("QUANTORIUM_E2E_VALVE_PORT"); valve && *valve) {
    writePressureSettings(valve, std::getenv("QUANTORIUM_E2E_MANOMETER_PORT"));
  }
  bool signalled = false;
  TerminationSignals terminations([&](int) { signalled = true; });
  ASSERT_TRUE(terminations.isInstalled());
  MethodChannelRegistry channels;
  DdeBridge bridge(channels);
  DdeServer ddeServer;
  VelgarWindow window;
  RunningApplication application(channels);
  ASSERT_TRUE(window.create(bridge, &ddeServer, channels));
  testing::runTask(application.start(&window, {}));
  ASSERT_FALSE(application.error().has_value()) << *application.error();
  auto* root = application.root();
  auto* page = dynamic_cast<MainPage*>(window.findChild<QWidget*>("mainPage"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30'000));
  std::cout << "TEMP=" << root->read<FileStorageRepository>()->tempDirPath().string() << std::endl;
  root->read<SimulatedDebugSettings>()->setSimulatedDevicesEnabled(true);
  if (std::getenv("QUANTORIUM_E2E_VALVE_PORT") && *std::getenv("QUANTORIUM_E2E_VALVE_PORT")) {
    (void)root->read<ExternalPressureControlRepository>();
  }
  // Whichever mat the first Connect reaches finds its configuration on its card.
  for (const auto& mat : root->read<SimulatedTesmarRepository>()->devices()) {
    ASSERT_TRUE(testing::runTask(mat->uploadBytes(TesmarConfigurationFileMagician::configurationFileBytes(
                                                      testing::calibratedGridConfiguration(mat->id(), 8, 8)),
                                                  "/sdcard/configuration/" + mat->id() + ".tesmarconfig", {}))
                    .isSuccess());
  }
  click(page->navigation()->entry(Tab::manageDevices));
  const char* mats = std::getenv("QUANTORIUM_E2E_MATS");
  ASSERT_NO_FATAL_FAILURE(connectMatsUntilConfigured([&] { return page->currentContent(); }, *root,
                                                     mats ? std::stoul(mats) : 1));
  click(page->navigation()->entry(Tab::measure));
  auto measuring = root->read<TesmarMeasuringBloc>();
  QAbstractButton* start = nullptr;
  ASSERT_TRUE(pump([&] { return (start = shownNamed<QAbstractButton>(page->currentContent(), "startMeasurement")) != nullptr; }));
  click(start);
  ASSERT_TRUE(pump([&] {
    answerDialog("measurementIdentificationDialog", "continue");
    return measuring->state().isRunning();
  }, 60s)) << measuring->state().toString();
  std::cout << "RECORDING" << std::endl;
  ASSERT_TRUE(pump([&] { return signalled; }, 400s)) << "no signal";
  application.shutDown();
  std::cout << "SHUT_DOWN" << std::endl;
}

struct Child {
  QProcess process;
  std::string output;

  Child(const std::string& test, const std::string& valvePort, const std::string& manometerPort,
        const std::string& phase = "calibrate", int mats = 1, const std::string& quitWhen = "") {
    auto environment = QProcessEnvironment::systemEnvironment();
    if (!quitWhen.empty()) environment.insert("QUANTORIUM_E2E_QUIT_WHEN", QString::fromStdString(quitWhen));
    environment.insert("QUANTORIUM_E2E_MATS", QString::number(mats));
    environment.insert("QUANTORIUM_E2E_SIGNAL_CHILD", QString::fromStdString(phase));
    environment.insert("QUANTORIUM_E2E_VALVE_PORT", QString::fromStdString(valvePort));
    environment.insert("QUANTORIUM_E2E_MANOMETER_PORT", QString::fromStdString(manometerPort));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const std::string name = test.find('.') == std::string::npos ? std::string(kTestName) + test : test;
    process.start(QCoreApplication::applicationFilePath(), {QString::fromStdString("--gtest_filter=" + name)});
  }
  std::optional<std::string> lineStarting(const std::string& text, std::chrono::seconds limit,
                                          const std::function<bool()>& orWhen = {}) {
    std::optional<std::string> found;
    pump([&] {
      output += process.readAllStandardOutput().toStdString();
      std::istringstream lines(output);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind(text, 0) == 0) found = line.substr(text.size());
      }
      return found.has_value() || process.state() == QProcess::NotRunning || (orWhen && orWhen());
    }, limit);
    return found;
  }
  void terminate() { ::kill(static_cast<pid_t>(process.processId()), SIGTERM); }
  void kill() { ::kill(static_cast<pid_t>(process.processId()), SIGKILL); }
  bool waitForEnd(std::chrono::seconds limit) {
    const bool ended = pump([&] { return process.state() == QProcess::NotRunning; }, limit);
    output += process.readAllStandardOutput().toStdString();
    return ended;
  }

  // The line's text behind "TEMP=": the child's temporary folder.
  std::filesystem::path temp() const {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("TEMP=", 0) == 0) return line.substr(5);
    }
    return {};
  }
};

bool runAsChild() {
  const char* child = std::getenv("QUANTORIUM_E2E_SIGNAL_CHILD");
  if (!child) return false;
  if (std::string(child) == "record") {
    recordUntilSignalled();
  } else {
    calibrateUntilSignalled(std::getenv("QUANTORIUM_E2E_VALVE_PORT"), std::getenv("QUANTORIUM_E2E_MANOMETER_PORT"));
  }
  return true;
}

// The valve and manometer responders on pseudo-terminals, the manometer reading the chamber the
// valve publishes.
struct RespondingBench {
  std::shared_ptr<testing::TempDir> folder = std::make_shared<testing::TempDir>("quantorium-signal-pty-");
  testing::SocatPair valve{folder, "valve"}, manometer{folder, "manometer"};
  const testing::ChamberFile chamber;
  testing::PressureResponderProcess valveEnd{valve.far, "valve", "",
                                             {"--range", "3", "--publish", QString::fromStdString(chamber.path)}};
  testing::PressureResponderProcess manometerEnd{manometer.far, "manometer", "",
                                                 {"--pressure-from", QString::fromStdString(chamber.path)}};

  bool ready() const { return valve.ready && manometer.ready && valveEnd.ready && manometerEnd.ready; }
  auto parts() { return std::tie(valve, manometer, chamber, valveEnd, manometerEnd); }
};

// Waits until the valve holds a set point above zero (a set frame whose step is not 0); false
// when the program's run ended before.
bool valveHoldsPressure(Child& program, testing::PressureResponderProcess& valveEnd) {
  const auto holds = [&] {
    const auto& heard = valveEnd.received();
    return !heard.empty() && heard.back().rfind("02 25 ", 0) == 0 && heard.back() != "02 25 00 25";
  };
  pump([&] {
    program.output += program.process.readAllStandardOutput().toStdString();
    return holds() || program.process.state() == QProcess::NotRunning ||
           program.output.find("STOPPED_UNPRESSURISED=") != std::string::npos;
  }, 400s);
  return holds();
}

TEST(SignalRoadTest, SigtermDuringAnAutomaticCalibrationReleasesTheSimulatedPair) {
  if (runAsChild()) return;
  Child program("SigtermDuringAnAutomaticCalibrationReleasesTheSimulatedPair",
                std::string(SimulatedPressureHardwareRegistry::kValvePort),
                std::string(SimulatedPressureHardwareRegistry::kManometerPort));
  ASSERT_TRUE(program.lineStarting("PRESSURISED=", 400s, [&] {
    return program.output.find("STOPPED_UNPRESSURISED=") != std::string::npos;
  })) << program.output;
  program.terminate();
  ASSERT_TRUE(program.waitForEnd(60s)) << program.output;
  EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
  EXPECT_NE(program.output.find("SIMULATED_TARGET=0\n"), std::string::npos) << program.output;
  EXPECT_NE(program.output.find("SHUT_DOWN"), std::string::npos) << program.output;
}

TEST(SignalRoadTest, SigtermDuringAnAutomaticCalibrationReleasesTheRespondersValve) {
  if (runAsChild()) return;
  RespondingBench bench;
  ASSERT_TRUE(bench.ready());
  auto [valve, manometer, chamber, valveEnd, manometerEnd] = bench.parts();
  Child program("SigtermDuringAnAutomaticCalibrationReleasesTheRespondersValve", valve.near, manometer.near);
  ASSERT_TRUE(valveHoldsPressure(program, valveEnd)) << program.output;
  program.terminate();
  ASSERT_TRUE(program.waitForEnd(60s)) << program.output;
  EXPECT_NE(program.output.find("SHUT_DOWN"), std::string::npos) << program.output;
  const auto heard = valveEnd.received();
  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(heard.end() - 2, heard.end()), (std::vector<std::string>{"02 25 00 25", "02 26 00 26"}))
      << "the valve's last commands";
}

// Quit while an automatic calibration holds its first level, 1 s after a responder ended: the
// valve's, the manometer's or both. The program ends within seconds on every way, whether its
// release was answered or alarmed and acknowledged.
class QuitAfterADeviceEndedTest : public ::testing::TestWithParam<std::string> {};

TEST_P(QuitAfterADeviceEndedTest, TheProgramEnds) {
  if (runAsChild()) return;
  RespondingBench bench;
  ASSERT_TRUE(bench.ready());
  auto [valve, manometer, chamber, valveEnd, manometerEnd] = bench.parts();
  const fs::path quitWhen = bench.folder->path() / "quit";
  Child program("WaysOut/QuitAfterADeviceEndedTest.TheProgramEnds/" + GetParam(), valve.near, manometer.near,
                "calibrate", 1, quitWhen.string());
  ASSERT_TRUE(valveHoldsPressure(program, valveEnd)) << program.output;
  testing::pumpFor(1s);
  if (GetParam() != "manometer") ASSERT_TRUE(valveEnd.terminate());
  if (GetParam() != "valve") ASSERT_TRUE(manometerEnd.terminate());
  std::ofstream(quitWhen) << "quit\n";
  ASSERT_TRUE(program.lineStarting("WINDOW_CLOSED", 120s)) << program.output;
  // The shutdown's release is bounded by 10 s, the workers left running by 10 s more.
  ASSERT_TRUE(program.waitForEnd(40s)) << "the process stayed after Quit\n" << program.output;
  EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
  EXPECT_NE(program.output.find("SHUT_DOWN"), std::string::npos) << program.output;
  if (GetParam() != "manometer") {
    EXPECT_NE(program.output.find("ACKNOWLEDGED"), std::string::npos) << "the unanswered release was alarmed";
  }
}

INSTANTIATE_TEST_SUITE_P(WaysOut, QuitAfterADeviceEndedTest, ::testing::Values("valve", "manometer", "both"),
                         [](const auto& info) { return info.param; });

// The chamber's pressure as the valve responder last published it, in kPa.
double chamberKpa(const std::string& path) {
  double kPa = -1;
  std::ifstream(path) >> kPa;
  return kPa;
}

// SIGKILL 2 s after the valve settled at the calibration's first level: nothing of the program
// releases the bench, and the chamber stays at 49.5 kPa (33 of the valve's 200 steps of 3 bar).
// The next start finds the bench on record, releases the valve, which answers, and tells the user
// what was last set and when.
TEST(SignalRoadTest, ABenchLeftUnderPressureBySigkillIsFoundReleasedAndToldAtTheNextStart) {
  if (runAsChild()) return;
  RespondingBench bench;
  ASSERT_TRUE(bench.ready());
  auto [valve, manometer, chamber, valveEnd, manometerEnd] = bench.parts();
  std::string lastSet, killedOn;
  {
    Child calibration("ABenchLeftUnderPressureBySigkillIsFoundReleasedAndToldAtTheNextStart", valve.near, manometer.near);
    // The chamber holds the first level: the responder published it on the valve's set.
    ASSERT_TRUE(pump([&] {
      calibration.output += calibration.process.readAllStandardOutput().toStdString();
      return chamberKpa(chamber.path) > 0 || calibration.process.state() == QProcess::NotRunning ||
             calibration.output.find("STOPPED_UNPRESSURISED=") != std::string::npos;
    }, 400s)) << calibration.output;
    ASSERT_EQ(chamberKpa(chamber.path), 49.5) << calibration.output;
    testing::pumpFor(2s);
    // The level the chamber holds at the kill: 49.5 kPa for the set of 50, 99 kPa for 100.
    lastSet = chamberKpa(chamber.path) > 60 ? "100" : "50";
    killedOn = QDate::currentDate().toString("yyyy-MM-dd").toStdString();
    ::kill(static_cast<pid_t>(calibration.process.processId()), SIGKILL);
    ASSERT_TRUE(calibration.waitForEnd(30s));
    EXPECT_EQ(calibration.process.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(calibration.output.find("SHUT_DOWN"), std::string::npos);
  }
  const auto heardBefore = valveEnd.received().size();
  EXPECT_GT(chamberKpa(chamber.path), 49) << "nothing released the bench";

  testing::e2e::ShippedProgram program;
  ASSERT_NO_FATAL_FAILURE(program.start());
  QMessageBox* notice = nullptr;
  ASSERT_TRUE(pump([&] {
    return (notice = qobject_cast<QMessageBox*>(openDialog("benchLeftUnderPressureDialog"))) != nullptr;
  }, 60s));
  settle();
  dialogShot(notice, "bench_left_under_pressure");
  screenshotAtBothSizes(&program.window, "bench_left_under_pressure_window");
  const auto text = notice->text().toStdString();
  EXPECT_NE(text.find(": " + lastSet + " kPa was last set at " + killedOn), std::string::npos) << text;
  EXPECT_NE(text.find("the pressure is released now"), std::string::npos) << text;
  EXPECT_EQ(openDialog("pressureValveAlarm"), nullptr);
  const auto heard = valveEnd.received();
  ASSERT_GE(heard.size(), heardBefore + 2);
  EXPECT_EQ(std::vector<std::string>(heard.end() - 2, heard.end()), (std::vector<std::string>{"02 25 00 25", "02 26 00 26"}))
      << "the start's release";
  EXPECT_EQ(chamberKpa(chamber.path), 0.0);
  click(notice->findChild<QAbstractButton*>("ok"));
}

// What a calibration run left in the temporary folder: its captures, finished or cut off.
std::set<fs::path> capturesIn(const fs::path& temp) {
  std::set<fs::path> captures;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(temp, ec)) {
    if (entry.path().filename().string().find("_calibration_capture.tesmar") != std::string::npos) captures.insert(entry.path());
  }
  return captures;
}

// The measurements in the archive's folder, apart from the sample data.
std::vector<fs::path> archivedIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.is_regular_file() && entry.path().parent_path().filename() != "sample data") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(SignalRoadTest, AfterSigtermDuringARecordingAndACalibrationTheArchiveHoldsOnlyTheRecording) {
  if (runAsChild()) return;
  // (1) A recording of a simulated mat, ended by SIGTERM a few seconds in.
  fs::path temp;
  double recordedSeconds = 0;
  {
    Child recording("AfterSigtermDuringARecordingAndACalibrationTheArchiveHoldsOnlyTheRecording", "", "", "record");
    ASSERT_TRUE(recording.lineStarting("RECORDING", 300s)) << recording.output;
    QElapsedTimer recordingFor;
    recordingFor.start();
    testing::pumpFor(4s);
    recordedSeconds = static_cast<double>(recordingFor.elapsed()) / 1000.0;
    recording.terminate();
    ASSERT_TRUE(recording.waitForEnd(60s)) << recording.output;
    EXPECT_NE(recording.output.find("SHUT_DOWN"), std::string::npos) << recording.output;
    temp = recording.temp();
  }
  ASSERT_FALSE(temp.empty());

  // (2) An automatic calibration on the responders, ended by SIGTERM under pressure once its
  // captures are being written: the valve is released, zero, then stop.
  RespondingBench bench;
  ASSERT_TRUE(bench.ready());
  auto [valve, manometer, chamber, valveEnd, manometerEnd] = bench.parts();
  std::set<fs::path> captures;
  {
    Child calibration("AfterSigtermDuringARecordingAndACalibrationTheArchiveHoldsOnlyTheRecording", valve.near,
                      manometer.near);
    const auto holdsPressure = [&] {
      const auto& heard = valveEnd.received();
      return !heard.empty() && heard.back().rfind("02 25 ", 0) == 0 && heard.back() != "02 25 00 25";
    };
    ASSERT_TRUE(pump([&] {
      calibration.output += calibration.process.readAllStandardOutput().toStdString();
      return (holdsPressure() && !capturesIn(temp).empty()) || calibration.process.state() == QProcess::NotRunning ||
             calibration.output.find("STOPPED_UNPRESSURISED=") != std::string::npos;
    }, 400s)) << calibration.output;
    ASSERT_TRUE(holdsPressure()) << calibration.output;
    calibration.terminate();
    ASSERT_TRUE(calibration.waitForEnd(60s)) << calibration.output;
    EXPECT_NE(calibration.output.find("SHUT_DOWN"), std::string::npos) << calibration.output;
    const auto heard = valveEnd.received();
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(heard.end() - 2, heard.end()), (std::vector<std::string>{"02 25 00 25", "02 26 00 26"}))
        << "the valve's last commands";
    captures = capturesIn(temp);
  }
  ASSERT_FALSE(captures.empty()) << "no calibration capture in " << temp;

  // (3) The next start: the recording is in the archive, kept by the shutdown the signal began or
  // recovered by this start, and then the user is told where; the captures stay in the temporary
  // folder and the archive does not list them.
  testing::e2e::ShippedProgram program;
  ASSERT_NO_FATAL_FAILURE(program.start());
  const auto archive = program.root().read<FileStorageRepository>()->subDirPath(ZelvoSubDirs::tesmarData);
  const auto listed = program.root().read<TesmarmeasurementArchiveCubit>();
  const auto listedRecordings = [&] {
    std::vector<fs::path> files;
    for (const auto& file : listed->state().tesmarFiles) {
      if (fs::path(file.file()).parent_path().filename() != "sample data") files.push_back(file.file());
    }
    return files;
  };
  ASSERT_TRUE(pump([&] { return !listedRecordings().empty(); }, 180s));
  testing::pumpFor(5s);
  const auto archived = archivedIn(archive);
  ASSERT_EQ(archived.size(), 1u) << "archive folder " << archive;
  EXPECT_EQ(listedRecordings(), archived);
  for (const auto& file : listed->state().tesmarFiles) {
    EXPECT_FALSE(TesmarKind::isCalibrationCapture(file.file())) << file.file();
  }
  if (auto* report = qobject_cast<QMessageBox*>(openDialog("recoveryReportDialog"))) {
    settle();
    dialogShot(report, "recovery_report");
    screenshotAtBothSizes(&program.window, "recovery_report_window");
    EXPECT_TRUE(report->text().contains(QString::fromStdString(archived[0].string()))) << report->text().toStdString();
    click(report->findChild<QAbstractButton*>("ok"));
  }
  for (const auto& capture : captures) EXPECT_TRUE(fs::exists(capture)) << capture << " was moved";
  // The recording is kept: its frames reach up to the last seconds before the signal.
  const auto measurement = testing::runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(archived[0]));
  ASSERT_TRUE(measurement.isSuccess()) << measurement.toString();
  ASSERT_EQ(measurement.value().sensorData().size(), 1u);
  const auto& frames = measurement.value().sensorData()[0].second;
  ASSERT_GT(frames.size(), 1u);
  const double kept =
      static_cast<double>(frames.back().dateTime().microsecondsSinceEpoch() - frames.front().dateTime().microsecondsSinceEpoch()) / 1e6;
  EXPECT_GE(kept, recordedSeconds - 3.0) << "of a recording signalled after " << recordedSeconds << " s";
}


// Both simulated mats recorded for 6 s, then SIGTERM while a valve that never answers is set up
// and was driven: letting go of it takes seconds of the shutdown, and the recording ends at the
// signal all the same (it took frames through those seconds). The next start recovers it, and it
// reads the seconds it ran in the archive, in the replay and in the ASCII export.
TEST(SignalRoadTest, ARecordingOfBothMatsCutBySigtermReadsTheSecondsItRanThoughTheBenchIsSlowToLetGo) {
  if (runAsChild()) return;
  double ran = 0;
  {
    auto folder = std::make_shared<testing::TempDir>("quantorium-signal-pty-");
    // Nobody at the far ends: the valve and the manometer never answer.
    testing::SocatPair valve(folder, "valve"), manometer(folder, "manometer");
    ASSERT_TRUE(valve.ready && manometer.ready);
    Child recording("ARecordingOfBothMatsCutBySigtermReadsTheSecondsItRanThoughTheBenchIsSlowToLetGo", valve.near,
                    manometer.near, "record", 2);
    ASSERT_TRUE(recording.lineStarting("RECORDING", 300s)) << recording.output;
    QElapsedTimer recordingFor;
    recordingFor.start();
    testing::pumpFor(6s);
    ran = static_cast<double>(recordingFor.elapsed()) / 1000.0;
    recording.terminate();
    ASSERT_TRUE(recording.waitForEnd(60s)) << recording.output;
    EXPECT_NE(recording.output.find("SHUT_DOWN"), std::string::npos) << recording.output;
  }
  testing::e2e::ShippedProgram program;
  ASSERT_NO_FATAL_FAILURE(program.start());
  // Recovered once the start says so.
  QMessageBox* report = nullptr;
  ASSERT_TRUE(pump([&] { return (report = qobject_cast<QMessageBox*>(openDialog("recoveryReportDialog"))) != nullptr; }, 180s));
  click(report->findChild<QAbstractButton*>("ok"));
  const auto archived = archivedIn(program.root().read<FileStorageRepository>()->subDirPath(ZelvoSubDirs::tesmarData));
  ASSERT_EQ(archived.size(), 1u);
  const auto measurement = testing::runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(archived[0]));
  ASSERT_TRUE(measurement.isSuccess()) << measurement.toString();
  ASSERT_EQ(measurement.value().sensorData().size(), 2u);
  // The first frames come as the parent hears that the recording runs, and the last as the
  // signal is read: a little either way on busy cores, where the bench's release alone took 2 s.
  constexpr double kSlack = 1.0;
  for (const auto& [header, frames] : measurement.value().sensorData()) {
    const double seconds = static_cast<double>(frames.size()) * static_cast<double>(header.samplePeriod().count()) / 1e6;
    EXPECT_NEAR(seconds, ran, kSlack) << frames.size() << " frames of " << header.samplePeriod().count() << " us for "
                                      << ran << " s recorded";
  }
  testing::e2e::ShownDurations shown;
  ASSERT_NO_FATAL_FAILURE(testing::e2e::readShownDurations(program.root(), *program.page, archived[0], shown));
  screenshotAtBothSizes(&program.window, "recovered_recording_replayed");
  EXPECT_NEAR(shown.archiveSeconds, ran, kSlack + 0.5) << "the archive row, in whole seconds";
  EXPECT_NEAR(shown.replaySeconds, ran, kSlack) << "the replay reads " << shown.replayText;
  EXPECT_NEAR(shown.asciiSeconds, ran, kSlack) << "the ASCII export: " << shown.asciiLine;
  // Beside each other, where no stopwatch stands between: the archive row shows whole seconds of
  // the frames' span, the replay their frames x period, so the row is the replay's length
  // rounded as the row rounds it, half a second and a frame either way.
  const double period = static_cast<double>(measurement.value().sensorData()[0].first.samplePeriod().count()) / 1e6;
  EXPECT_NEAR(shown.archiveSeconds, shown.replaySeconds, 0.5 + period) << "the archive row beside the replay's " << shown.replayText;
}

// A recording of one simulated mat killed (SIGKILL: nothing of the program runs after it) 6 s in.
// The next start recovers it, and its report says up to when the recording was kept and that what
// followed was lost, as the file in the archive holds it: its last frame's time, and the length
// the archive reads.
TEST(SignalRoadTest, ARecordingKilledMidwayIsRecoveredAndTheReportSaysUpToWhenItWasKept) {
  if (runAsChild()) return;
  double ran = 0;
  {
    Child recording("ARecordingKilledMidwayIsRecoveredAndTheReportSaysUpToWhenItWasKept", "", "", "record");
    ASSERT_TRUE(recording.lineStarting("RECORDING", 300s)) << recording.output;
    QElapsedTimer recordingFor;
    recordingFor.start();
    testing::pumpFor(6s);
    ran = static_cast<double>(recordingFor.elapsed()) / 1000.0;
    recording.kill();
    ASSERT_TRUE(recording.waitForEnd(60s)) << recording.output;
    EXPECT_EQ(recording.process.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(recording.output.find("SHUT_DOWN"), std::string::npos) << recording.output;
  }
  testing::e2e::ShippedProgram program;
  ASSERT_NO_FATAL_FAILURE(program.start());
  QMessageBox* report = nullptr;
  ASSERT_TRUE(pump([&] { return (report = qobject_cast<QMessageBox*>(openDialog("recoveryReportDialog"))) != nullptr; }, 180s));
  settle();
  dialogShot(report, "recovery_report_after_kill");
  screenshotAtBothSizes(&program.window, "recovery_report_after_kill_window");
  const QString said = report->text();
  click(report->findChild<QAbstractButton*>("ok"));

  const auto archived = archivedIn(program.root().read<FileStorageRepository>()->subDirPath(ZelvoSubDirs::tesmarData));
  ASSERT_EQ(archived.size(), 1u);
  const auto measurement = testing::runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(archived[0]));
  ASSERT_TRUE(measurement.isSuccess()) << measurement.toString();
  ASSERT_EQ(measurement.value().sensorData().size(), 1u);
  const auto& frames = measurement.value().sensorData()[0].second;
  ASSERT_GT(frames.size(), 1u);
  const auto information = testing::runTask(TesmarIoMagician::createNoCache()->rawInfo(archived[0]));
  ASSERT_TRUE(information.isSuccess()) << information.toString();
  const int archiveSeconds = tesmarArchiveCardSummary(information.value()).durationSeconds;
  // The user's clock: the last frame the file holds, to the second.
  const auto lastKept = QDateTime::fromMSecsSinceEpoch(frames.back().dateTime().millisecondsSinceEpoch()).toString("HH:mm:ss");
  EXPECT_TRUE(said.contains(QString::fromStdString(archived[0].string()))) << said.toStdString();
  EXPECT_TRUE(said.contains(QString("up to %1 (%2 s); what was recorded after %1 was lost").arg(lastKept).arg(archiveSeconds)))
      << said.toStdString() << "\nthe file's last frame at " << lastKept.toStdString() << ", the archive reads "
      << archiveSeconds << " s";
  // What the kill cost: the chunk being filled, at most its span, and the first frames come as
  // the parent hears that the recording runs, a little either way on busy cores.
  constexpr double kSlack = 1.0;
  const double kept =
      static_cast<double>(frames.back().dateTime().microsecondsSinceEpoch() - frames.front().dateTime().microsecondsSinceEpoch()) / 1e6;
  const double chunkSpan = static_cast<double>(TesmarMeasurementSerializer::kLongestLiveChunkSpan.count()) / 1e6;
  EXPECT_GE(kept, ran - chunkSpan - kSlack) << "of a recording killed after " << ran << " s";
  EXPECT_LE(kept, ran + kSlack) << "of a recording killed after " << ran << " s";
}

}  // namespace
}  // namespace quantorium
