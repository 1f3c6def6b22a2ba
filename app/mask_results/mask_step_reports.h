#pragma once
// Gait steps cut out of each mask area's result series: per area and side, every step's
// statistics and its curves normalised to 101 points, and the mean ± SD of the complete steps.
//
//   auto reports = calculateMaskStepReports(series, stepsByDevice, intervals);
//   if (reports.isSuccess()) for (const auto& report : reports.value()) ...
//
// Thread contract: plain values; the gait analysis runs this in its worker.

#include <array>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "domain/tesmar_configuration.h"
#include "foundation/result.h"
#include "mask_results/mask_result_series.h"
#include "mask_results/tesmar_step.h"

namespace quantorium {

inline constexpr int kMaskStepCurvePoints = 101;
using MaskStepCurve = std::array<double, kMaskStepCurvePoints>;
using MaskStepCurves = std::array<MaskStepCurve, kMaskMetricCount>;

inline constexpr const char* kMaskLeftStepsGroup = "Left steps";
inline constexpr const char* kMaskRightStepsGroup = "Right steps";
// Followed by the device's TESMAR id.
inline constexpr const char* kMaskDeviceStepsGroupPrefix = "Steps · ";

struct MaskStepRecord {
  MaskStepCurves normalized{};
  int number = 0;
  double startSeconds = 0;
  MaskReportStatistics statistics;

  bool complete() const { return statistics.gaps == 0; }
};

// One step cut out of a series; `interval` is the device's sample period in seconds. A step that
// misses a sample at either end or inside is incomplete (gaps ≥ 1) and keeps all-zero curves.
MaskStepRecord maskStepRecord(const MaskResultSeries& series, const TesmarStep& step, double interval);

class MaskStepReport {
 public:
  // Averages the complete records' curves (Welford) into mean and sample SD curves.
  MaskStepReport(MaskResultChannel channel, std::vector<MaskStepRecord> steps, std::string group);

  const MaskResultChannel& channel() const { return _channel; }
  const std::vector<MaskStepRecord>& steps() const { return _steps; }
  // "Left steps", "Right steps" or "Steps · <TESMAR id>", fixed English; the panel localises it.
  const std::string& group() const { return _group; }
  const MaskStepCurves& meanCurves() const { return _meanCurves; }
  const MaskStepCurves& standardDeviationCurves() const { return _standardDeviationCurves; }
  int completeStepCount() const { return _completeStepCount; }

 private:
  MaskResultChannel _channel;
  std::vector<MaskStepRecord> _steps;
  std::string _group;
  MaskStepCurves _meanCurves{};
  MaskStepCurves _standardDeviationCurves{};
  int _completeStepCount = 0;
};

// The side label of a device: "left" or "right" in its lower-cased chirality, else its own group.
std::string maskStepGroupOf(const TesmarOfflineDeviceInformation& device);

struct MaskStepIntervalMissing {
  std::string tesmarId;
  std::string toString() const { return "no sample interval for " + tesmarId; }
  bool operator==(const MaskStepIntervalMissing&) const = default;
};

using MaskStepsByDevice = std::vector<std::pair<TesmarOfflineDeviceInformation, std::vector<TesmarStep>>>;

// Reports ordered by series, then by side label; device totals get none, and a channel gets a
// report for every label one of whose devices it covers. A device of the steps without a sample
// interval is a failure naming it.
Result<MaskStepIntervalMissing, std::vector<MaskStepReport>> calculateMaskStepReports(
    const std::vector<MaskResultSeries>& series, const MaskStepsByDevice& stepsByDevice,
    const std::map<std::string, std::chrono::microseconds>& sampleIntervals);

}  // namespace quantorium
