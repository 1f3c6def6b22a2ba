// The whole road in the real program on an X display (runner/end_to_end_test.sh starts it under
// xvfb-run with a temporary HOME): start-up through the program's own start; a mat, either an
// emulator process added by its address on the static-IP tile or the simulated pair, connected on
// the devices tab; the identification typed and a measurement started on the measure tab, stopped
// after 5 s and saved; found and opened on the archive tab, played on the chart page; the file
// read back. Every step leaves an X screenshot in $QUANTORIUM_E2E_SHOTS. Driven as a user would,
// by object names; every wait is for a condition.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <map>
#include <set>
#include <source_location>

#include <flatbuffers/flatbuffers.h>

#include "application_start.h"
#include "core/file_storage_repository.h"
#include "schemas/flatbuffers/tesmar_measurement_chunk_generated.h"
#include "schemas/util.h"
#include "archive_browser/archive_open.h"
#include "archive_catalog/measurement_archive_page_cubit.h"
#include "chart_views/bottom_slider.h"
#include "chart_views/tesmar_chart_page.h"
#include "dde_bridge.h"
#include "emulator_process.h"
#include "end_to_end_support.h"
#include "road_helpers.h"
#include "shown_durations.h"
#include "device_config/device_information.h"
#include "hub/device_connection_bloc.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_device.h"
#include "hub/simulated_tesmar_repository.h"
#include "hub/static_devices_cubit.h"
#include "hub/ui/add_static_ip_dialog.h"
#include "hub/ui/specific_ip_list_tile.h"
#include "measuring/live/live_device_panel.h"
#include "measuring/live/live_measurement.h"
#include "measuring/live/measuring_page.h"
#include "measuring/live_recording_saving.h"
#include "measuring/recorded_frame_period.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "measuring/ui/measurement_controls.h"
#include "measuring/ui/measuring_status_views.h"
#include "pressure_views/sensor_painter_cache.h"
#include "pressure_views/tesmar_chart_toolbar_cubit.h"
#include "settings/measurement_identification_cubit.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "shell_interface/zelvo_app_bar.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_files/tesmar_file_io.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "velgar_window.h"
#include "test_tools.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using Tab = LeftNavigationMenuState;
namespace fs = std::filesystem;
using namespace testing::e2e;

enum class Source { emulator, simulation };

// How many distinct colours of `wanted` a widget shows.
int coloursShown(QWidget* widget, const std::set<QRgb>& wanted) {
  const QImage image = widget->grab().toImage();
  std::set<QRgb> seen;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QRgb pixel = image.pixel(x, y) | 0xFF000000u;
      if (wanted.contains(pixel)) seen.insert(pixel);
    }
  }
  return static_cast<int>(seen.size());
}

// Sixteen colour steps of 700 kPa: a ramp over the cells shows as bands of several colours, and
// a frame's pressure change as a change of colour.
TesmarColorPalette bandedPalette() {
  std::vector<TesmarColorPaletteLevel> levels;
  for (int i = 0; i < 16; ++i) {
    levels.push_back({1.0 + 700.0 * i, QColor::fromHsv(240 - i * 15, 255, 230).rgb()});
  }
  return TesmarColorPalette(std::move(levels));
}

std::set<QRgb> coloursOf(const TesmarColorPalette& palette) {
  std::set<QRgb> colours;
  for (const auto& level : palette.levels()) colours.insert(level.color | 0xFF000000u);
  return colours;
}


