#pragma once
// The chart jobs that run inside a ChartReadTask's worker, each with its own file front end, and
// the writing back of computed totals into a measurement file.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "domain/tesmar_measurement.h"
#include "pressure_charts/chart_read_task.h"
#include "pressure_charts/tesmar_totals.h"

namespace quantorium {

class MeasurementFileTurns;
class TesmarIoMagician;

// Frames of the worker steps: a cancellation is noticed, and progress reported, once per step.
inline constexpr std::int64_t kChartWorkerStepFrames = 4096;

struct ReadFramesArguments {
  std::string filePath;
  std::int64_t first = 0;
  std::int64_t end = 0;  // exclusive
  std::optional<TesmarPressureHysteresisFilter> filter;
  // first and end are frames of this line (the devices' own frames when it is not set).
  ChartTimeline timeline;
};

// Per-frame results of frames first .. end − 1 in steps of 4096 frames (with a filter in one step,
// so that the filter runs over the whole range), reporting (share done, readingFrames) before each
// step and (1, preparingChart) at the end. Of the raw frames only each device's first is kept.
TesmarFrameChunkResult readTesmarFramesWorker(const ReadFramesArguments& arguments, ChartJobReporter& report);

struct TotalsArguments {
  std::string filePath;
  std::optional<TesmarPressureHysteresisFilter> filter;
};

// The totals of the whole file. Stored totals are taken as they are (all stored: no frame is
// read); the others are summed in steps of 4096 frames, or over the whole file with a filter.
// Only cumulative results come back: resultsForFrames stay empty.
TesmarTotalResult calculateTesmarTotalsWorker(const TotalsArguments& arguments, ChartJobReporter& report);

// Writes each device's cumulative result into the file, keyed by its tesmarId. The new file is
// built beside the measurement and renamed over it, so no copy is left elsewhere and a failure
// leaves the file as it was. A write-back of a path that the magician's claims show still writing
// is skipped. The rewrite takes the file's turn among `turns`. Never fails outward; a failure is
// logged.
QCoro::Task<> updateFileWithCalculationResult(std::filesystem::path file, std::shared_ptr<TesmarIoMagician> magician,
                                              std::shared_ptr<MeasurementFileTurns> turns, TesmarTotalResult totals);

}  // namespace quantorium
