// A new user sets up the calibration bench in the real program (runner/end_to_end_test.sh starts
// it under xvfb-run with an empty HOME and the shipped deployment settings): the valve and
// manometer ports on the settings page, first the simulated pair, then the repository's valve and
// manometer responders on socat pseudo-terminals, whose names no listing shows and are typed; the
// connection tested at 0 and 70 kPa; then "Calibrate" on the devices bar runs one automatic
// calibration of a simulated mat to its report. Only what a person sees is driven; each step
// leaves an X screenshot in $QUANTORIUM_E2E_SHOTS. Every wait is for a condition.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTest>

#include <filesystem>

#include "application_start.h"
#include "dde_bridge.h"
#include "end_to_end_support.h"
#include "road_helpers.h"
#include "pressure_responder_process.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "test_support.h"
#include "velgar_window.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using namespace testing::e2e;
namespace fs = std::filesystem;

bool answerDialog(const char* name, const char* button) {
  auto* open = openDialog(name);
  if (!open) return false;
  auto* target = open->findChild<QAbstractButton*>(button);
  if (!target || !target->isVisible() || !target->isEnabled()) return false;
  QTest::mouseClick(target, Qt::LeftButton);
  return true;
}

// An entry of a drop-down taken as a person takes it: opened, walked with the arrow keys, Return.
void pick(QComboBox* box, const QString& text) {
  ASSERT_NE(box, nullptr);
  const int wanted = box->findText(text);
  ASSERT_GE(wanted, 0) << text.toStdString();
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 10, box->height() / 2));
  QAbstractItemView* list = box->view();
  ASSERT_TRUE(waitFor([&] { return list->isVisible(); }, 10s));
  QTest::keyClick(list, Qt::Key_Home);
  for (int i = 0; i <= box->count() && list->currentIndex().row() != wanted; ++i) QTest::keyClick(list, Qt::Key_Down);
  ASSERT_EQ(list->currentIndex().row(), wanted);
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return !list->isVisible(); }, 10s));
}

// A field's text replaced by what is typed, then Return.
void typeInto(QLineEdit* field, const QString& text) {
  ASSERT_NE(field, nullptr);
  QTest::mouseClick(field, Qt::LeftButton);
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, text);
  QTest::keyClick(field, Qt::Key_Return);
}

// The pressure test's line: the manometer's reading, once it shows one.
bool showsAReading(QWidget* card) {
  auto* result = card->findChild<QLabel*>("pressureTestResult");
  return result && result->isVisible() && result->text().contains("Manometer: <b>");
}