void writeFile(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Mat {
  std::string id;
  std::set<QRgb> colours;  // the palette the live and replayed pictures are drawn in
};

// (2, 3) The emulator added by address on the static-IP tile, found by a Wi-Fi scan and connected.
// The program places the tile on no page yet, so it is shown here on its own, over the root's list.
void connectEmulator(GlobalDependencyInjection& root, MainPage& page, Mat& mat, const fs::path& card,
                     const testing::EmulatorProcess& emulator) {
  auto statics = root.read<StaticDevicesCubit>();
  ConnectByStaticIp tile(*statics);
  tile.setWindowTitle("Connect by specific IP");
  tile.resize(560, 160);
  tile.move(1020, 820);
  tile.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile, 30'000));
  click(tile.tile()->addButton());
  AddStaticIpDialog* dialog = nullptr;
  ASSERT_TRUE(pump([&] { return (dialog = dynamic_cast<AddStaticIpDialog*>(openDialog(kAddStaticIpDialogName))) != nullptr; }));
  dialog->addressField()->clear();
  QTest::keyClicks(dialog->addressField(), "127.0.0.1");
  dialog->portField()->clear();
  QTest::keyClicks(dialog->portField(), QString::number(emulator.tcpPort));
  screenshot("2_static_ip_typed");
  click(dialog->addButton());
  ASSERT_TRUE(pump([&] { return statics->state().endpoints().size() == 1 && tile.tile()->chips().size() == 1; }));
  if (!tile.tile()->activeSwitch()->isChecked()) click(tile.tile()->activeSwitch());
  ASSERT_TRUE(pump([&] { return statics->state().isActive(); }));

  click(page.navigation()->entry(Tab::manageDevices));
  auto* scan = shown<BusyAppBarItem>(page.currentContent());
  ASSERT_NE(scan, nullptr);
  QAbstractButton* connect = nullptr;
  // Each press sweeps the listed address once; a sweep that ran before the list changed finds nothing.
  ASSERT_TRUE(pump([&] {
    if (!scan->isBusy() && scan->isEnabled()) QTest::mouseClick(scan, Qt::LeftButton);
    connect = shownNamed<QAbstractButton>(page.currentContent(), "connectButton");
    return connect != nullptr;
  }, 120s));
  screenshot("2_emulator_found");
  click(connect);
  auto devices = root.read<DeviceConnectionBloc>();
  ASSERT_TRUE(pump([&] { return devices->state().connectedDevices().size() == 1; }, 120s));
  EXPECT_EQ(devices->state().connectedDevices().front()->id(), mat.id);
  (void)card;
}

// (2, 3) Simulation on; each mat carries its configuration on its card; one connected.
void connectSimulated(GlobalDependencyInjection& root, MainPage& page, Mat& mat) {
  root.read<SimulatedDebugSettings>()->setSimulatedDevicesEnabled(true);
  auto mats = root.read<SimulatedTesmarRepository>()->devices();
  ASSERT_FALSE(mats.empty());
  const auto palette = bandedPalette();
  mat.colours = coloursOf(palette);
  for (const auto& simulated : mats) {
    const auto configuration =
        testing::calibratedGridConfiguration(simulated->id(), 8, 8).withCellGroupToColorPalette({{"0", palette}});
    ASSERT_TRUE(testing::runTask(simulated->uploadBytes(TesmarConfigurationFileMagician::configurationFileBytes(configuration),
                                                        "/sdcard/configuration/" + simulated->id() + ".tesmarconfig", {}))
                    .isSuccess());
  }
  click(page.navigation()->entry(Tab::manageDevices));
  QAbstractButton* connect = nullptr;
  ASSERT_TRUE(pump([&] { return (connect = shownNamed<QAbstractButton>(page.currentContent(), "connectButton")) != nullptr; }));
  screenshot("2_simulated_devices");
  click(connect);
  auto devices = root.read<DeviceConnectionBloc>();
  ASSERT_TRUE(pump([&] { return devices->state().connectedDevices().size() == 1; }));
  mat.id = devices->state().connectedDevices().front()->id();
}

void drive(Source source, int emulatorRateHz = 100) {
  // The emulator's card: its main configuration waits in the configuration folder.
  const fs::path card = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / "emulator_card";
  Mat mat;
  std::unique_ptr<CardServer> server;
  std::unique_ptr<testing::EmulatorProcess> emulator;
  if (source == Source::emulator) {
    mat.id = "EMU-E2E";
    // The emulator's cells read (frame + cell) % 4096 − 1000 counts, 1 kPa each: on 64 × 64 cells
    // a ramp that climbs along the scanning order and moves on with every frame.
    const auto configuration =
        testing::calibratedGridConfiguration(mat.id, 64, 64).withCellGroupToColorPalette({{"0", bandedPalette()}});
    mat.colours = coloursOf(bandedPalette());
    writeFile(card / "configuration" / "e2e.tesmarconfig", TesmarConfigurationFileMagician::configurationFileBytes(configuration));
    server = std::make_unique<CardServer>(card);
    // Without root, or beside a program that holds the port, the emulator's road cannot be laid out here.
    if (!server->unavailable.empty()) GTEST_SKIP() << server->unavailable;
    ASSERT_TRUE(server->ready) << "the HTTP side could not take port 80";
    emulator = std::make_unique<testing::EmulatorProcess>(
        std::vector<std::string>{"--device-id", mat.id, "--rows", "64", "--cols", "64", "--rate",
                                 std::to_string(emulatorRateHz), "--sampling-milli-hz",
                                 std::to_string(emulatorRateHz * 1000), "--sd-card", card.string()});
    ASSERT_TRUE(emulator->ready);
  }

  // (1) Start-up, through the program's own start in its own window, under the program's name
  // (the support folder follows it).
  QCoreApplication::setApplicationName("zelvo_quantorium");
  QCoreApplication::setOrganizationName("zelvo");
  QCoreApplication::setApplicationVersion("0.0.0");
  MethodChannelRegistry channels;
  DdeBridge bridge(channels);
  DdeServer ddeServer;
  VelgarWindow window;
  ASSERT_TRUE(window.create(bridge, &ddeServer, channels));
  RunningApplication application(channels);
  testing::runTask(application.start(&window, {}));
  ASSERT_FALSE(application.error().has_value()) << *application.error();
  auto* root = application.root();
  ASSERT_NE(root, nullptr);
  auto* page = dynamic_cast<MainPage*>(window.findChild<QWidget*>("mainPage"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30'000));
  screenshot("1_started");

  // (2, 3) The mat connected from the devices tab, shown on its card.
  if (source == Source::emulator) {
    connectEmulator(*root, *page, mat, card, *emulator);
  } else {
    connectSimulated(*root, *page, mat);
  }
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(pump([&] { return shownNamed(page->currentContent(), "connectedDeviceItem") != nullptr; }));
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
  // A live cell shows the mat's pattern: the emulator's ramp spans several colour bands.
  const int wantedColours = source == Source::emulator ? 3 : 1;
  EXPECT_TRUE(pump([&] { return coloursShown(panel, mat.colours) >= wantedColours; }, 10s))
      << coloursShown(panel, mat.colours) << " palette colours shown";
  screenshot("4_measuring");

  // (5) Stopped after 5 s and saved from the done overview.
  ASSERT_TRUE(pump([&] { return running.elapsed() >= 5000; }));
  const double ranSeconds = static_cast<double>(running.elapsed()) / 1000.0;
  click(content->findChild<QAbstractButton*>("stopMeasurement"));
  ASSERT_TRUE(pump([&] {
    if (auto* question = openDialog(kNotMeasuringDialog)) {
      if (auto* confirm = question->findChild<QAbstractButton*>(kDialogConfirmButton)) confirm->click();
    }
    return shown<MeasurementDoneOverview>(content) != nullptr;
  })) << measuring->state().toString();
  auto* overview = shown<MeasurementDoneOverview>(content);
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
  screenshot("6_archive");

  // (7) Opened and played. The user turned the chart page's time control buttons on in an
  // earlier session; the page restores that choice when it opens.
  {
    TesmarChartToolbarCubitHydrated toolbar(root->store());
    toolbar.setToolbarState(toolbar.state().withShowTimeControls(true));
    toolbar.close();
  }
  // A recording the program saved carries its totals: opening it writes nothing.
  const auto savedBytes = fs::file_size(saved);
  const auto savedTime = fs::last_write_time(saved);
  root->read<PendingArchiveOpenCubit>()->open(saved.string());
  TesmarChartWrapper* chart = nullptr;
  QAbstractButton* play = nullptr;
  FrameSlider* slider = nullptr;
  const bool opened = pump([&] {
    chart = shown<TesmarChartWrapper>(&window);
    play = chart ? shownNamed<QAbstractButton>(chart, "Play") : nullptr;
    slider = chart ? shown<FrameSlider>(chart) : nullptr;
    return play && slider && slider->maximum() > 0;
  }, 120s);
  if (!opened) screenshot("7_not_opened");
  ASSERT_TRUE(opened) << "chart " << chart << ", play " << play << ", slider " << slider;
  click(play);
  // The picture of the frame shown; the row makes its pictures anew as it likes, so none is kept.
  const auto pictureNow = [&]() -> std::optional<QImage> {
    settle();
    auto* picture = shown<SensorPainterCache>(chart);
    if (!picture || picture->paintCount() == 0) return std::nullopt;
    return picture->grab().toImage();
  };
  // Playing: the slider follows the playback and the picture shows the frames as they come.
  const auto pictureAt = [&](std::int64_t frame) {
    std::optional<QImage> image;
    EXPECT_TRUE(pump([&] { return slider->value() >= frame && (image = pictureNow()).has_value(); }, 60s))
        << "frame " << slider->value();
    return image.value_or(QImage());
  };
  const QImage early = pictureAt(5);
  const QImage later = pictureAt(slider->value() + 10);
  EXPECT_NE(later, early);
  click(shownNamed<QAbstractButton>(chart, "Stop"));
  screenshot("7_chart_played");
  // The slider moved by hand: a press at the middle of its track seeks there.
  const auto target = slider->maximum() / 2;
  ASSERT_TRUE(pump([&] { return !slider->rect().isEmpty(); }));
  settle();
  const QImage before = pictureAt(0);
  const QPoint middle(static_cast<int>(slider->xOf(target)), slider->height() / 2);
  QTest::mousePress(slider, Qt::LeftButton, {}, middle);
  QTest::mouseRelease(slider, Qt::LeftButton, {}, middle);
  // Within what one pixel of the track spans.
  const auto pixel = slider->maximum() / std::max(1, slider->width() - FrameSlider::kThumbWidth) + 1;
  ASSERT_TRUE(pump([&] { return std::abs(slider->value() - target) <= pixel; }, 30s)) << slider->value() << " for " << target;
  // The picture follows the seek (the simulated pair streams every third frame it captures, and
  // its recording numbers them by their place as the page finds them).
  EXPECT_TRUE(pump([&] {
    const auto now = pictureNow();
    return now && *now != before;
  }, 30s));
  screenshot("7_chart_moved");

  // (8) The file read back holds rate x duration frames; the opening left it as it was saved.
  testing::runTask(testing::rewritesOfFileEnded(root->measurementFileTurns(), saved));
  EXPECT_EQ(fs::file_size(saved), savedBytes);
  EXPECT_EQ(fs::last_write_time(saved), savedTime);
  auto reader = TesmarIoMagician::createNoCache();
  const auto measurement = testing::runTask(reader->readMeasurementFromFile(saved));
  ASSERT_TRUE(measurement.isSuccess()) << measurement.toString();
  ASSERT_EQ(measurement.value().sensorData().size(), 1u);
  for (const auto& [header, frames] : measurement.value().sensorData()) {
    ASSERT_GT(frames.size(), 2u);
    const double seconds =
        (frames.back().dateTime().microsecondsSinceEpoch() - frames.front().dateTime().microsecondsSinceEpoch()) / 1e6;
    const double rate = 1e6 / static_cast<double>(header.samplePeriod().count());
    // At least the 5 s the test let it run, less what the devices take to start.
    EXPECT_GE(seconds, 4.5);
    std::map<std::int64_t, int> intervals;
    for (std::size_t i = 1; i < frames.size(); ++i) {
      const auto us = frames[i].dateTime().microsecondsSinceEpoch() - frames[i - 1].dateTime().microsecondsSinceEpoch();
      ASSERT_GE(us, 0) << "frame " << i << " is earlier than the one before";
      ++intervals[us / 1000];
    }
    std::string spread;
    for (const auto& [ms, count] : intervals) spread += " " + std::to_string(ms) + "ms:" + std::to_string(count);
    if (source == Source::emulator) {
      // The emulator stamps every frame at its due time and reports the rate it streams at: the
      // header holds its period exactly, and on loopback every frame from the first to the last
      // is there (half a frame for the span's rounding).
      EXPECT_EQ(header.samplePeriod().count(), 1'000'000 / emulatorRateHz) << spread;
      EXPECT_NEAR(static_cast<double>(frames.size()), rate * seconds + 1, 0.5)
          << "rate " << rate << " Hz over " << seconds << " s; intervals" << spread;
    } else {
      // The simulated pair records at 100 Hz and streams every third frame, the step nearest its
      // 30 Hz streaming rate, from a timer in the program's own event loop: a late tick bunches
      // frames and a long stall leaves some out, so its count is held to 5 %. Its period is the
      // frames' within the share the recording leaves a reported rate as it is.
      const double nominal = 100.0 / 3;
      EXPECT_NEAR(rate, nominal, RecordedFramePeriod::kTolerance * nominal) << spread;
      EXPECT_NEAR(static_cast<double>(frames.size()), rate * seconds + 1, 0.05 * rate * seconds)
          << "rate " << rate << " Hz over " << seconds << " s; intervals" << spread;
      continue;
    }
    // Its length where the user reads it: the replay and the ASCII export show the frames x
    // period to the microsecond, so they are held to the frames' own time, a frame either way.
    const double period = 1.0 / rate;
    const double held = seconds + period;
    ShownDurations shown;
    ASSERT_NO_FATAL_FAILURE(readShownDurations(*root, *page, saved, shown));
    screenshotAtBothSizes(&window, "8_replay_length");
    EXPECT_NEAR(shown.replaySeconds, held, period) << "the replay reads " << shown.replayText;
    EXPECT_NEAR(shown.asciiSeconds, held, period) << "the ASCII export: " << shown.asciiLine;
    // The archive row shows whole seconds of the span from the first frame to the last, a frame
    // less than the replay's frames x period: the replay's length rounded as the row rounds it,
    // so half a second and a frame either way, whenever the save ended.
    EXPECT_NEAR(shown.archiveSeconds, shown.replaySeconds, 0.5 + period)
        << "the archive row beside the replay's " << shown.replayText;
    // Against the test's own stopwatch, which runs from the moment it sees the measurement
    // published (the frames began at the start's answer, before) to the moment before the click
    // on Stop (they end at the stop's answer, after): nothing of that time is missing, a frame
    // for the last one's period. Above it, the first frame's wait and the stop's round trip,
    // which a busy machine stretches; no user reads this stopwatch.
    EXPECT_GE(held, ranSeconds - period) << "the frames' own time against the time measured";
    EXPECT_LE(held, ranSeconds + 0.6) << "the frames' own time against the time measured";
  }

  application.shutDown();
  testing::drainEvents();
}

// ---- the program killed while it records and while it saves ---------------------------------

// The frames in each whole chunk (one its separator ends) of a section file as it lies on disk.
std::int64_t framesInWholeChunks(const fs::path& section) {
  std::ifstream in(section, std::ios::binary);
  const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  std::int64_t frames = 0;
  std::size_t from = 16;  // behind the section header and its header-part offset
  for (auto end = zelvo_buffers::findBufferSeparator(bytes, from); end; end = zelvo_buffers::findBufferSeparator(bytes, from)) {
    flatbuffers::Verifier verifier(bytes.data() + from, *end - from);
    if (!zelvo_buffers::raw::VerifyTesmarMeasurementChunkBuffer(verifier)) break;
    frames += zelvo_buffers::raw::GetTesmarMeasurementChunk(bytes.data() + from)->frames()->size();
    from = *end + zelvo_buffers::kZelvoBufferSeparatorLength;
  }
  return frames;
}

// The section files of a running recording in the temporary folder.
std::vector<fs::path> sectionsIn(const fs::path& temp) {
  std::vector<fs::path> sections;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(temp, ec)) {
    const auto name = entry.path().filename().string();
    if (name.find("_unsynced.tesmar_") != std::string::npos && name.size() > 37 && name[name.size() - 37] == '_' &&
        name.find("_header") == std::string::npos && name.find("_notes") == std::string::npos) {
      sections.push_back(entry.path());
    }
  }
  std::sort(sections.begin(), sections.end());
  return sections;
}

// The recordings the archive lists, apart from the sample data.
std::vector<fs::path> archivedRecordings(GlobalDependencyInjection& root) {
  std::vector<fs::path> files;
  for (const auto& file : root.read<TesmarmeasurementArchiveCubit>()->state().tesmarFiles) {
    if (fs::path(file.file()).parent_path().filename() != "sample data") files.push_back(file.file());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// One run of the program in this process, for the phases the parent starts as child processes.
struct ProgramRun {
  MethodChannelRegistry channels;
  DdeBridge bridge{channels};
  DdeServer ddeServer;
  VelgarWindow window;
  RunningApplication application{channels};
  GlobalDependencyInjection* root = nullptr;
  MainPage* page = nullptr;

  void start() {
    QCoreApplication::setApplicationName("zelvo_quantorium");
    QCoreApplication::setOrganizationName("zelvo");
    QCoreApplication::setApplicationVersion("0.0.0");
    ASSERT_TRUE(window.create(bridge, &ddeServer, channels));
    testing::runTask(application.start(&window, {}));
    ASSERT_FALSE(application.error().has_value()) << *application.error();
    root = application.root();
    ASSERT_NE(root, nullptr);
    page = dynamic_cast<MainPage*>(window.findChild<QWidget*>("mainPage"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30'000));
    std::cout << "TEMP=" << root->read<FileStorageRepository>()->tempDirPath().string() << std::endl;
  }
  // Stops the running measurement and waits for the done overview.
  MeasurementDoneOverview* stop() {
    click(page->navigation()->entry(Tab::measure));
    QAbstractButton* stopButton = nullptr;
    EXPECT_TRUE(pump([&] { return (stopButton = shownNamed<QAbstractButton>(page->currentContent(), "stopMeasurement")) != nullptr; }));
    click(stopButton);
    MeasurementDoneOverview* overview = nullptr;
    EXPECT_TRUE(pump([&] {
      if (auto* question = openDialog(kNotMeasuringDialog)) {
        if (auto* confirm = question->findChild<QAbstractButton*>(kDialogConfirmButton)) confirm->click();
      }
      return (overview = shown<MeasurementDoneOverview>(page->currentContent())) != nullptr;
    }));
    return overview;
  }
};

// Both simulated mats connected, configured from their cards and measured.
void measureBothMats(ProgramRun& run, const std::string& identification) {
  run.root->read<SimulatedDebugSettings>()->setSimulatedDevicesEnabled(true);
  const auto mats = run.root->read<SimulatedTesmarRepository>()->devices();
  ASSERT_GE(mats.size(), 2u);
  for (const auto& simulated : mats) {
    const auto configuration = testing::calibratedGridConfiguration(simulated->id(), 8, 8);
    ASSERT_TRUE(testing::runTask(simulated->uploadBytes(TesmarConfigurationFileMagician::configurationFileBytes(configuration),
                                                        "/sdcard/configuration/" + simulated->id() + ".tesmarconfig", {}))
                    .isSuccess());
  }
  click(run.page->navigation()->entry(Tab::manageDevices));
  ASSERT_NO_FATAL_FAILURE(connectMatsUntilConfigured([&] { return run.page->currentContent(); }, *run.root, 2));
  auto devices = run.root->read<DeviceConnectionBloc>();
  auto measuring = run.root->read<TesmarMeasuringBloc>();
  run.root->read<MeasurementIdentificationCubit>()->toggleSlot(0, true);
  click(run.page->navigation()->entry(Tab::measure));
  QDialog* dialog = nullptr;
  ASSERT_TRUE(pump([&] { return (dialog = openDialog("measurementIdentificationDialog")) != nullptr; }));
  QTest::keyClicks(dialog->findChild<QLineEdit*>("valueField0"), QString::fromStdString(identification));
  click(dialog->findChild<QAbstractButton*>("continue"));
  ASSERT_TRUE(pump([&] { return measuring->state().measurementIdentification().has_value(); }));
  QAbstractButton* start = nullptr;
  ASSERT_TRUE(pump([&] { return (start = shownNamed<QAbstractButton>(run.page->currentContent(), "startMeasurement")) != nullptr; }));
  click(start);
  ASSERT_TRUE(pump([&] {
    if (auto* again = openDialog("measurementIdentificationDialog")) {
      if (auto* next = again->findChild<QAbstractButton*>("continue")) next->click();
    }
    return measuring->state().isRunning();
  }, 60s)) << measuring->state().toString() << "; windows:" << [] {
    std::string names;
    for (auto* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) names += " " + w->objectName().toStdString() + "(" + w->metaObject()->className() + ")";
    }
    return names;
  }();
}

// Phase "record": both simulated mats measured until the parent kills the program.
void recordUntilKilled() {
  ProgramRun run;
  run.start();
  if (::testing::Test::HasFatalFailure()) return;
  measureBothMats(run, "KILLED-1");
  if (::testing::Test::HasFatalFailure()) return;
  std::cout << "RECORDING" << std::endl;
  // Until the SIGKILL.
  pump([] { return false; }, 900s);
  ADD_FAILURE() << "not killed";
}

// Phase "restart": the recording cut off is in the archive; a new measurement is stopped and the
// program ends by SIGKILL right after Save is pressed.
void restartAndKillWhileSaving() {
  ProgramRun run;
  run.start();
  if (::testing::Test::HasFatalFailure()) return;
  std::vector<fs::path> recovered;
  ASSERT_TRUE(pump([&] { return !(recovered = archivedRecordings(*run.root)).empty(); }, 180s));
  for (const auto& file : recovered) std::cout << "ARCHIVED=" << file.string() << std::endl;
  // A new measurement, stopped after a few seconds and saved.
  measureBothMats(run, "KILLED-2");
  if (::testing::Test::HasFatalFailure()) return;
  testing::pumpFor(3s);
  auto* overview = run.stop();
  ASSERT_NE(overview, nullptr);
  auto* save = overview->saveButton();
  ASSERT_NE(save, nullptr);
  click(save);
  ::kill(::getpid(), SIGKILL);
}

// Phase "final": what the archive lists after both kills.
void listArchive() {
  ProgramRun run;
  run.start();
  if (::testing::Test::HasFatalFailure()) return;
  std::vector<fs::path> files;
  // The recording cut off and the one whose save was cut off; then nothing more arrives.
  ASSERT_TRUE(pump([&] { return (files = archivedRecordings(*run.root)).size() >= 2; }, 180s));
  testing::pumpFor(3s);
  for (const auto& file : archivedRecordings(*run.root)) std::cout << "ARCHIVED=" << file.string() << std::endl;
  run.application.shutDown();
  testing::drainEvents();
}

struct Child {
  QProcess process;
  std::string output;
  fs::path temp;

  explicit Child(const std::string& phase) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUANTORIUM_E2E_PHASE", QString::fromStdString(phase));
    environment.remove("QUANTORIUM_E2E_SHOTS");
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(),
                  {"--gtest_filter=EndToEndTest.TwoSimulatedMatsKilledWhileRecordingAndWhileSavingLoseNothing"});
  }
  // Reads the child's output until a line starts with the text, or it ends.
  std::optional<std::string> lineStarting(const std::string& text, std::chrono::seconds limit) {
    std::optional<std::string> found;
    pump([&] {
      output += process.readAllStandardOutput().toStdString();
      std::istringstream lines(output);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("TEMP=", 0) == 0) temp = line.substr(5);
        if (line.rfind(text, 0) == 0) found = line.substr(text.size());
      }
      return found.has_value() || process.state() == QProcess::NotRunning;
    }, limit);
    return found;
  }
  std::vector<fs::path> archived() {
    std::vector<fs::path> files;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("ARCHIVED=", 0) == 0) files.push_back(line.substr(9));
    }
    return files;
  }
  bool waitForEnd(std::chrono::seconds limit) {
    const bool ended = pump([&] { return process.state() == QProcess::NotRunning; }, limit);
    output += process.readAllStandardOutput().toStdString();
    return ended;
  }
};

