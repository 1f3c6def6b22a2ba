// A new user's first session in the real program (runner/end_to_end_test.sh starts it under
// xvfb-run with an empty HOME and the shipped deployment settings, as scripts/run does): nothing
// is prepared on any card or in the home folder. Only what a person sees is driven, found by its
// visible text or object name, with QTest's mouse and keys; each step leaves an X screenshot in
// $QUANTORIUM_E2E_SHOTS and checks what a person would check on the screen. Every wait is for a
// condition.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

#include "application_start.h"
#include "chart_views/bottom_slider.h"
#include "chart_views/tesmar_chart_page.h"
#include "chart_views/tesmar_sensor_painter_row.h"
#include "dde_bridge.h"
#include "emulator_process.h"
#include "end_to_end_support.h"
#include "road_helpers.h"
#include "hub/ui/add_static_ip_dialog.h"
#include "measuring/live/live_device_panel.h"
#include "measuring/live/live_measurement.h"
#include "measuring/ui/measurement_controls.h"
#include "pressure_views/sensor_painter_cache.h"
#include "preview_video/tesmar_measurement_preview.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "shell_interface/zelvo_app_bar.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "test_support.h"
#include "velgar_window.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using namespace testing::e2e;
namespace fs = std::filesystem;

QAbstractButton* buttonContaining(QWidget* root, const QString& text) {
  if (!root) return nullptr;
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (button->isVisibleTo(root) && wordsOf(button->text()).contains(text)) return button;
  }
  return nullptr;
}

// A line such as "5s": the indexed duration of an archive row.
bool showsDuration(QWidget* row) {
  static const QRegularExpression seconds("^[0-9]+s$");
  for (auto* label : row->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(row)) continue;
    for (const auto& line : label->text().split('\n')) {
      if (seconds.match(line).hasMatch()) return true;
    }
  }
  return false;
}

QWidget* window(MainPage& page) { return page.window(); }

