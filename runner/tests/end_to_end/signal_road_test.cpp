// The program ended by SIGTERM while an automatic calibration holds the bench under pressure: the
// valve's last commands are zero, then stop. Once on the simulated pair, once on the repository's
// valve and manometer responders over socat pairs (the valve publishes the chamber's pressure, the
// manometer reads it). The program runs in a child process started from this test; the parent
// sends the signal once the valve holds a pressure above zero.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "adjustment_screens/adjustment_flow_page.h"
#include "application_start.h"
#include "core/app_config.h"
#include "dde_bridge.h"
#include "device_config/device_information.h"
#include "end_to_end_support.h"
#include "hub/device_connection_bloc.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_device.h"
#include "hub/simulated_tesmar_repository.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "pressure_responder_process.h"
#include "shell/device_app_bar_groups.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "tesmar_files/sensor_configuration_file.h"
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
    return signalled;
  }, 400s)) << "no signal; calibration status: " << bloc->state().automaticCalibrationStatusMessage().value_or("");
  std::cout << "SIMULATED_TARGET_BEFORE=" << pair->targetPressureKpa() << std::endl;
  application.shutDown();
  std::cout << "SIMULATED_TARGET=" << pair->targetPressureKpa() << std::endl;
  std::cout << "SHUT_DOWN" << std::endl;
}

struct Child {
  QProcess process;
  std::string output;

  Child(const std::string& test, const std::string& valvePort, const std::string& manometerPort) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUANTORIUM_E2E_SIGNAL_CHILD", "1");
    environment.insert("QUANTORIUM_E2E_VALVE_PORT", QString::fromStdString(valvePort));
    environment.insert("QUANTORIUM_E2E_MANOMETER_PORT", QString::fromStdString(manometerPort));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), {QString::fromStdString("--gtest_filter=" + std::string(kTestName) + test)});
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
  bool waitForEnd(std::chrono::seconds limit) {
    const bool ended = pump([&] { return process.state() == QProcess::NotRunning; }, limit);
    output += process.readAllStandardOutput().toStdString();
    return ended;
  }
};

bool runAsChild() {
  const char* child = std::getenv("QUANTORIUM_E2E_SIGNAL_CHILD");
  if (!child) return false;
  calibrateUntilSignalled(std::getenv("QUANTORIUM_E2E_VALVE_PORT"), std::getenv("QUANTORIUM_E2E_MANOMETER_PORT"));
  return true;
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
  auto folder = std::make_shared<testing::TempDir>("quantorium-signal-pty-");
  testing::SocatPair valve(folder, "valve"), manometer(folder, "manometer");
  ASSERT_TRUE(valve.ready && manometer.ready);
  const testing::ChamberFile chamber;
  testing::PressureResponderProcess valveEnd(valve.far, "valve", "",
                                             {"--range", "3", "--publish", QString::fromStdString(chamber.path)});
  testing::PressureResponderProcess manometerEnd(manometer.far, "manometer", "",
                                                 {"--pressure-from", QString::fromStdString(chamber.path)});
  ASSERT_TRUE(valveEnd.ready && manometerEnd.ready);
  Child program("SigtermDuringAnAutomaticCalibrationReleasesTheRespondersValve", valve.near, manometer.near);
  // The valve holds a set point above zero: a set frame whose step is not 0.
  const auto holdsPressure = [&] {
    const auto& heard = valveEnd.received();
    return !heard.empty() && heard.back().rfind("02 25 ", 0) == 0 && heard.back() != "02 25 00 25";
  };
  ASSERT_TRUE(pump([&] {
    program.output += program.process.readAllStandardOutput().toStdString();
    return holdsPressure() || program.process.state() == QProcess::NotRunning ||
           program.output.find("STOPPED_UNPRESSURISED=") != std::string::npos;
  }, 400s)) << program.output;
  ASSERT_TRUE(holdsPressure()) << program.output;
  program.terminate();
  ASSERT_TRUE(program.waitForEnd(60s)) << program.output;
  EXPECT_NE(program.output.find("SHUT_DOWN"), std::string::npos) << program.output;
  const auto heard = valveEnd.received();
  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(heard.end() - 2, heard.end()), (std::vector<std::string>{"02 25 00 25", "02 26 00 26"}))
      << "the valve's last commands";
}

}  // namespace
}  // namespace quantorium
