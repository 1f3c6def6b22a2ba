// An adjustment's road through the real program under xvfb-run: a simulated mat connected on the
// devices tab, Adjust in the app bar, its current configuration chosen on the picker page, the
// geometry preview, the cells, the settings, the warm-up and zeroing, two reference points, the
// automated run on the simulated valve and manometer, then the done page saves the adjusted
// configuration and uploads it to the mat. Each page leaves an X screenshot in
// $QUANTORIUM_E2E_SHOTS; every wait is for a condition.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "adjustment_flow/calibration_capture_files.h"
#include "adjustment_screens/adjustment_done_step.h"
#include "adjustment_screens/adjustment_flow_page.h"
#include "adjustment_screens/adjustment_geometry_steps.h"
#include "adjustment_screens/adjustment_select_config_page.h"
#include "application_start.h"
#include "core/app_config.h"
#include "core/file_storage_repository.h"
#include "dde_bridge.h"
#include "device_config/device_information.h"
#include "end_to_end_support.h"
#include "hub/device_connection_bloc.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_device.h"
#include "hub/simulated_tesmar_repository.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "shell/device_app_bar_groups.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "velgar_window.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using namespace testing::e2e;
namespace fs = std::filesystem;
using Tab = LeftNavigationMenuState;

// A wait that leaves a screenshot of what the screen showed when it timed out.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 90s,
             std::source_location where = std::source_location::current()) {
  if (pump(done, limit)) return true;
  screenshot("failed_at_line_" + std::to_string(where.line()));
  return false;
}

// The dialog's button, pressed as a user presses it, once the dialog is open.
bool answerDialog(const char* dialog, const char* button) {
  auto* open = openDialog(dialog);
  if (!open) return false;
  auto* target = open->findChild<QAbstractButton*>(button);
  if (!target || !target->isVisible() || !target->isEnabled()) return false;
  QTest::mouseClick(target, Qt::LeftButton);
  return true;
}

