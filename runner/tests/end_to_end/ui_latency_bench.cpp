// How the UI thread answers while a person measures, records, saves and replays: the real program
// in this process on a virtual X display, the emulator at 1000 Hz added by its address and the
// simulated pair, live maps and charts on screen, a recording running, then saved, opened in the
// chart page and played. The UI probe records the thread's lateness and every stall with its
// handler. Not run by the tests (no CTest entry): scripts/ui_bench runs it.
//   QUANTORIUM_UI_BENCH_SECONDS  length of the recording (default 300)
//   QUANTORIUM_UI_BENCH_REPORT   where the JSON report goes (default: standard output)

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "application_start.h"
#include "archive_browser/archive_open.h"
#include "archive_catalog/measurement_archive_page_cubit.h"
#include "chart_views/bottom_slider.h"
#include "chart_views/tesmar_chart_page.h"
#include "core/atomic_file.h"
#include "dde_bridge.h"
#include "device_config/device_information.h"
#include "emulator_process.h"
#include "end_to_end_support.h"
#include "foundation/ui_stall_probe.h"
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
#include "measuring/tesmar_measuring_bloc.h"
#include "measuring/ui/measurement_controls.h"
#include "measuring/ui/measuring_status_views.h"
#include "pressure_views/tesmar_chart_toolbar_cubit.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "shell_interface/zelvo_app_bar.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "velgar_window.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using namespace testing::e2e;
using Tab = LeftNavigationMenuState;
namespace fs = std::filesystem;

// Resident memory: the whole, and the anonymous part apart from the mapped files' pages (a
// recording builds its chunks in mapped section files, whose pages the kernel may drop); and what
// the program's allocations hold, which tells growing buffers from memory the allocator keeps.
struct Resident {
  double totalMiB = 0;
  double anonymousMiB = 0;
  double allocatedMiB = 0;
};

// Linux gives these figures in kB, so dividing by 1024 yields MiB: 204800 kB becomes 200. A label
// that is not found leaves its field at zero.
Resident resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  Resident out;
  while (std::getline(status, line)) {
    // Finding the label at position 0 is a prefix test. The six characters of "VmRSS:" are cut
    // off, then stod skips the blanks before the number and stops at the unit after it.
    if (line.rfind("VmRSS:", 0) == 0) out.totalMiB = std::stod(line.substr(6)) / 1024.0;
    if (line.rfind("RssAnon:", 0) == 0) out.anonymousMiB = std::stod(line.substr(8)) / 1024.0;
  }
  const struct mallinfo2 heap = ::mallinfo2();
  // glibc counts blocks it maps directly (hblkhd) apart from those in use inside its arenas
  // (uordblks). Without the first, large buffers would be missing from the sum.
  out.allocatedMiB = static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
  return out;
}

// atoi yields 0 for text that does not start with a number, so an unset variable, "abc", "0" and
// "-5" all give 300, while "90s" gives 90.
int secondsFromEnvironment() {
  const char* text = std::getenv("QUANTORIUM_UI_BENCH_SECONDS");
  const int seconds = text ? std::atoi(text) : 300;
  return seconds > 0 ? seconds : 300;
}