TEST(NewcomerRoadTest, FromAnEmptyHomeThroughBothMatsTheArchiveLanguagesLogsAndTheEmulator) {
  QCoreApplication::setApplicationName("zelvo_quantorium");
  QCoreApplication::setOrganizationName("zelvo");
  QCoreApplication::setApplicationVersion("0.0.0");
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(fs::is_empty(home)) << "the home folder is empty when the program starts";

  // (1) The program's own start in its own window.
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
  ASSERT_TRUE(waitFor([&] {
    return cardShowing(page, "availableDeviceItem", "sim-tesmar-left") &&
           cardShowing(page, "availableDeviceItem", "sim-tesmar-right");
  })) << "the simulated mats are offered";
  screenshot("01_started");

  // (2) Both simulated mats connected; neither is configured yet.
  connectMat(*page, "sim-tesmar-left", "SIM-TESMAR-L");
  if (HasFatalFailure()) return;
  connectMat(*page, "sim-tesmar-right", "SIM-TESMAR-R");
  if (HasFatalFailure()) return;
  screenshot("02_both_connected");

  // (3) The bundled configuration of each mat.
  configureMat(*page, "SIM-TESMAR-L", "simulated_left_mat", "03_left_configured");
  if (HasFatalFailure()) return;
  configureMat(*page, "SIM-TESMAR-R", "simulated_right_mat", "03_right_configured");
  if (HasFatalFailure()) return;
  screenshot("03_both_ready");

  // (3b) The right mat's configuration picked for the left mat: the question names the
  // configuration (not a temporary copy); answered with Cancel, the failure is shown with its
  // reason, nothing new is ticked and the card stays as it was.
  {
    QWidget* card = cardShowing(page, "connectedDeviceItem", "SIM-TESMAR-L");
    ASSERT_NE(card, nullptr);
    click(buttonWithText(card, "Select config file"));
    QWidget* chooser = nullptr;
    ASSERT_TRUE(waitFor([&] { return (chooser = shownNamed(page, "selectConfigFilePage")) != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return tickedEntries(chooser).contains("simulated_left_mat"); }, 30s))
        << tickedEntries(chooser).join(", ").toStdString();
    ASSERT_NO_FATAL_FAILURE(chooseBundled(chooser, "simulated_right_mat"));
    QDialog* question = nullptr;
    ASSERT_TRUE(waitFor([&] { return (question = openDialog("wrongConfigurationDialog")) != nullptr; }, 60s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(question, 10'000));
    settle();
    EXPECT_TRUE(showsText(question, "Configuration file simulated_right_mat"));
    EXPECT_FALSE(showsText(question, QDir::tempPath())) << "a temporary path is shown";
    screenshotAtBothSizes(window(*page), "03b_other_mats_configuration");
    dialogShot(question, "03b_other_mats_configuration_dialog");
    click(question->findChild<QAbstractButton*>("cancelButton"));
    QDialog* failed = nullptr;
    ASSERT_TRUE(waitFor([&] { return (failed = openDialog("importErrorDialog")) != nullptr; }, 60s)) << "the failure is shown";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(failed, 10'000));
    settle();
    EXPECT_TRUE(showsText(failed, "Error importing configuration file"));
    EXPECT_TRUE(showsText(failed, "Cannot apply configuration from different device"));
    screenshotAtBothSizes(window(*page), "03c_other_mats_configuration_failed");
    dialogShot(failed, "03c_other_mats_configuration_failed_dialog");
    click(failed->findChild<QAbstractButton*>("okButton"));
    ASSERT_TRUE(waitFor([&] { return !openDialog("importErrorDialog"); }));
    settle();
    // Both lists still tick the left mat's own file, and only it.
    EXPECT_EQ(tickedEntries(chooser), (QStringList{"simulated_left_mat", "simulated_left_mat"}));
    click(shownNamed<QAbstractButton>(chooser, "backButton"));
    ASSERT_TRUE(waitFor([&] {
      card = cardShowing(page, "connectedDeviceItem", "SIM-TESMAR-L");
      return card && showsText(card, "Ready") && showsText(card, "simulated_left_mat");
    }, 30s));
    EXPECT_FALSE(showsText(card, "simulated_right_mat"));
  }

  // (4) "Measurement identification" on the measure tab with no field defined says so and leads to
  // the settings page where one slot is defined.
  ASSERT_NO_FATAL_FAILURE(openTab(*page, "Measure"));
  QAbstractButton* identify = nullptr;
  ASSERT_TRUE(waitFor([&] { return (identify = shownNamed<QAbstractButton>(page, "identificationItem")) != nullptr; }, 30s));
  click(identify);
  QDialog* none = nullptr;
  ASSERT_TRUE(waitFor([&] { return (none = openDialog("noIdentificationFieldDialog")) != nullptr; }, 30s));
  EXPECT_TRUE(showsText(none, "No identification field is defined yet."));
  dialogShot(none, "04a_no_identification_field");
  click(none->findChild<QAbstractButton*>("openIdentificationSettings"));
  QWidget* slots = nullptr;
  ASSERT_TRUE(waitFor([&] { return (slots = shownNamed(page, "measurementIdentificationSettingsPage")) != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(defineIdentificationField(slots, "Patient"));
  screenshot("04_identification_defined");
  click(shownNamed<QAbstractButton>(page, "settingsBack"));

  // (5) The measure tab asks for the slot's value; 5 s measured with both mats' pictures live.
  ASSERT_NO_FATAL_FAILURE(openTab(*page, "Measure"));
  QDialog* identification = nullptr;
  ASSERT_TRUE(waitFor([&] { return (identification = openDialog("measurementIdentificationDialog")) != nullptr; }));
  ASSERT_TRUE(showsText(identification, "ID 1"));
  auto* value = identification->findChild<QLineEdit*>("valueField0");
  ASSERT_NE(value, nullptr);
  QTest::mouseClick(value, Qt::LeftButton);
  QTest::keyClicks(value, "P-0042");
  screenshot("05_identification_filled");
  click(buttonWithText(identification, "Continue"));
  QWidget* content = page;
  click(buttonWithText(content, "Start measurement"));
  QElapsedTimer recording;  // from the click on Start to the click on Stop, as a person times it
  recording.start();
  LiveMeasurement* live = nullptr;
  std::optional<double> firstDrawnSeconds;  // when both mats had drawn a frame: the devices had started
  ASSERT_TRUE(waitFor([&] {
    if (auto* again = openDialog("measurementIdentificationDialog")) {
      if (auto* next = buttonWithText(again, "Continue")) next->click();
    }
    live = shown<LiveMeasurement>(content);
    if (!live || live->panels().size() != 2) return false;
    const auto drawn = [&](int least) {
      return std::all_of(live->panels().begin(), live->panels().end(), [&](auto* panel) { return panel->framesDrawn() > least; });
    };
    if (!firstDrawnSeconds && drawn(0)) firstDrawnSeconds = static_cast<double>(recording.elapsed()) / 1000;
    return drawn(5);
  })) << "both mats draw live";
  ASSERT_TRUE(firstDrawnSeconds.has_value());
  QElapsedTimer measuring;
  measuring.start();
  EXPECT_TRUE(showsText(live, "Patient: P-0042"));
  EXPECT_TRUE(showsText(live, "simulated_left_mat"));
  EXPECT_TRUE(showsText(live, "simulated_right_mat"));
  screenshot("06_measuring");
  ASSERT_TRUE(waitFor([&] { return measuring.elapsed() >= 5000; }, 30s));

  // (6) Stopped and saved from the done overview, which names the file.
  click(buttonWithText(content, "Stop"));
  const double recordedSeconds = static_cast<double>(recording.elapsed()) / 1000;
  ASSERT_TRUE(waitFor([&] {
    if (auto* question = openDialog(kNotMeasuringDialog)) {
      if (auto* confirm = question->findChild<QAbstractButton*>(kDialogConfirmButton)) confirm->click();
    }
    return showsText(content, "Measurement completed");
  }));
  // The recording ends once the devices have stopped, which on a busy machine is a while after the click.
  const double completedSeconds = static_cast<double>(recording.elapsed()) / 1000;
  EXPECT_TRUE(showsText(content, "Patient: P-0042"));
  if (auto* save = buttonWithText(content, "Save from stream")) click(save);
  QString savedName;
  ASSERT_TRUE(waitFor([&] {
    for (auto* label : content->findChildren<QLabel*>()) {
      if (label->isVisibleTo(content) && label->text().endsWith(".tesmar")) savedName = QFileInfo(label->text()).fileName();
    }
    return !savedName.isEmpty();
  }, 60s));
  screenshot("07_saved");

  // The saved file's frames times their period are the time measured, for each mat.
  fs::path savedFile;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.path().filename() == savedName.toStdString()) savedFile = entry.path();
  }
  ASSERT_FALSE(savedFile.empty()) << savedName.toStdString();
  const auto saved = testing::runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(savedFile));
  ASSERT_TRUE(saved.isSuccess()) << saved.toString();
  ASSERT_EQ(saved.value().sensorData().size(), 2u);
  // The devices start some time after the click (longer on a busy machine); from the first frame
  // drawn to the click on Stop, nothing is missing.
  for (const auto& [header, frames] : saved.value().sensorData()) {
    const double period = static_cast<double>(header.samplePeriod().count()) / 1e6;
    const double held = static_cast<double>(frames.size()) * period;
    EXPECT_LE(held, recordedSeconds + 2 * period + 0.3)
        << frames.size() << " frames of " << period * 1000 << " ms for " << recordedSeconds << " s measured";
    EXPECT_GE(held, recordedSeconds - *firstDrawnSeconds - 2 * period - 0.3)
        << frames.size() << " frames of " << period * 1000 << " ms for " << recordedSeconds
        << " s measured, the first frames drawn after " << *firstDrawnSeconds << " s";
  }

  // (7) Found in the archive under today's month and day.
  ASSERT_NO_FATAL_FAILURE(openTab(*page, "Archive & Analyse"));
  const QLocale english(QLocale::English);
  const QDate today = QDate::currentDate();
  QWidget* archive = page;
  QAbstractButton* month = nullptr;
  ASSERT_TRUE(waitFor([&] {
    return (month = buttonContaining(archive, english.toString(today, "MMMM yyyy"))) != nullptr;
  }, 120s));
  click(month);
  QAbstractButton* day = nullptr;
  ASSERT_TRUE(waitFor([&] { return (day = buttonContaining(archive, english.toString(today, "dd MMMM"))) != nullptr; }));
  click(day);
  QWidget* row = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (auto* tile : archive->findChildren<QFrame*>()) {
      // Indexed: the row shows the recording's date.
      // A new recording shows its date at once; indexed, it shows its duration too.
      if (tile->isVisibleTo(archive) && tile->objectName().startsWith("archive-day-file:") && showsText(tile, savedName) &&
          showsText(tile, today.toString(Qt::ISODate)) && showsDuration(tile)) {
        row = tile;
      }
    }
    return row != nullptr;
  }, 120s)) << savedName.toStdString();
  screenshot("08_archive_row");
  // The row's duration is the frames' own: from the first mat's first frame to the last one's
  // last, in whole milliseconds, rounded to the second as the row shows it, exactly.
  QStringList rowLines;
  for (auto* label : row->findChildren<QLabel*>()) rowLines << label->text().split('\n');
  std::int64_t firstMs = std::numeric_limits<std::int64_t>::max(), lastMs = std::numeric_limits<std::int64_t>::min();
  for (const auto& [header, frames] : saved.value().sensorData()) {
    firstMs = std::min(firstMs, frames.front().dateTime().millisecondsSinceEpoch());
    lastMs = std::max(lastMs, frames.back().dateTime().millisecondsSinceEpoch());
  }
  const auto framesSeconds = static_cast<int>(std::lround(static_cast<double>(lastMs - firstMs) / 1000.0));
  EXPECT_TRUE(rowLines.contains(QString::number(framesSeconds) + "s"))
      << "frames spanning " << lastMs - firstMs << " ms (" << recordedSeconds << " s measured, the recording ended after "
      << completedSeconds << " s); the row reads " << rowLines.join(" | ").toStdString();

  // (8) Opened: both mats' pictures in 2D.
  QTest::mouseClick(row, Qt::LeftButton);
  TesmarMeasurementPreview* preview = nullptr;
  TesmarChartWrapper* chart = nullptr;
  int pictures = 0;
  ASSERT_TRUE(waitFor([&] {
    preview = shown<TesmarMeasurementPreview>(page);
    chart = preview ? shown<TesmarChartWrapper>(preview) : nullptr;
    if (!chart) return false;
    auto* row = shown<TesmarSensorPainterRow>(chart);
    if (!row) return false;
    pictures = 0;
    for (auto* picture : row->findChildren<SensorPainterCache*>()) {
      if (picture->isVisibleTo(row) && !picture->rect().isEmpty()) ++pictures;
    }
    return pictures == 2;
  }, 120s)) << pictures << " mats' pictures shown";
  auto* flat = buttonWithText(chart, "2D");
  ASSERT_NE(flat, nullptr);
  EXPECT_TRUE(flat->isChecked());
  EXPECT_TRUE(showsText(preview, savedName));
  screenshot("09_opened_2d");

  // (9) The chart controls open; the time controls switched on; played.
  click(shownNamed<QAbstractButton>(preview, TesmarMeasurementPreview::kChartControlsItem));
  QAbstractButton* timeControls = nullptr;
  ASSERT_TRUE(waitFor([&] {
    return (timeControls = buttonWithText(&main, "Show time control buttons")) != nullptr && !timeControls->isChecked();
  }, 30s));
  screenshot("10_chart_controls");
  tick(timeControls);
  click(shownNamed<QAbstractButton>(&main, "toolbarDrawerClose"));
  QAbstractButton* play = nullptr;
  FrameSlider* slider = nullptr;
  ASSERT_TRUE(waitFor([&] {
    play = shownNamed<QAbstractButton>(chart, "Play");
    slider = shown<FrameSlider>(chart);
    return play && slider && slider->maximum() > 0 && !buttonWithText(&main, "Show time control buttons");
  }, 30s));
  const auto start = slider->value();
  click(play);
  EXPECT_TRUE(waitFor([&] { return slider->value() >= start + 10; }, 30s)) << "the slider follows the playback";
  screenshot("11_playing");
  click(shownNamed<QAbstractButton>(chart, "Stop"));

  // (10) German and back: the navigation speaks the chosen language.
  ASSERT_NO_FATAL_FAILURE(openTab(*page, "Settings"));
  click(shownNamed<QAbstractButton>(page, "changeLanguage"));
  click([&] {
    QAbstractButton* german = nullptr;
    pump([&] { return (german = shownNamed<QAbstractButton>(page, "language_de")) != nullptr; });
    return german;
  }());
  ASSERT_TRUE(waitFor([&] { return buttonWithText(page->navigation(), "Geräte verwalten") != nullptr; }));
  EXPECT_NE(buttonWithText(page->navigation(), "Einstellungen"), nullptr);
  screenshot("12_deutsch");
  click(shownNamed<QAbstractButton>(page, "changeLanguage"));
  click([&] {
    QAbstractButton* back = nullptr;
    pump([&] { return (back = shownNamed<QAbstractButton>(page, "language_en")) != nullptr; });
    return back;
  }());
  ASSERT_TRUE(waitFor([&] { return buttonWithText(page->navigation(), "Manage Devices") != nullptr; }));
  screenshot("13_english_again");

  // (11) The log tab shows the day's records.
  ASSERT_NO_FATAL_FAILURE(openTab(*page, "System logs"));
  click(buttonWithText(page, "Load app logs"));
  const QString todayIso = today.toString(Qt::ISODate);
  ASSERT_TRUE(waitFor([&] {
    auto* entries = shownNamed<QAbstractItemView>(page, "entries");
    if (!entries || !entries->model()) return false;
    for (int i = 0; i < entries->model()->rowCount(); ++i) {
      const QString text = entries->model()->index(i, 0).data().toString();
      if (text.contains(todayIso) && text.contains("Starting zelvo quantorium application")) return true;
    }
    return false;
  }, 60s)) << "today's start-up record";
  screenshot("14_logs");

  // (12) An address with nothing behind it: the settings page says so as soon as it is added.
  ASSERT_NO_FATAL_FAILURE(openTab(*page, "Settings"));
  {
    QWidget* byAddress = nullptr;
    ASSERT_TRUE(waitFor([&] { return (byAddress = shownNamed(page, "connectByStaticIp")) != nullptr; }));
    auto* searched = shownNamed<QAbstractButton>(byAddress, "activeSwitch");
    ASSERT_NE(searched, nullptr);
    EXPECT_EQ(wordsOf(searched->text()), "Search these addresses") << "the box beside Add has its label";
    click(shownNamed<QAbstractButton>(byAddress, "addButton"));
    AddStaticIpDialog* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] { return (dialog = dynamic_cast<AddStaticIpDialog*>(openDialog(kAddStaticIpDialogName))) != nullptr; }));
    QTest::keyClicks(dialog->addressField(), "127.0.0.1");
    dialog->portField()->selectAll();
    QTest::keyClicks(dialog->portField(), "9");
    click(dialog->addButton());
    ASSERT_TRUE(waitFor([&] { return showsText(byAddress, "No device answers at 127.0.0.1:9"); }, 30s));
    screenshotAtBothSizes(window(*page), "15a_nothing_at_the_address");
    QAbstractButton* remove = nullptr;
    for (auto* button : byAddress->findChildren<QAbstractButton*>("removeChip")) {
      if (button->isVisibleTo(byAddress) && button->accessibleName() == "127.0.0.1:9") remove = button;
    }
    ASSERT_NE(remove, nullptr);
    click(remove);
    // It asks before the address goes.
    QDialog* question = nullptr;
    ASSERT_TRUE(waitFor([&] { return (question = openDialog("removeAddressDialog")) != nullptr; }));
    click(question->findChild<QPushButton*>("removeButton"));
    // The address and what was said about it go together.
    ASSERT_TRUE(waitFor([&] { return !showsText(byAddress, "127.0.0.1:9"); }));
  }

  // (12b) The emulator added by its address on the settings page and connected.
  // The emulator's own card, outside the program's home.
  QTemporaryDir card;
  ASSERT_TRUE(card.isValid());
  // Its web side answers the program's probe on the standard HTTP port.
  CardServer server(card.path().toStdString());
  if (!server.unavailable.empty()) GTEST_SKIP() << server.unavailable;
  ASSERT_TRUE(server.ready) << "the HTTP side could not take port 80";
  testing::EmulatorProcess emulator({"--device-id", "EMU-ROAD", "--sd-card", card.path().toStdString()});
  ASSERT_TRUE(emulator.ready);
  ASSERT_NO_FATAL_FAILURE(connectByAddress(*page, emulator.tcpPort, "15_address_typed", "16_emulator_found"));
  EXPECT_NE(cardShowing(page, "connectedDeviceItem", "SIM-TESMAR-L"), nullptr);
  EXPECT_NE(cardShowing(page, "connectedDeviceItem", "SIM-TESMAR-R"), nullptr);
  screenshot("17_emulator_connected");

  application.shutDown();
  testing::drainEvents();
}

}  // namespace
}  // namespace quantorium
