#pragma once
// The mask results of a recorded measurement: one series per area (and optionally per device and
// per area-device pair), read in chunks of 2000 frames in a worker with its own memory, with
// progress, an early preview of the first part, a memory check and cancellation.
//
//   auto task = ChartReadTask::create(storage);
//   auto series = co_await readArchiveMaskResultsInWorker(task, {path, *mask, filter, 600s}, progress,
//                                                         [&](std::vector<MaskResultSeries> preview) { ... });
//
// Thread contract: readArchiveMaskResults runs on a thread with an event loop (the worker's); the
// worker function starts from the UI thread and hands the results back as copies.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "domain/tesmar_mask.h"
#include "mask_results/mask_result_series.h"
#include "pressure_charts/available_memory_probe.h"
#include "pressure_charts/chart_read_task.h"
#include "pressure_charts/tesmar_totals.h"
#include "pressure_views/tesmar_chart_toolbar_cubit.h"

namespace quantorium {

inline constexpr std::int64_t kMaskResultsChunkFrames = 2000;
// What the memory check reckons per sample and list.
inline constexpr std::int64_t kMaskSampleEstimateBytes = 224;

struct ArchiveMaskResultsOptions {
  bool includeDeviceSamples = false;
  bool includeDeviceTotals = false;
  std::optional<std::chrono::microseconds> previewDuration;
  std::function<void(const std::vector<MaskResultSeries>&)> onPreviewReady;
  std::function<void(double fraction, const ChartLoadText& text)> report;
  std::shared_ptr<const AvailableMemoryProbe> memory = systemMemoryProbe();
  // Called once per chunk; throws to stop the reading.
  std::function<void()> checkCancelled;
};

// The series in order: areas in mask order, then the device totals. Throws ChartLoadFailure with
// maskGeometry or maskMemory, and the reader's failure as its text.
QCoro::Task<std::vector<MaskResultSeries>> readArchiveMaskResults(std::filesystem::path file, TesmarMask mask,
                                                                  std::optional<TesmarPressureHysteresisFilter> filter,
                                                                  ArchiveMaskResultsOptions options);

// The preview duration in frames D: J without a preview, else min(J, max(1, preview ÷ period)),
// rounded up to whole chunks with a filter. A period of 0 cannot be divided by: throws.
std::int64_t maskPreviewFrames(std::int64_t frameCount, std::chrono::microseconds framePeriod,
                               std::optional<std::chrono::microseconds> previewDuration, bool filtered);

struct ArchiveMaskResultsArguments {
  std::filesystem::path file;
  TesmarMask mask;
  std::optional<TesmarPressureHysteresisFilter> filter;
  std::optional<std::chrono::microseconds> previewDuration;
  std::shared_ptr<const AvailableMemoryProbe> memory = systemMemoryProbe();
};

// Runs the reading in the task's worker with device totals and per-device samples; the preview
// arrives through its own port as a copy. Throws what ChartReadTask::run throws.
QCoro::Task<std::vector<MaskResultSeries>> readArchiveMaskResultsInWorker(
    std::shared_ptr<ChartReadTask> task, ArchiveMaskResultsArguments arguments, ChartProgress progress,
    std::function<void(std::vector<MaskResultSeries>)> onPreviewReady);

// The archive chart settings the mask charts read.
struct MaskArchiveChartSettings {
  TesmarChartToolbarState toolbarState;
  std::chrono::microseconds sampleRate{0};
  std::int64_t minimumMeasurementLengthInFrames = 0;

  // Dependants are told unless the toolbar states, the sample periods and the lengths are equal.
  bool changedFrom(const MaskArchiveChartSettings& old) const;
  // round(t × 10⁶ ÷ period), within [0, length − 1]; 0 without a period or frames.
  std::int64_t frameAtSeconds(double seconds) const;
};

}  // namespace quantorium