// The steps build on each other, and a failed ASSERT leaves the body at once. The report is
// therefore written only by a run that got through the replay.
TEST(UiLatencyBench, MeasuringRecordingSavingAndReplaying) {
  const int seconds = secondsFromEnvironment();
  const fs::path card = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / "emulator_card";
  const std::string emulatorId = "EMU-UI";
  {
    const auto configuration = testing::calibratedGridConfiguration(emulatorId, 64, 64);
    fs::create_directories(card / "configuration");
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the card server and the emulator are given the folder.
    std::ofstream(card / "configuration" / "ui.tesmarconfig", std::ios::binary) << [&] {
      const auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(configuration);
      return std::string(bytes.begin(), bytes.end());
    }();
  }
  CardServer server(card);
  // Only a run without root is skipped when the server is not ready. As root the same condition
  // reaches the ASSERT below and fails.
  if (!server.ready && ::geteuid() != 0) GTEST_SKIP() << "port 80 needs root";
  ASSERT_TRUE(server.ready);
  // The sampling rate is given in thousandths of a hertz: 1000000 is the same 1000 Hz as the rate
  // before it. The card folder is the one the server was given.
  testing::EmulatorProcess emulator({"--device-id", emulatorId, "--rows", "64", "--cols", "64", "--rate", "1000",
                                     "--sampling-milli-hz", "1000000", "--sd-card", card.string()});
  ASSERT_TRUE(emulator.ready);

  // Started before the program is built, so its start-up and the connecting of the devices count
  // in the whole run.
  UiStallProbe probe;
  probe.start();
  std::vector<std::pair<std::int64_t, Resident>> memory;  // (s since start, MiB)
  QElapsedTimer clock;
  clock.start();
  // Integer division keeps whole seconds: a sample at 12999 ms is filed under 12.
  const auto sampleMemory = [&] { memory.emplace_back(clock.elapsed() / 1000, resident()); };

  // Qt derives its default settings and data locations from these names, so they are set before
  // any part of the program is created.
  QCoreApplication::setApplicationName("zelvo_quantorium");
  QCoreApplication::setOrganizationName("zelvo");
  QCoreApplication::setApplicationVersion("0.0.0");
  // The registry is handed to the bridge, the window and the application, so it is declared first:
  // locals are destroyed in reverse order and it outlives them.
  MethodChannelRegistry channels;
  DdeBridge bridge(channels);
  DdeServer ddeServer;
  VelgarWindow window;
  ASSERT_TRUE(window.create(bridge, &ddeServer, channels));
  RunningApplication application(channels);
  testing::runTask(application.start(&window, {}));
  ASSERT_FALSE(application.error().has_value()) << *application.error();
  auto* root = application.root();
  auto* page = dynamic_cast<MainPage*>(window.findChild<QWidget*>("mainPage"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30'000));
  sampleMemory();

  // The emulator by its address, as a user adds it.
  auto statics = root->read<StaticDevicesCubit>();
  // This tile is a window of its own, not the one inside the program's page. It works on the cubit
  // read from the running program, so the address added here reaches the program's state.
  ConnectByStaticIp tile(*statics);
  tile.resize(560, 160);
  tile.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile, 30'000));
  click(tile.tile()->addButton());
  AddStaticIpDialog* dialog = nullptr;
  ASSERT_TRUE(pump([&] { return (dialog = dynamic_cast<AddStaticIpDialog*>(openDialog(kAddStaticIpDialogName))) != nullptr; }));
  dialog->addressField()->clear();
  QTest::keyClicks(dialog->addressField(), "127.0.0.1");
  dialog->portField()->clear();
  QTest::keyClicks(dialog->portField(), QString::number(emulator.tcpPort));
  click(dialog->addButton());
  // Exactly one endpoint is expected, so the run has to begin with no address stored from before.
  ASSERT_TRUE(pump([&] { return statics->state().endpoints().size() == 1; }));
  // A click toggles the switch, so it is pressed only while it is off.
  if (!tile.tile()->activeSwitch()->isChecked()) click(tile.tile()->activeSwitch());
  tile.hide();

  // The simulated pair beside it, each configured from its card.
  root->read<SimulatedDebugSettings>()->setSimulatedDevicesEnabled(true);
  for (const auto& simulated : root->read<SimulatedTesmarRepository>()->devices()) {
    const auto configuration = testing::calibratedGridConfiguration(simulated->id(), 32, 32);
    ASSERT_TRUE(testing::runTask(simulated->uploadBytes(TesmarConfigurationFileMagician::configurationFileBytes(configuration),
                                                        "/sdcard/configuration/" + simulated->id() + ".tesmarconfig", {}))
                    .isSuccess());
  }
  click(page->navigation()->entry(Tab::manageDevices));
  auto devices = root->read<DeviceConnectionBloc>();
  auto* scan = shown<BusyAppBarItem>(page->currentContent());
  // The condition also acts: each poll presses an enabled Connect button first, and otherwise
  // starts a scan if none is running and fewer than three devices are connected. Three is the
  // emulator plus the simulated pair.
  ASSERT_TRUE(pump([&] {
    if (auto* connect = shownNamed<QAbstractButton>(page->currentContent(), "connectButton"); connect && connect->isEnabled()) {
      QTest::mouseClick(connect, Qt::LeftButton);
    } else if (scan && !scan->isBusy() && scan->isEnabled() && devices->state().connectedDevices().size() < 3) {
      QTest::mouseClick(scan, Qt::LeftButton);
    }
    return devices->state().connectedDevices().size() == 3;
  }, 180s)) << devices->state().connectedDevices().size() << " connected";
  auto information = root->read<DeviceInformationCubit>();
  // Being connected is not enough: each device must also have an active configuration before
  // measuring starts. A missing entry just means another poll.
  ASSERT_TRUE(pump([&] {
    for (const auto& device : devices->state().connectedDevices()) {
      const auto entry = information->state().active(device->id());
      if (!entry || !entry->configuration()) return false;
    }
    return true;
  }, 120s));
  sampleMemory();

  // Measuring with the live maps and charts on screen, recording as it goes.
  click(page->navigation()->entry(Tab::measure));
  auto measuring = root->read<TesmarMeasuringBloc>();
  QAbstractButton* start = nullptr;
  ASSERT_TRUE(pump([&] {
    if (auto* ask = openDialog("measurementIdentificationDialog")) {
      if (auto* next = ask->findChild<QAbstractButton*>("continue")) next->click();
    }
    return (start = shownNamed<QAbstractButton>(page->currentContent(), "startMeasurement")) != nullptr;
  }));
  click(start);
  // Either dialog may come up after Start, or neither, so both are answered inside the poll.
  // Waiting for one in a fixed order could hang on a dialog that never shows.
  ASSERT_TRUE(pump([&] {
    if (auto* again = openDialog("measurementIdentificationDialog")) {
      if (auto* next = again->findChild<QAbstractButton*>("continue")) next->click();
    }
    // The emulator runs at 1000 Hz beside the pair's 100 Hz: measured together all the same.
    if (auto* rates = openDialog(kMismatchedRatesDialog)) {
      if (auto* confirm = rates->findChild<QAbstractButton*>(kDialogConfirmButton)) confirm->click();
    }
    return measuring->state().isRunning();
  }, 60s)) << measuring->state().toString();
  // Timed from the running state, not from the click, so answering the dialogs does not shorten
  // the recording.
  const auto measuredSince = clock.elapsed();
  screenshot("measuring");
  // The time is checked between slices of 10 s, so a recording can overrun by up to a slice: 25 s
  // asked for takes three slices, about 30 s. The LL suffix keeps a large number of seconds from
  // overflowing int.
  while (clock.elapsed() - measuredSince < seconds * 1000LL) {
    testing::pumpFor(10s);
    sampleMemory();
  }
  // Taken before Stop is pressed, so stalls from saving and replaying cannot be in it. The time
  // before the recording is not cut out here.
  const auto liveStalls = probe.report();

  // Stopped and saved.
  QWidget* content = page->currentContent();
  click(content->findChild<QAbstractButton*>("stopMeasurement"));
  ASSERT_TRUE(pump([&] {
    if (auto* question = openDialog(kNotMeasuringDialog)) {
      if (auto* confirm = question->findChild<QAbstractButton*>(kDialogConfirmButton)) confirm->click();
    }
    return shown<MeasurementDoneOverview>(content) != nullptr;
  }, 300s));
  // The overview may have no save button or a hidden one. In either case the wait below goes on
  // until the recording appears in the archive.
  if (auto* save = shown<MeasurementDoneOverview>(content)->saveButton(); save && save->isVisible()) click(save);
  auto archive = root->read<TesmarmeasurementArchiveCubit>();
  fs::path saved;
  ASSERT_TRUE(pump([&] {
    for (const auto& file : archive->state().tesmarFiles) {
      // Whatever lies outside a "sample data" folder is taken for the new recording, and the last
      // match wins, so the archive must hold no earlier recordings.
      if (fs::path(file.file()).parent_path().filename() != "sample data") saved = file.file();
    }
    return !saved.empty();
  }, 600s));
  sampleMemory();

  // Opened in the chart page and played for 30 s.
  {
    // Changed through the program's own store and closed before the chart page is opened, because
    // the replay below needs the Play button among the time controls.
    TesmarChartToolbarCubitHydrated toolbar(root->store());
    toolbar.setToolbarState(toolbar.state().withShowTimeControls(true));
    toolbar.close();
  }
  click(page->navigation()->entry(Tab::archive));
  root->read<PendingArchiveOpenCubit>()->open(saved.string());
  TesmarChartWrapper* chart = nullptr;
  QAbstractButton* play = nullptr;
  // The chart and its button are looked up again on each poll, so no pointer from an earlier state
  // of the window is used.
  ASSERT_TRUE(pump([&] {
    chart = shown<TesmarChartWrapper>(&window);
    play = chart ? shownNamed<QAbstractButton>(chart, "Play") : nullptr;
    return play != nullptr;
  }, 300s));
  click(play);
  screenshot("replaying");
  testing::pumpFor(30s);
  sampleMemory();
  // Stopped before the report is put together, so that work is not measured.
  probe.stop();

  const auto whole = probe.report();
  nlohmann::ordered_json out;
  out["recorded_s"] = seconds;
  // The probe's report is JSON text. Parsing it nests it as an object; assigned directly it would
  // become one quoted string.
  out["live"] = nlohmann::json::parse(uiProbeReportJson(liveStalls));
  out["whole_run"] = nlohmann::json::parse(uiProbeReportJson(whole));
  // An ordered_json object keeps its members in a vector, so adding another key to out could move
  // them and leave this reference dangling. Keep this the last key while series is in use.
  auto& series = out["resident_MiB"] = nlohmann::ordered_json::array();
  // Each row is an array of second, total, anonymous and allocated, for example [12, 210.5, 95.0,
  // 60.2].
  for (const auto& [at, mib] : memory) series.push_back({at, mib.totalMiB, mib.anonymousMiB, mib.allocatedMiB});
  const auto text = out.dump(2);
  if (const char* target = std::getenv("QUANTORIUM_UI_BENCH_REPORT")) {
    ASSERT_TRUE(writeFileAtomically(target, text).isSuccess());
  } else {
    std::cout << text << std::endl;
  }
  // Shut down and the pending events handled while the window, bridge and registry still exist;
  // they are destroyed when the body ends.
  application.shutDown();
  testing::drainEvents();
}

}  // namespace
}  // namespace quantorium