// The real program SIGKILLed 10 s into a recording of two simulated mats, and again while it saves:
// after each restart nothing recorded before the last chunk is lost (the last few seconds at most),
// and the archive lists what was saved.
TEST(EndToEndTest, TwoSimulatedMatsKilledWhileRecordingAndWhileSavingLoseNothing) {
  if (const char* phase = std::getenv("QUANTORIUM_E2E_PHASE")) {
    const std::string name = phase;
    if (name == "record") recordUntilKilled();
    if (name == "restart") restartAndKillWhileSaving();
    if (name == "final") listArchive();
    return;
  }

  // (1) Recording, killed 10 s after it started, once every mat's section holds a whole chunk.
  std::vector<std::int64_t> wholeFrames;
  double killedAfterSeconds = 0;
  {
    Child recording("record");
    ASSERT_TRUE(recording.lineStarting("RECORDING", 300s)) << recording.output;
    QElapsedTimer recordingFor;
    recordingFor.start();
    ASSERT_FALSE(recording.temp.empty());
    ASSERT_TRUE(pump([&] {
      const auto sections = sectionsIn(recording.temp);
      return recordingFor.elapsed() >= 10'000 && sections.size() == 2 && framesInWholeChunks(sections[0]) > 0 &&
             framesInWholeChunks(sections[1]) > 0;
    }, 400s)) << "no whole chunk in " << recording.temp;
    killedAfterSeconds = static_cast<double>(recordingFor.elapsed()) / 1000.0;
    ::kill(static_cast<pid_t>(recording.process.processId()), SIGKILL);
    // How long the first whole chunks took is the machine's load, not the program's: what is lost
    // is measured below against the moment of the kill, on the recording's own frame times.
    std::cout << "killed after " << killedAfterSeconds << " s" << std::endl;
    ASSERT_TRUE(recording.waitForEnd(30s));
    for (const auto& section : sectionsIn(recording.temp)) wholeFrames.push_back(framesInWholeChunks(section));
  }
  ASSERT_EQ(wholeFrames.size(), 2u);

  // (2) Restarted: the archive lists the recording cut off, with every frame of its whole chunks.
  fs::path recovered;
  {
    Child restart("restart");
    ASSERT_TRUE(restart.waitForEnd(600s)) << restart.output;
    ASSERT_EQ(restart.archived().size(), 1u) << restart.output;
    recovered = restart.archived()[0];
  }
  auto reader = TesmarIoMagician::createNoCache();
  const auto measurement = testing::runTask(reader->readMeasurementFromFile(recovered));
  ASSERT_TRUE(measurement.isSuccess()) << measurement.toString();
  ASSERT_EQ(measurement.value().sensorData().size(), 2u);
  std::vector<std::int64_t> recoveredFrames;
  for (const auto& [header, frames] : measurement.value().sensorData()) {
    recoveredFrames.push_back(static_cast<std::int64_t>(frames.size()));
    for (std::size_t n = 0; n < frames.size(); ++n) ASSERT_EQ(frames[n].frameNumber(), static_cast<std::int64_t>(n));
    // Only the last few seconds before the kill are gone: at most the chunk being filled.
    ASSERT_GT(frames.size(), 1u);
    const double recoveredSeconds =
        static_cast<double>(frames.back().dateTime().microsecondsSinceEpoch() - frames.front().dateTime().microsecondsSinceEpoch()) / 1e6;
    EXPECT_GE(recoveredSeconds, killedAfterSeconds - 5.0) << "of a recording killed after " << killedAfterSeconds << " s";
  }
  EXPECT_EQ(recoveredFrames, wholeFrames);

  // (3) After the kill during the save: both recordings are listed, each once.
  Child final("final");
  ASSERT_TRUE(final.waitForEnd(600s)) << final.output;
  EXPECT_EQ(final.process.exitCode(), 0) << final.output;
  const auto listed = final.archived();
  ASSERT_EQ(listed.size(), 2u) << final.output;
  EXPECT_NE(std::find(listed.begin(), listed.end(), recovered), listed.end());
  for (const auto& file : listed) {
    const auto read = testing::runTask(reader->readMeasurementFromFile(file));
    ASSERT_TRUE(read.isSuccess()) << file << ": " << read.toString();
    EXPECT_EQ(read.value().sensorData().size(), 2u) << file;
  }
}

TEST(EndToEndTest, AnEmulatedMatAddedByAddressFromStartUpToPlayback) { drive(Source::emulator); }

TEST(EndToEndTest, ASimulatedMatFromStartUpToPlayback) { drive(Source::simulation); }

// At 1000 Hz a recording of 5 s reads 5 s in the archive, the replay and the ASCII export.
TEST(EndToEndTest, AnEmulatedMatAt1000HzReadsTheSecondsItRecorded) { drive(Source::emulator, 1000); }

}  // namespace
}  // namespace quantorium