TEST(NewcomerBenchRoadTest, FromAnEmptyHomeTheBenchIsSetUpTestedAndCalibratesAMat) {
  QCoreApplication::setApplicationName("zelvo_quantorium");
  QCoreApplication::setOrganizationName("zelvo");
  QCoreApplication::setApplicationVersion("0.0.0");
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(fs::is_empty(home)) << "the home folder is empty when the program starts";
  // The bench's second pair: the repository's responders, sharing one chamber.
  auto ptys = std::make_shared<testing::TempDir>("quantorium-bench-pty-");
  testing::SocatPair valvePty(ptys, "valve"), manometerPty(ptys, "manometer");
  ASSERT_TRUE(valvePty.ready && manometerPty.ready);
  const testing::ChamberFile chamberFile;
  const auto chamber = QString::fromStdString(chamberFile.path);
  testing::PressureResponderProcess valveEnd(valvePty.far, "valve", "", {"--range", "3", "--publish", chamber});
  testing::PressureResponderProcess manometerEnd(manometerPty.far, "manometer", "", {"--pressure-from", chamber});
  ASSERT_TRUE(valveEnd.ready && manometerEnd.ready);

  // (1) The program's own start.
  MethodChannelRegistry channels;
  DdeBridge bridge(channels);
  DdeServer ddeServer;
  VelgarWindow main;
  ASSERT_TRUE(main.create(bridge, &ddeServer, channels));
  RunningApplication application(channels);
  testing::runTask(application.start(&main, {}));
  ASSERT_FALSE(application.error().has_value()) << *application.error();
  auto* page = dynamic_cast<MainPage*>(main.findChild<QWidget*>("mainPage"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, 30'000));

  // (2) Settings: the tile of the pressure hardware opens its page.
  ASSERT_NO_FATAL_FAILURE(openTab(*page, "Settings"));
  QWidget* tile = nullptr;
  ASSERT_TRUE(waitFor([&] { return (tile = shownNamed(page, "externalPressureControlTile")) != nullptr; }));
  EXPECT_TRUE(showsText(tile, "Configure the pressure valve and the manometer"));
  click(shownNamed<QAbstractButton>(tile, "openExternalPressureControl"));
  QWidget* card = nullptr;
  ASSERT_TRUE(waitFor([&] { return (card = shownNamed(page, "externalPressureControlCard")) != nullptr; }));
  auto* valvePort = shownNamed<QComboBox>(card, "valvePortField");
  auto* manometerPort = shownNamed<QComboBox>(card, "manometerPortField");
  ASSERT_TRUE(valvePort && manometerPort);
  ASSERT_TRUE(waitFor([&] { return valvePort->findText("Simulation valve port (paired)") >= 0; }, 30s))
      << "the simulated pair is offered";
  screenshot("01_pressure_control_page");

  // (3) The simulated pair, the valve's range, and the test at 0 kPa.
  tick(shownNamed<QAbstractButton>(card, "externalPressureControlEnabled"));
  pick(valvePort, "Simulation valve port (paired)");
  pick(manometerPort, "Simulation manometer port (paired)");
  typeInto(shownNamed<QLineEdit>(card, "valveRangeField"), "3");
  auto* setZero = shownNamed<QAbstractButton>(card, "setZeroKpa");
  ASSERT_TRUE(waitFor([&] { return setZero->isEnabled(); }));
  EXPECT_TRUE(showsText(card, "The pressure valve and the manometer are enabled"));
  click(setZero);
  ASSERT_TRUE(waitFor([&] { return showsAReading(card); }, 60s));
  screenshot("02_simulated_pair_tested");
  const QSize full = main.size();
  main.resize(1100, 720);
  settle();
  screenshot("03_pressure_control_page_1100x720");
  for (auto* button : card->findChildren<QAbstractButton*>()) {
    if (!button->isVisible()) continue;
    EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(wordsOf(button->text())) + 8)
        << button->objectName().toStdString() << ": its words are wider than the button";
  }
  main.resize(full);
  settle();

  // (4) The responders: their pseudo-terminals are typed by hand, then tried at 70 kPa.
  typeInto(valvePort->lineEdit(), QString::fromStdString(valvePty.near));
  typeInto(manometerPort->lineEdit(), QString::fromStdString(manometerPty.near));
  auto* setSeventy = shownNamed<QAbstractButton>(card, "setSeventyKpa");
  ASSERT_TRUE(waitFor([&] { return setSeventy->isEnabled(); }));
  click(setSeventy);
  // The 3-bar valve takes 70 kPa as its nearest step, 69 kPa, and the card shows what it was given.
  ASSERT_TRUE(waitFor([&] { return showsAReading(card) && showsText(card, "Valve target: <b>69.00 kPa</b>"); }, 60s));
  EXPECT_TRUE(valveEnd.waitForReceived(1));
  screenshot("04_responders_tested");
  click(shownNamed<QAbstractButton>(card, "stopValve"));
  ASSERT_TRUE(waitFor([&] { return showsText(card, "Pressure valve stopped"); }, 60s));
  const auto heard = valveEnd.received();
  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(heard.back(), "02 26 00 26") << "the responders' valve was stopped";

  // (5) Back to the simulated pair for the calibration; Back releases and leaves the page.
  pick(valvePort, "Simulation valve port (paired)");
  pick(manometerPort, "Simulation manometer port (paired)");
  click(shownNamed<QAbstractButton>(page, "settingsBack"));
  ASSERT_TRUE(waitFor([&] { return shownNamed(page, "externalPressureControlCard") == nullptr; }, 60s));

  // (6) A simulated mat connected and given its bundled configuration.
  ASSERT_NO_FATAL_FAILURE(openTab(*page, "Manage Devices"));
  QWidget* available = nullptr;
  ASSERT_TRUE(waitFor([&] { return (available = cardShowing(page, "availableDeviceItem", "sim-tesmar-left")) != nullptr; }));
  click(shownNamed<QAbstractButton>(available, "connectButton"));
  QWidget* connected = nullptr;
  ASSERT_TRUE(waitFor([&] { return (connected = cardShowing(page, "connectedDeviceItem", "SIM-TESMAR-L")) != nullptr; }));
  QAbstractButton* calibrate = nullptr;
  const auto findCalibrate = [&] { return calibrate = buttonWithText(page, "Calibrate"); };
  ASSERT_TRUE(waitFor([&] { return findCalibrate() != nullptr; }));
  EXPECT_FALSE(calibrate->isEnabled()) << "the mat has no configuration yet";
  click(buttonWithText(connected, "Select config file"));
  QWidget* chooser = nullptr;
  ASSERT_TRUE(waitFor([&] { return (chooser = shownNamed(page, "selectConfigFilePage")) != nullptr; }));
  QComboBox* bundled = nullptr;
  ASSERT_TRUE(waitFor([&] { return (bundled = shown<QComboBox>(chooser)) && bundled->findText("simulated_left_mat") >= 0; }));
  pick(bundled, "simulated_left_mat");
  ASSERT_TRUE(waitFor([&] { return showsText(page->window(), "Device configuration saved."); }, 60s));
  click(shownNamed<QAbstractButton>(chooser, "backButton"));

  // (7) Calibrate on the devices bar: the calibration-only flow.
  ASSERT_TRUE(waitFor([&] { return findCalibrate() && calibrate->isEnabled(); }, 60s));
  screenshot("05_calibrate_enabled");
  click(calibrate);
  QWidget* flow = nullptr;
  ASSERT_TRUE(waitFor([&] { return (flow = shownNamed(page, "adjustmentFlowPage")) != nullptr; }));

  // The geometry preview, the warm-up cut short and the mat zeroed, then two reference points.
  QLineEdit* entry = nullptr;
  bool previewShot = false;
  ASSERT_TRUE(waitFor([&] {
    if ((entry = shownNamed<QLineEdit>(flow, "referencePointEntry"))) return true;
    if (auto* preview = shownNamed(flow, "showGeometries")) {
      if (!previewShot) {
        previewShot = true;
        screenshot("06_calibration_geometry_preview");
      }
      if (auto* next = shownNamed<QAbstractButton>(preview, "continue"); next && next->isEnabled()) click(next);
    }
    if (auto* abort = shownNamed<QAbstractButton>(flow, "abortWarmup")) click(abort);
    if (auto* zero = shownNamed<QAbstractButton>(flow, "zeroDevice"); zero && zero->isEnabled()) click(zero);
    return false;
  }, 120s));
  for (const char* kPa : {"50", "100"}) {
    entry->clear();
    QTest::keyClicks(entry, kPa);
    click(shownNamed<QAbstractButton>(flow, "continue"));
  }
  click(shownNamed<QAbstractButton>(flow, "finishAddingReferencePoints"));

  // (8) The safety confirmation, a settle of 1 s, and the automatic calibration.
  ASSERT_TRUE(waitFor([&] { return openDialog("adjustmentDeviceSafetyDialog") != nullptr; }, 60s));
  screenshot("07_safety_dialog");
  ASSERT_TRUE(waitFor([&] { return answerDialog("adjustmentDeviceSafetyDialog", "continue"); }, 30s));
  QAbstractButton* run = nullptr;
  ASSERT_TRUE(waitFor([&] {
    return openDialog("adjustmentDeviceSafetyDialog") == nullptr &&
           (run = shownNamed<QAbstractButton>(flow, "startAutomatedRun")) && run->isEnabled();
  }, 60s));
  if (auto* settleSeconds = shownNamed<QSpinBox>(flow, "settleSeconds")) settleSeconds->setValue(1);
  screenshot("08_calibration_ready");
  click(run);
  // The step and its button go once the calibration is done.
  QPointer<QAbstractButton> again = run;
  QElapsedTimer sinceStart;
  sinceStart.start();
  bool levelShot = false;
  ASSERT_TRUE(waitFor([&] {
    answerDialog("adjustmentDeviceSafetyDialog", "continue");
    answerDialog("manualManometerTaraDialog", "manometerReadsZero");
    // A start pressed while the step's own zero request ran is not taken: the button still offers it.
    if (again && again->isVisible() && again->isEnabled() && wordsOf(again->text()) == "Run calibration automatically" &&
        sinceStart.elapsed() > 3000 && !shownNamed<QLabel>(flow, "capturedLevels")) {
      click(again);
      sinceStart.restart();
    }
    auto* levels = shownNamed<QLabel>(flow, "capturedLevels");
    if (!levelShot && levels && levels->text().contains(QString::fromUtf8("\u2713"))) {
      levelShot = true;
      screenshot("09_a_level_captured");
    }
    return shownNamed(flow, "calibrationReportReady") != nullptr;
  }, 400s));
  EXPECT_TRUE(levelShot) << "each captured level is ticked with its value";
  QLabel* reports = nullptr;
  ASSERT_TRUE(waitFor([&] { return (reports = shownNamed<QLabel>(flow, "calibrationReports")) && !reports->text().isEmpty(); }, 120s));
  screenshot("10_calibration_report");
  auto* finish = shownNamed<QAbstractButton>(flow, "calibrationFinish");
  ASSERT_TRUE(waitFor([&] { return finish->isEnabled(); }, 60s));
  click(finish);
  ASSERT_TRUE(waitFor([&] { return shownNamed(page, "adjustmentFlowPage") == nullptr; }, 60s));
  screenshot("11_back_on_the_devices_tab");
  application.shutDown();
}

}  // namespace
}  // namespace quantorium
