#pragma once
// What the benchmarks share: one Qt application for the process, running a task or pumping the
// event loop to an end, a temporary folder, peak memory, the `cat` reference, and a recording
// of several devices written through the measurement file writer.
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QCoro/QCoroTask>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "tesmar_files/measurement_file_writer.h"

namespace quantorium::bench {

inline QCoreApplication& application() {
  // A benchmark of widgets made its QApplication first: that one serves.
  if (auto* existing = QCoreApplication::instance()) return *existing;
  static int argc = 1;
  static char name[] = "quantorium_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Runs the event loop until the task has its value. Make the application (application()) before
// the task: a task runs up to its first suspension when it is made, and a worker that receives
// its work while no application exists drops it, so the task never ends.
template <class T>
T runTask(QCoro::Task<T> task) {
  if (!QCoreApplication::instance()) {
    std::fprintf(stderr, "bench::runTask: the task was made before the application; it may never end\n");
  }
  application();
  std::optional<T> value;
  QEventLoop loop;
  auto body = [&]() -> QCoro::Task<> {
    value.emplace(co_await std::move(task));
    loop.quit();
  };
  auto running = body();
  if (!value) loop.exec();
  return std::move(*value);
}

inline void pumpUntil(const std::function<bool()>& done) {
  application();
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!done()) QThread::usleep(100);
  }
}

inline double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A fresh folder under the temporary folder, removed with everything in it.
struct TemporaryFolder {
  explicit TemporaryFolder(const std::string& prefix)
      : path(std::filesystem::temp_directory_path() / (prefix + "-" + randomHex(6))) {
    std::filesystem::create_directories(path);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  std::filesystem::path path;
};

// The reference of the file readers: `cat` of the file to /dev/null, its process start included.
inline double catSeconds(const std::filesystem::path& file) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(("cat '" + file.string() + "' > /dev/null").c_str()) != 0) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A mat of side x side square cells of 8 mm, each calibrated by two levels, as device `device`.
inline TesmarConfiguration calibratedSquareMat(int device, int side) {
  const int cellCount = side * side;
  std::vector<TesmarSensorCell> cells;
  std::vector<AdjustmentCell> calibration;
  for (int i = 0; i < cellCount; ++i) {
    const double x = 8.0 * (i % side);
    const double y = 8.0 * (i / side);
    cells.emplace_back("0", i + 1, std::vector<Point3>{{x, y, 0}, {x + 8, y, 0}, {x + 8, y + 8, 0}, {x, y + 8, 0}}, i,
                       TesmarSensorCellStatus::ok);
    calibration.emplace_back(i, std::vector<TesmarAdjustmentLevel>{{100.0, 1000}, {400.0, 4000}}, 0);
  }
  TesmarSensorGeometry geometry(
      TesmarSensorGeometryIdentifiers(TesmarSgmType::custom2d, "BENCH", "1.0"), "none",
      ElectricalInformation({side, side}, TesmarScanningMask(std::vector<std::vector<bool>>(side, std::vector<bool>(side, true)))),
      std::move(cells));
  return TesmarConfiguration(
      TesmarHardwareIdentifiers("system", "bench-device-" + std::to_string(device), "hw", "fw", "plug", "hw", "fw"),
      TesmarSettings{0, 0, 0}, CellGroupPalettes{}, AdjustmentTable(std::move(calibration)), std::move(geometry), 5, 0);
}

struct RecordingPlan {
  std::vector<TesmarConfiguration> devices;
  std::int64_t framesPerDevice = 0;
  int cells = 0;
  std::int64_t startUs = 1'700'000'000'000'000;
  std::int64_t periodUs = 10'000;
  // Devices of their own rates and sizes: a period and a cell count per device (empty: periodUs and
  // cells for all). Such a device sends its frames over the fastest device's framesPerDevice periods.
  std::vector<std::int64_t> devicePeriodsUs;
  std::vector<int> deviceCells;
  // The raw value of a cell of a device's frame.
  std::function<std::int16_t(int device, std::int64_t frame, int cell)> value;
};

// Writes the plan's frames in the order of their times, device after device at equal times, and
// aborts on failure.
inline void writeRecording(const std::filesystem::path& file, const RecordingPlan& plan) {
  application();
  const auto count = plan.devices.size();
  const auto periodOf = [&](std::size_t k) { return plan.devicePeriodsUs.empty() ? plan.periodUs : plan.devicePeriodsUs[k]; };
  const auto cellsOf = [&](std::size_t k) { return plan.deviceCells.empty() ? plan.cells : plan.deviceCells[k]; };
  std::int64_t fastest = periodOf(0);
  for (std::size_t k = 1; k < count; ++k) fastest = std::min(fastest, periodOf(k));
  const std::int64_t spanUs = plan.framesPerDevice * fastest;
  std::vector<std::unique_ptr<StreamController<TesmarFrame>>> streams;
  std::vector<TesmarDeviceInput> data;
  for (std::size_t k = 0; k < count; ++k) {
    streams.push_back(std::make_unique<StreamController<TesmarFrame>>());
    data.push_back({PartialTesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(plan.devices[k]),
                                                         std::chrono::microseconds(periodOf(k)), {}),
                    streams.back()->stream()});
  }
  StreamController<TesmarNote> notes;
  auto input = std::make_shared<PipeTesmarMeasurementInputImpl>(
      "bench", std::move(data),
      PipeTesmarMeasurementInputImpl::readyMainHeader(TesmarMeasurementMainHeader::atRecordingStop(
          DateTime::local(plan.startUs), DateTime::local(plan.startUs + spanUs))),
      TesmarMeasurementAnalysisInfo{}, Transformation::identity(), TesmarMetadata(), notes.stream());
  auto writer = MeasurementFlatbufferSerializer::create();
  auto written = writer->pipeMeasurementIntoFile(file, input);
  std::vector<std::int64_t> next(count, 0);
  while (true) {
    std::optional<std::size_t> due;
    for (std::size_t k = 0; k < count; ++k) {
      if (next[k] * periodOf(k) >= spanUs) continue;
      if (!due || next[k] * periodOf(k) < next[*due] * periodOf(*due)) due = k;
    }
    if (!due) break;
    const auto k = *due;
    const auto n = next[k]++;
    TesmarFrame::RawValues values(static_cast<std::size_t>(cellsOf(k)));
    for (int c = 0; c < cellsOf(k); ++c) values[static_cast<std::size_t>(c)] = plan.value(static_cast<int>(k), n, c);
    streams[k]->add(TesmarFrame(DateTime::local(plan.startUs + n * periodOf(k)), std::move(values), n));
  }
  for (auto& stream : streams) stream->close();
  notes.close();
  if (runTask(std::move(written)).isFailure()) std::abort();
}

}  // namespace quantorium::bench
