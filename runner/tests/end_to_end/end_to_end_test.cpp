// The whole road in the real program on an X display (runner/end_to_end_test.sh starts it under
// xvfb-run with a temporary HOME): start-up through the program's own start, simulation switched
// on, a simulated mat connected on the devices tab, the identification typed and a measurement
// started on the measure tab, stopped after 5 s and saved, found and opened on the archive tab,
// played on the chart page, and the file read back. Every step leaves an X screenshot in
// $QUANTORIUM_E2E_SHOTS. Driven as a user would, by object names; every wait is for a condition.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <filesystem>
#include <set>
#include <source_location>

#include "application_start.h"
#include "archive_browser/archive_open.h"
#include "archive_catalog/measurement_archive_page_cubit.h"
#include "chart_views/bottom_slider.h"
#include "chart_views/tesmar_chart_page.h"
#include "dde_bridge.h"
#include "hub/device_connection_bloc.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_device.h"
#include "hub/simulated_tesmar_repository.h"
#include "measuring/live/live_device_panel.h"
#include "measuring/live/live_measurement.h"
#include "measuring/live/measuring_page.h"
#include "measuring/live_recording_saving.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "measuring/ui/measurement_controls.h"
#include "measuring/ui/measuring_status_views.h"
#include "settings/measurement_identification_cubit.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_files/tesmar_file_io.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "velgar_window.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using Tab = LeftNavigationMenuState;
namespace fs = std::filesystem;

template <class W>
W* shown(QWidget* root) {
  if (!root) return nullptr;
  for (auto* w : root->findChildren<QWidget*>()) {
    if (auto* match = dynamic_cast<W*>(w); match && w->isVisibleTo(root)) return match;
  }
  return nullptr;
}

bool pump(const std::function<bool()>& done, std::chrono::seconds limit = 90s) {
  return testing::pumpUntil(done, limit);
}

// The whole X display, as the user sees it.
void screenshot(const std::string& step) {
  const char* folder = std::getenv("QUANTORIUM_E2E_SHOTS");
  if (!folder) return;
  fs::create_directories(folder);
  QProcess shot;
  shot.start("sh", {"-c", QString("xwd -root -silent | convert xwd:- 'png:%1/%2.png'").arg(folder, QString::fromStdString(step))});
  shot.waitForFinished(60'000);
}

void click(QAbstractButton* button, std::source_location where = std::source_location::current()) {
  ASSERT_NE(button, nullptr) << "at line " << where.line();
  ASSERT_TRUE(pump([&] { return button->isVisible() && button->isEnabled() && !button->rect().isEmpty(); }))
      << button->objectName().toStdString();
  QTest::mouseClick(button, Qt::LeftButton);
}

QDialog* openDialog(const char* name) {
  for (auto* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == name) return d;
  }
  return nullptr;
}

// How many distinct colours a widget shows: a drawn pressure pattern has many.
int colourCount(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  }
  return static_cast<int>(colours.size());
}

