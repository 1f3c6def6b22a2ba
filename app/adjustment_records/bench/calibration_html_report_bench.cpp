// The calibration report of a long run: 100 cycles of a 1,000-cell mat (two levels each, with
// their three cell maps, the histogram and a curve over every cell) written as HTML through the
// report writer, against writing the same bytes from a buffer the same way (beside the target,
// flushed, renamed). Reported: both times, their ratio (goal 3 or less), and the growth of the
// process's peak resident memory while writing, for 10 and 100 cycles (goal: flat in cycles).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "adjustment_records/calibration_html_report.h"
#include "core/atomic_file.h"
#include "test_support.h"

namespace quantorium {
namespace {

constexpr int kRows = 25;
constexpr int kColumns = 40;
constexpr double kCellMm = 8;

AutomaticCalibrationCellMap mapOf(double base, double spread) {
  std::vector<AutomaticCalibrationCellMapPoint> points;
  points.reserve(kRows * kColumns);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const double x = c * kCellMm;
      const double y = r * kCellMm;
      points.push_back({.cellId = r * kColumns + c,
                        .polygon = {{x, y}, {x + kCellMm, y}, {x + kCellMm, y + kCellMm}, {x, y + kCellMm}},
                        .value = base + spread * std::sin(r * 0.7 + c * 0.3)});
    }
  }
  return {.points = std::move(points), .referenceValue = base, .tolerance = base * 0.05, .unit = "kPa"};
}

AutomaticCalibrationReport longRun(int cycles) {
  AutomaticCalibrationReport report{.geometryName = "Mat 25 x 40", .requestedCycleCount = cycles};
  // The three maps are built once, outside the cycle loop. Copies of a map share their storage, so
  // a longer run adds little to the input while the writer still has to format 2 x 3 x 1,000 cells
  // for each cycle.
  AutomaticCalibrationLevelCellMaps level{.directionLabel = "Up",
                                          .targetPressureKpa = 50,
                                          .adMap = mapOf(1000, 40),
                                          .pressureMap = mapOf(50, 2),
                                          .deviationMap = mapOf(1, 0.5)};
  for (int n = 1; n <= cycles; ++n) {
    AutomaticCalibrationCycleReport cycle{.cycleNumber = n};
    for (const char* direction : {"Up", "Down"}) {
      AutomaticCalibrationReportRow row;
      row.directionLabel = direction;
      row.targetPressureKpa = 50;
      row.averageKpa = 50.4 + n * 0.01;
      cycle.rows.push_back(row);
      auto maps = level;
      maps.directionLabel = direction;
      cycle.levelCellMaps.push_back(std::move(maps));
    }
    // Twenty bins from 45.0-45.5 to 54.5-55.0 with counts 0 to 190, so the last bin sets the full
    // bar height and the first has an empty bar.
    for (int b = 0; b < 20; ++b) cycle.histogram.push_back({45.0 + b * 0.5, 45.5 + b * 0.5, b * 10});
    report.cycles.push_back(std::move(cycle));
  }
  // Each cell has a reading at all seven pressures, so the cells share the range 0 to 200 and the
  // mean curve is drawn. Cell 999 at 50 kPa reads 100 + 50 * 8.999 = 549.95.
  for (const double kpa : {0.0, 10.0, 20.0, 50.0, 100.0, 150.0, 200.0}) {
    AutomaticCalibrationCurvePoint point{.pressureKpa = kpa, .averageAd = 100 + kpa * 8};
    for (int cell = 0; cell < kRows * kColumns; ++cell) {
      point.cellIds.push_back(cell);
      point.adValues.push_back(100 + kpa * (8 + cell * 0.001));
    }
    report.calibrationCurve.push_back(std::move(point));
  }
  return report;
}

CalibrationHtmlReportInput inputOf(int cycles) {
  return {.subtitle = "TM-1",
          .calibrationReport = std::make_shared<const AutomaticCalibrationReport>(longRun(cycles)),
          .savedConfigurationName = "device_0.tesmarconfig"};
}

std::filesystem::path folder() {
  // Initialised on the first call, so the directory is created once and later calls inside the
  // timed loops just return the path.
  static const auto dir = [] {
    auto path = std::filesystem::temp_directory_path() / "quantorium-report-bench";
    std::filesystem::create_directories(path);
    return path;
  }();
  return dir;
}

// Peak resident memory since the last reset, in KiB (Linux: clear_refs 5 resets the peak).
long peakResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Dropping the six characters of the label leaves blanks, the number and its unit; stol skips
    // the blanks and stops at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  // Reached when the status file cannot be opened or lacks the entry, so the growth counter has no
  // meaning there.
  return 0;
}
long residentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}
// The temporary stream is closed at the end of the statement, which pushes the write out before
// the caller reads its baseline.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The writer's worker completes on an event loop.
void ensureApplication() {
  // QCoreApplication keeps references to argc and argv, so they have to live as long as it does.
  // The static object also makes repeated calls harmless, since a benchmark function is entered
  // more than once and a process may hold one application.
  static int argc = 1;
  static char name[] = "adjustment_records_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

void BM_ReportWriter(benchmark::State& state) {
  ensureApplication();
  const auto input = inputOf(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  long growth = 0;
  for (auto _ : state) {
    // The reset comes before the baseline is read; otherwise the peak could still be that of
    // building the input or of an earlier iteration.
    resetPeak();
    const long before = residentKib();
    const auto written = testing::runTask(AutomaticCalibrationHtmlReportWriter::write(input, folder()));
    // Keeps the largest growth over the iterations, as a single run may profit from memory the
    // allocator already holds.
    growth = std::max(growth, peakResidentKib() - before);
    if (written.isFailure()) state.SkipWithError(written.failure()->c_str());
    bytes = std::filesystem::file_size(written.value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peakGrowthKiB"] = static_cast<double>(growth);
}

void BM_BufferWrite(benchmark::State& state) {
  const auto input = inputOf(static_cast<int>(state.range(0)));
  // The document is built before the loop, so the timed part is writing alone.
  const auto document = AutomaticCalibrationHtmlReportWriter::buildHtml(
      input, AutomaticCalibrationHtmlReportWriter::generatedFiles(input), std::chrono::system_clock::now());
  for (auto _ : state) {
    const auto written = writeFileAtomically(folder() / "buffer.html", document);
    if (written.isFailure()) state.SkipWithError(written.failure()->c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(document.size()) * state.iterations());
}

// Real time is used because the writing runs in a worker, whose work the CPU time of the
// benchmark's thread would miss.
BENCHMARK(BM_ReportWriter)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BufferWrite)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quantorium