// A dialog's screenshot once the X server shows its contents, not the empty window first mapped.
void dialogScreenshot(const char* dialog, const std::string& step) {
  auto* open = openDialog(dialog);
  ASSERT_NE(open, nullptr) << dialog;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(open, 10'000)) << dialog;
  ASSERT_TRUE(pump([&] { return open->isActiveWindow() || QApplication::activeModalWidget() == open; }, 10s)) << dialog;
  screenshot(step);
  // The dialog as the program draws it: the X display of the virtual server may show a freshly
  // mapped dialog before its first frame reaches it.
  if (const char* folder = std::getenv("QUANTORIUM_E2E_SHOTS")) {
    EXPECT_TRUE(open->grab().save(QString("%1/%2_contents.png").arg(folder, QString::fromStdString(step)))) << step;
  }
}

// The pressure control set up as a deployment sets it: the simulated pair's two ports.
void writePressureControlSettings() {
  const fs::path support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
  fs::create_directories(support);
  std::ofstream(support / kAppConfigFileName)
      << "[external_pressure_control]\nenabled = true\nvalve_serial_port = \""
      << SimulatedPressureHardwareRegistry::kValvePort << "\"\nvalve_max_pressure_bar = 3.0\nmanometer_serial_port = \""
      << SimulatedPressureHardwareRegistry::kManometerPort << "\"\n";
}

class AdjustmentRoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    QCoreApplication::setApplicationName("zelvo_quantorium");
    QCoreApplication::setOrganizationName("zelvo");
    QCoreApplication::setApplicationVersion("0.0.0");
    writePressureControlSettings();
  }

  // The program started, one simulated mat with a configuration on its card connected on the
  // devices tab, then Adjust in the app bar.
  void startAndOpenTheFlow() {
    ASSERT_TRUE(window.create(bridge, &ddeServer, channels));
    testing::runTask(application.start(&window, {}));
    ASSERT_FALSE(application.error().has_value()) << *application.error();
    root = application.root();
    ASSERT_NE(root, nullptr);
    page = dynamic_cast<MainPage*>(window.findChild<QWidget*>("mainPage"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30'000));
    road.start();

    // (1) One simulated mat with a configuration on its card, connected on the devices tab.
    root->read<SimulatedDebugSettings>()->setSimulatedDevicesEnabled(true);
    const auto mats = root->read<SimulatedTesmarRepository>()->devices();
    ASSERT_FALSE(mats.empty());
    mat = mats.front();
    // Settings and pressures of a mat that is in use, so the settings step can go on as proposed.
    start = testing::calibratedGridConfiguration(mat->id(), 8, 8)
                .withSettings({10, -1000, 0.05})
                .withPressureCutOffkPa(20)
                .withPressureResolutionkPa(2.5);
    ASSERT_TRUE(testing::runTask(mat->uploadBytes(TesmarConfigurationFileMagician::configurationFileBytes(start),
                                                  "/sdcard/configuration/" + mat->id() + ".tesmarconfig", {}))
                    .isSuccess());
    click(page->navigation()->entry(Tab::manageDevices));
    auto devices = root->read<DeviceConnectionBloc>();
    QAbstractButton* connect = nullptr;
    ASSERT_TRUE(waitFor([&] { return (connect = shownNamed<QAbstractButton>(page->currentContent(), "connectButton")) != nullptr; }));
    click(connect);
    ASSERT_TRUE(waitFor([&] { return devices->state().connectedDevices().size() == 1; }));
    auto information = root->read<DeviceInformationCubit>();
    ASSERT_TRUE(waitFor([&] {
      const auto entry = information->state().active(mat->id());
      return entry && entry->configuration();
    }, 120s));
    screenshot("01_mat_connected");

    // (2) Adjust in the app bar opens the flow on its geometry step.
    HulvaAppBarGroup* group = nullptr;
    ASSERT_TRUE(waitFor([&] { return (group = shown<HulvaAppBarGroup>(&window)) && group->adjustItem()->isEnabled(); }));
    click(group->adjustItem());
    ASSERT_TRUE(waitFor([&] { return (flowPage = shownPage<AdjustmentFlowPage>("adjustmentFlowPage")) != nullptr; }));
    ASSERT_EQ(flowPage->flow()->currentStep(), AdjustmentStep::geometrySelection);
  }

  MethodChannelRegistry channels;
  DdeBridge bridge{channels};
  DdeServer ddeServer;
  VelgarWindow window;
  RunningApplication application{channels};
  GlobalDependencyInjection* root = nullptr;
  MainPage* page = nullptr;
  std::shared_ptr<SimulatedTesmarDevice> mat;
  TesmarConfiguration start;
  AdjustmentFlowPage* flowPage = nullptr;
  QElapsedTimer road;
};

TEST_F(AdjustmentRoadTest, ASimulatedMatIsAdjustedByTheAutomatedRunOnTheSimulatedPairSavedAndUploaded) {
  ASSERT_NO_FATAL_FAILURE(startAndOpenTheFlow());
  auto* flow = flowPage->flow();
  auto bloc = flowPage->bloc();
  const auto step = [&] { return flow->currentStep(); };
  const auto button = [&](const char* name) { return shownNamed<QAbstractButton>(flow->currentPage(), name); };
  screenshot("02_geometry");

  // (3) The picker: the mat's current configuration; one without a palette gets the default.
  click(button("selectConfigFile"));
  AdjustmentSelectConfigPage* picker = nullptr;
  ASSERT_TRUE(waitFor([&] { return (picker = shownPage<AdjustmentSelectConfigPage>("adjustmentSelectConfigPage")) != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return picker->currentConfigurationEntry() && picker->currentConfigurationEntry()->isVisible(); }));
  screenshot("03_configuration_picker");
  click(picker->currentConfigurationEntry());
  ASSERT_TRUE(waitFor([&] {
    answerDialog("colorPaletteRequiredDialog", "useDefaultPalette");
    return shownPage<AdjustmentSelectConfigPage>("adjustmentSelectConfigPage") == nullptr;
  }));
  ASSERT_TRUE(waitFor([&] { return bloc->state().geometries().at(0).has_value(); }));
  screenshot("04_geometry_chosen");
  if (step() == AdjustmentStep::geometrySelection) click(button("continue"));

  // (4) The preview, then the cells (all of them, as the step offers them).
  ASSERT_TRUE(waitFor([&] { return step() == AdjustmentStep::geometryPreview; }));
  screenshot("05_geometry_preview");
  auto* preview = dynamic_cast<ShowGeometries*>(flow->currentPage());
  ASSERT_NE(preview, nullptr);
  EXPECT_NE(preview->maskPicker(), nullptr) << "a mask may be chosen for the adjustment";
  click(button("continue"));
  ASSERT_TRUE(waitFor([&] { return step() == AdjustmentStep::cellSelection; }));
  screenshot("06_cells");
  click(button("continue"));

  // (5) The sensor settings as proposed.
  ASSERT_TRUE(waitFor([&] { return step() == AdjustmentStep::sensorSettings; }));
  screenshot("07_settings");
  click(button("continue"));

  // (6) The warm-up is cut short, as the step allows; then the mat is zeroed.
  ASSERT_TRUE(waitFor([&] { return step() == AdjustmentStep::zeroing; }));
  ASSERT_TRUE(waitFor([&] { return button("abortWarmup") != nullptr; }, 30s));
  screenshot("08_warm_up");
  click(button("abortWarmup"));
  ASSERT_TRUE(waitFor([&] { return button("zeroDevice") != nullptr && button("zeroDevice")->isEnabled(); }));
  click(button("zeroDevice"));

  // (7) Two reference points besides the zero level, the fewest a table is made of.
  ASSERT_TRUE(waitFor([&] { return step() == AdjustmentStep::referencePoints; }, 60s));
  auto* entry = shownNamed<QLineEdit>(flow->currentPage(), "referencePointEntry");
  ASSERT_NE(entry, nullptr);
  for (const char* kPa : {"50", "100"}) {
    entry->clear();
    QTest::keyClicks(entry, kPa);
    click(button("continue"));
  }
  screenshot("09_reference_points");
  click(button("finishAddingReferencePoints"));

  // (8) The table step asks for the safety confirmation before the valve moves; the automated run
  // then sets, verifies and measures each level, waiting for the manometer's tare at zero.
  ASSERT_TRUE(waitFor([&] { return step() == AdjustmentStep::tableCreation; }));
  ASSERT_TRUE(waitFor([&] { return openDialog("adjustmentDeviceSafetyDialog") != nullptr; }, 30s));
  dialogScreenshot("adjustmentDeviceSafetyDialog", "10_safety_dialog");
  ASSERT_TRUE(waitFor([&] { return answerDialog("adjustmentDeviceSafetyDialog", "continue"); }));
  auto* settle = shownNamed<QSpinBox>(flow->currentPage(), "settleSeconds");
  ASSERT_NE(settle, nullptr);
  settle->setValue(1);
  if (auto* after = shownNamed<QCheckBox>(flow->currentPage(), "autoCalibrationAfterAdjustment"); after && after->isChecked()) {
    QTest::mouseClick(after, Qt::LeftButton, {}, QPoint(std::min(8, after->width() / 2), after->height() / 2));
    ASSERT_TRUE(waitFor([&] { return !after->isChecked(); }));
  }
  screenshot("11_table_step");
  click(button("startAutomatedRun"));
  bool taraShot = false;
  bool settlingShot = false;
  ASSERT_TRUE(waitFor([&] {
    answerDialog("adjustmentDeviceSafetyDialog", "continue");
    if (openDialog("manualManometerTaraDialog")) {
      if (!taraShot) {
        taraShot = true;
        dialogScreenshot("manualManometerTaraDialog", "12_tara");
      }
      answerDialog("manualManometerTaraDialog", "manometerReadsZero");
    }
    if (!settlingShot && bloc->state().automatedRunCurrentPressureKpa() == 50.0) {
      settlingShot = true;
      screenshot("13_automated_run_at_50_kPa");
    }
    return step() == AdjustmentStep::done;
  }, 180s)) << bloc->state().automatedRunStatusMessage().value_or("");
  EXPECT_EQ(bloc->state().finishedReferencePoints(), (std::vector<double>{0, 50, 100}));
  ASSERT_TRUE(bloc->state().configurations().at(0).has_value());

  // (9) The done page saves the adjusted configuration and uploads it as the mat's own.
  auto* done = dynamic_cast<DeviceAdjustmentDone*>(flow->currentPage());
  ASSERT_NE(done, nullptr);
  screenshot("14_done");
  EXPECT_FALSE(button("saveConfiguration")->isEnabled()) << "no sensor id yet";
  auto* sensorId = shownNamed<QLineEdit>(done, "sensorId_0");
  ASSERT_NE(sensorId, nullptr);
  QTest::keyClicks(sensorId, "R1");
  click(button("saveConfiguration"));
  ASSERT_TRUE(waitFor([&] { return done->savedConfigurationFiles().at(0).has_value() && !done->isSaving(); }, 120s));
  screenshot("15_saved");
  const fs::path saved = *done->savedConfigurationFiles().at(0);
  ASSERT_TRUE(fs::exists(saved)) << saved;
  const auto read = testing::runTask(TesmarConfigurationDeserializer().deserializeConfigurationFile(saved));
  ASSERT_TRUE(read.isSuccess()) << saved;
  EXPECT_EQ(read.value().adjustmentTable(), bloc->state().configurations().at(0)->adjustmentTable());
  EXPECT_NE(read.value().adjustmentTable(), start.adjustmentTable()) << "the adjusted table, not the one it started from";
  // The mat's main configuration is the one file of its configuration folder.
  const auto listing = testing::runTask(mat->getFolders("/sdcard/configuration"));
  ASSERT_TRUE(listing.isSuccess());
  EXPECT_EQ(listing.value().files, std::vector<std::string>{saved.filename().string()});
  const auto onCard = mat->sdCard().file("/sdcard/configuration/" + saved.filename().string());
  ASSERT_NE(onCard, nullptr);
  std::ifstream file(saved, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const auto joined = onCard->joined();
  EXPECT_EQ(std::string(joined.begin(), joined.end()), bytes) << "the mat holds what was saved";

  // (10) The saved table's lines, and its PDF report saved where the save dialog is told.
  click(button("showCalibrationLines_0"));
  QWidget* viewer = nullptr;
  ASSERT_TRUE(waitFor([&] { return (viewer = shownNamed(page, "adjustmentTableViewer")) != nullptr; }));
  screenshot("16_calibration_lines");
  const fs::path report = fs::path(std::getenv("HOME")) / "adjustment report.pdf";
  // The save dialog runs a loop of its own: it is answered from inside it.
  bool answered = false;
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (auto* top : QApplication::topLevelWidgets()) {
      auto* files = qobject_cast<QFileDialog*>(top);
      if (!files || !files->isVisible()) continue;
      answer.stop();
      screenshot("17_report_save_dialog");
      files->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(report.string()));
      auto* buttons = files->findChild<QDialogButtonBox*>();
      for (auto* choice : buttons->buttons()) {
        if (buttons->buttonRole(choice) == QDialogButtonBox::AcceptRole) QTest::mouseClick(choice, Qt::LeftButton);
      }
      answered = true;
      return;
    }
  });
  answer.start();
  click(shownNamed<QAbstractButton>(viewer, "adjustmentReportPdfButton"));
  ASSERT_TRUE(waitFor([&] { return answered && fs::exists(report); }, 120s)) << report;
  std::ifstream pdf(report, std::ios::binary);
  std::string head(5, '\0');
  pdf.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-") << "the report is a PDF";
  if (const char* folder = std::getenv("QUANTORIUM_E2E_SHOTS")) {
    fs::copy_file(report, fs::path(folder) / "18_report.pdf", fs::copy_options::overwrite_existing);
  }
  EXPECT_TRUE(waitFor([&] {
    const auto labels = page->window()->findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(), [&](QLabel* label) {
      return label->isVisible() && label->text().contains(QString::fromStdString(report.string()));
    });
  }, 30s)) << "the page says where the report went";
  screenshot("18_report_saved");
  click(shownNamed<QAbstractButton>(viewer, "settingsBack"));
  ASSERT_TRUE(waitFor([&] { return shownNamed(page, "adjustmentTableViewer") == nullptr; }));

  // (11) Finish leaves the flow for the devices tab.
  click(button("finish"));
  ASSERT_TRUE(waitFor([&] { return shownPage<AdjustmentFlowPage>("adjustmentFlowPage") == nullptr; }));
  screenshot("19_back_on_the_devices_tab");
  // (12) The flow has ended: its adjustment recording lies beside the saved configuration, byte
  // for byte, and no recording of it is left in the temporary folder.
  const fs::path kept = saved.parent_path() / (saved.stem().string() + "_adjustment.tesmar");
  EXPECT_TRUE(fs::exists(kept)) << kept;
  const fs::path temp = root->read<FileStorageRepository>()->tempDirPath();
  EXPECT_TRUE(waitFor([&] {
    // The popped flow page goes as the program's own event loop deletes it, which closes the flow.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return findCalibrationCaptureLeftovers(temp).empty();
  }, 30s))
      << [&] {
           std::string left;
           for (const auto& file : findCalibrationCaptureLeftovers(temp).files) left += " " + file.filename().string();
           return left;
         }() << " left in " << temp;
  std::cout << "[ adjustment road ] " << road.elapsed() / 1000.0 << " s from the devices tab to the finish\n";
}

// Closing the program takes its widget tree apart around the open flow; the flow's own closing,
// which stops the mat and so changes the devices tab's list, comes after that.
TEST_F(AdjustmentRoadTest, ClosingTheProgramWhileTheFlowIsOpenClosesTheFlowAfterItsPages) {
  ASSERT_NO_FATAL_FAILURE(startAndOpenTheFlow());
  const std::weak_ptr<AdjustmentFlowBloc> flow = flowPage->bloc();
  application.shutDown();
  ASSERT_TRUE(pump([&] {
    const auto open = flow.lock();
    return !open || open->isClosed();
  }, 30s));
}

}  // namespace
}  // namespace quantorium