TEST(EndToEndTest, FromStartUpToASavedMeasurementPlayedOnTheChartPage) {
  // (1) Start-up, through the program's own start in its own window, under the program's name
  // (the support folder follows it).
  QCoreApplication::setApplicationName("zelvo_quantorium");
  QCoreApplication::setOrganizationName("zelvo");
  QCoreApplication::setApplicationVersion("0.0.0");
  DdeBridge bridge;
  DdeServer server;
  VelgarWindow window;
  ASSERT_TRUE(window.create(bridge, &server, MethodChannelRegistry::instance()));
  RunningApplication application;
  testing::runTask(application.start(&window, {}));
  ASSERT_FALSE(application.error().has_value()) << *application.error();
  auto* root = application.root();
  ASSERT_NE(root, nullptr);
  auto* page = dynamic_cast<MainPage*>(window.findChild<QWidget*>("mainPage"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30'000));
  screenshot("1_started");

  // (2) Simulation on; each mat carries its configuration on its card.
  root->read<SimulatedDebugSettings>()->setSimulatedDevicesEnabled(true);
  auto mats = root->read<SimulatedTesmarRepository>()->devices();
  ASSERT_FALSE(mats.empty());
  for (const auto& mat : mats) {
    const auto configuration = testing::calibratedGridConfiguration(mat->id(), 8, 8).withCellGroupToColorPalette(
        {{"0", TesmarColorPalette({{1, 0xFF1E88E5}, {20, 0xFFE53935}})}});
    ASSERT_TRUE(testing::runTask(mat->uploadBytes(TesmarConfigurationFileMagician::configurationFileBytes(configuration),
                                                  "/sdcard/configuration/" + mat->id() + ".tesmarconfig", {}))
                    .isSuccess());
  }

  // (3) Connected from the devices tab.
  click(page->navigation()->entry(Tab::manageDevices));
  QAbstractButton* connect = nullptr;
  ASSERT_TRUE(pump([&] {
    connect = page->currentContent()->findChild<QAbstractButton*>("connectButton");
    return connect && connect->isVisible();
  }));
  screenshot("2_simulated_devices");
  click(connect);
  auto devices = root->read<DeviceConnectionBloc>();
  ASSERT_TRUE(pump([&] { return devices->state().connectedDevices().size() == 1; }));
  screenshot("3_connected");

  // (4) The identification typed when the measure tab shows, then a live measurement.
  root->read<MeasurementIdentificationCubit>()->toggleSlot(0, true);
  click(page->navigation()->entry(Tab::measure));
  QDialog* identification = nullptr;
  ASSERT_TRUE(pump([&] { return (identification = openDialog("measurementIdentificationDialog")) != nullptr; }));
  auto* field = identification->findChild<QLineEdit*>("valueField0");
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, "E2E-0042");
  click(identification->findChild<QAbstractButton*>("continue"));
  auto measuring = root->read<TesmarMeasuringBloc>();
  ASSERT_TRUE(pump([&] { return measuring->state().measurementIdentification().has_value(); }));
  QWidget* content = page->currentContent();
  click(content->findChild<QAbstractButton*>("startMeasurement"));
  // The start may ask for the identification once more: it is kept as typed.
  ASSERT_TRUE(pump([&] {
    if (auto* again = openDialog("measurementIdentificationDialog")) {
      if (auto* next = again->findChild<QAbstractButton*>("continue")) next->click();
    }
    return measuring->state().isRunning();
  })) << measuring->state().toString();
  QElapsedTimer running;
  running.start();
  LiveDevicePanel* panel = nullptr;
  ASSERT_TRUE(pump([&] {
    auto* live = shown<LiveMeasurement>(content);
    panel = live && !live->panels().empty() ? live->panels()[0] : nullptr;
    return panel && panel->framesDrawn() > 5;
  }));
  // A live cell shows the mat's pattern: more than the background.
  EXPECT_GT(colourCount(panel), 4);
  screenshot("4_measuring");

  // (5) Stopped after 5 s and saved from the done overview.
  ASSERT_TRUE(pump([&] { return running.elapsed() >= 5000; }));
  click(content->findChild<QAbstractButton*>("stopMeasurement"));
  ASSERT_TRUE(pump([&] {
    if (auto* question = openDialog(kNotMeasuringDialog)) {
      if (auto* confirm = question->findChild<QAbstractButton*>(kDialogConfirmButton)) confirm->click();
    }
    return shown<MeasurementDoneOverview>(content) != nullptr;
  })) << measuring->state().toString();
  auto* overview = shown<MeasurementDoneOverview>(content);
  auto serializer = root->read<TesmarLiveMeasurementSerializer>();
  // A streamed recording is saved as it ends; otherwise the overview offers Save.
  if (auto* save = overview->saveButton(); save && save->isVisible()) click(save);
  screenshot("5_saved");

  // (6) Found on the archive tab once indexed.
  auto archive = root->read<TesmarmeasurementArchiveCubit>();
  fs::path saved;
  ASSERT_TRUE(pump([&] {
    // The new recording, not the sample data seeded at start.
    for (const auto& file : archive->state().tesmarFiles) {
      if (fs::path(file.file()).parent_path().filename() != "sample data") saved = file.file();
    }
    return !saved.empty();
  }, 180s));
  click(page->navigation()->entry(Tab::archive));
  ASSERT_TRUE(pump([&] { return root->read<LeftNavigationMenuCubit>()->state() == Tab::archive; }));
  testing::drainEvents();
  screenshot("6_archive");

  // (7) Opened: the chart page shows it, the slider moves and the drawn frame changes.
  root->read<PendingArchiveOpenCubit>()->open(saved.string());
  // The preview is pushed on the archive tab's navigator, above the tab's first page.
  TesmarChartWrapper* chart = nullptr;
  ASSERT_TRUE(pump([&] { return (chart = shown<TesmarChartWrapper>(&window)) != nullptr; }, 120s));
  FrameSlider* slider = nullptr;
  ASSERT_TRUE(pump([&] {
    slider = dynamic_cast<FrameSlider*>(chart->findChild<QWidget*>("frameSlider"));
    return slider && slider->isVisible() && slider->maximum() > 0;
  }, 120s));
  const QImage before = chart->grab().toImage();
  const auto startFrame = slider->value();
  // The slider moved as a user moves it: a press at the middle of its track.
  const QPoint middle(static_cast<int>(slider->xOf(slider->maximum() / 2)), slider->height() / 2);
  QTest::mousePress(slider, Qt::LeftButton, {}, middle);
  QTest::mouseRelease(slider, Qt::LeftButton, {}, middle);
  ASSERT_TRUE(pump([&] { return slider->value() != startFrame; }, 120s));
  testing::drainEvents();
  EXPECT_NE(chart->grab().toImage(), before);
  screenshot("7_chart_played");

  // (8) The file read back holds rate x duration frames.
  auto reader = TesmarIoMagician::createNoCache();
  const auto measurement = testing::runTask(reader->readMeasurementFromFile(saved));
  ASSERT_TRUE(measurement.isSuccess()) << measurement.toString();
  ASSERT_EQ(measurement.value().sensorData().size(), 1u);
  for (const auto& [header, frames] : measurement.value().sensorData()) {
    ASSERT_GT(frames.size(), 2u);
    const double seconds =
        (frames.back().dateTime().microsecondsSinceEpoch() - frames.front().dateTime().microsecondsSinceEpoch()) / 1e6;
    const double rate = 1e6 / static_cast<double>(header.samplePeriod().count());
    EXPECT_GE(seconds, 4.5);
    EXPECT_NEAR(static_cast<double>(frames.size()), rate * seconds + 1, 0.01 * rate * seconds);
  }

  application.shutDown();
  testing::drainEvents();
}

}  // namespace
}  // namespace quantorium
