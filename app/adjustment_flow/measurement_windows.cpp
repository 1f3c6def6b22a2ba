/*
 * Supplies the calculations and the sampling loop around one captured level: which pressures to
 * visit, when to measure, and how frames and manometer readings become averages.
 * measurementWindowFromNow fixes the bounds; collectManometerSamples polls until the end bound and
 * hands the accepted values to ManometerSamplingResult::from for the statistics. Nothing is kept
 * between calls.
 */
#include "adjustment_flow/measurement_windows.h"

#include <algorithm>
#include <cmath>

#include "adjustment_records/automatic_calibration_analysis.h"
#include "foundation/formatting.h"

namespace quantorium {

std::string trimmedText(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Past this check a non-blank character exists, so last is valid too and the length below cannot
  // wrap around.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::vector<PressureLevel> automaticCalibrationPressureSequence(const std::optional<std::vector<double>>& points) {
  std::vector<double> values = points.value_or(std::vector<double>{});
  // unique drops only equal neighbours, so the sort must come first. Points {20, 0, 10, 10} become
  // 0, 10, 20 and yield Up 0, Up 10, Up 20, Down 10, Down 0.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::vector<PressureLevel> levels;
  for (double value : values) levels.push_back({"Up", value});
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    // The top was the last Up level already. A single point therefore gives one Up level and no
    // Down level.
    if (it == values.rbegin()) continue;
    levels.push_back({"Down", *it});
  }
  return levels;
}

double appliedPressureKpaForAdjustmentLevel(std::optional<double> measuredKpa, double levelKpa) {
  if (std::abs(levelKpa) < kZeroLevelKpa) return 0.0;
  return measuredKpa.value_or(levelKpa);
}

std::optional<std::vector<int>> averageFrameValues(const std::vector<TesmarFrame>& frames) {
  if (frames.empty()) return std::nullopt;
  const std::size_t width = frames.front().rawData().size();
  std::vector<std::int64_t> sums(width, 0);
  for (const TesmarFrame& frame : frames) {
    const auto values = frame.rawData();
    if (values.size() != width) return std::nullopt;
    for (std::size_t i = 0; i < width; ++i) sums[i] += values[i];
  }
  // The count is made signed before the division: an unsigned divisor would turn a negative sum
  // into a huge positive number. A sum of -7 over 2 frames gives -3.
  const auto count = static_cast<std::int64_t>(frames.size());
  std::vector<int> averages(width);
  // Integer division in C++ truncates toward zero, as the table expects.
  for (std::size_t i = 0; i < width; ++i) averages[i] = static_cast<int>(sums[i] / count);
  return averages;
}

std::string automaticCalibrationGeometryName(const TesmarConfiguration& configuration) {
  const auto& identifiers = configuration.sensorGeometry().identifiers();
  const std::string sku = trimmedText(identifiers.sensorGeometrySku());
  const std::string version = trimmedText(identifiers.sensorGeometryVersion());
  if (sku.empty() && version.empty()) return "Not specified";
  if (version.empty()) return sku;
  if (sku.empty()) return version;
  return sku + " (" + version + ")";
}

double automaticCalibrationCaptureSampleRateInHz(const ConnectedTesmarDevice& device) {
  const double rate = device.properties().samplingRateInfo.effectiveSamplingRate;
  return rate > 0 ? rate : kFallbackCaptureSampleRateHz;  // NaN is not above 0
}

bool shouldRequestManualTaraForCalibration(const PressureLevel& level, bool forceManualManometerTara) {
  // The "Up" test keeps the return to zero from asking again: in the cycle 0, 10, 0 only the first
  // level asks.
  return forceManualManometerTara && level.directionLabel == "Up" && std::abs(level.targetPressureKpa) < kZeroLevelKpa;
}

MeasurementWindowBounds measurementWindowFromNow(Clock& clock) {
  // One clock reading serves both bounds, so they lie exactly one window length apart.
  const SystemTime now = clock.now();
  return {DateTime::fromSystemTime(now, false), DateTime::fromSystemTime(now + kMeasurementWindowLength, false)};
}

ManometerSamplingResult ManometerSamplingResult::from(bool rejected, ExternalPressureControlSnapshot snapshot,
                                                      const std::vector<double>& samples) {
  ManometerSamplingResult result;
  result.snapshot = std::move(snapshot);
  result.rejected = rejected;
  // The statistics are filled in for rejected windows too. Without samples the average stays unset
  // and the deviation stays 0, so a deviation of 0 alone does not show that readings agreed.
  if (!samples.empty()) {
    const double mean = averageOf(samples);
    result.averagePressureKpa = mean;
    result.standardDeviationKpa = populationStandardDeviation(samples, mean);
  }
  return result;
}

std::string textOrNull(const std::optional<DateTime>& time) { return time ? time->toIso8601String() : "null"; }
std::string textOrNull(const std::optional<double>& value) { return value ? formatDouble(*value) : "null"; }

// The arguments are taken by value so that the coroutine owns them across its suspensions;
// sampling.clock is still a reference and must outlive the task.
QCoro::Task<ManometerSamplingResult> collectManometerSamples(ManometerSampling sampling, MeasurementWindowBounds window,
                                                             double targetKpa, std::optional<double> lastMeasuredKpa) {
  std::vector<double> samples;
  int outsideWindow = 0;
  // Used as it stands when the window has already ended on entry: the loop is skipped and the call
  // ends in the rejection below.
  ExternalPressureControlSnapshot last{ExternalPressureControlPhase::readingManometer,
                                       std::string("Reading manometer pressure"), targetKpa, lastMeasuredKpa, {}};
  std::optional<double> lastValue = lastMeasuredKpa;
  const std::int64_t start = window.start.microsecondsSinceEpoch();
  const std::int64_t end = window.end.microsecondsSinceEpoch();
  auto nowMicros = [&] { return DateTime::fromSystemTime(sampling.clock.now(), false).microsecondsSinceEpoch(); };
  while (nowMicros() < end) {
    last = co_await sampling.read(targetKpa);
    if (sampling.onSnapshot) sampling.onSnapshot(last);
    if (last.phase == ExternalPressureControlPhase::error) {
      co_return ManometerSamplingResult::from(true, last, samples);
    }
    if (last.measuredPressureKpa) {
      // Readings outside the window are remembered as well, so that a rejection can still show the
      // last pressure seen.
      lastValue = last.measuredPressureKpa;
      // The stamp decides, not the moment of the read: a value measured before the window opened
      // is dropped even if it is returned during it. A reading without a stamp counts as outside.
      const bool inside = last.measuredAt && last.measuredAt->microsecondsSinceEpoch() >= start &&
                          last.measuredAt->microsecondsSinceEpoch() <= end;
      if (inside) {
        samples.push_back(*last.measuredPressureKpa);
      } else {
        ++outsideWindow;
      }
    }
    // The time is taken again because the read used some of it. With 100 ms left the sleep is 100
    // ms instead of 250 ms.
    const std::int64_t left = end - nowMicros();
    if (left < 1) break;
    co_await sleepFor(sampling.clock, std::min<Duration>(kManometerSamplingPeriod, Duration(left)));
  }
  std::optional<double> first, lastSample, mean;
  if (!samples.empty()) {
    first = samples.front();
    lastSample = samples.back();
    mean = averageOf(samples);
  }
  zelvoLog()->debug("[measurement-window] context=manometer targetKpa=" + formatDouble(targetKpa) +
                    " start=" + window.start.toIso8601String() + " end=" + window.end.toIso8601String() +
                    " accepted=" + std::to_string(samples.size()) + " outsideWindowDropped=" +
                    std::to_string(outsideWindow) + " firstValue=" + textOrNull(first) +
                    " lastValue=" + textOrNull(lastSample) + " average=" + textOrNull(mean));
  if (samples.empty()) {
    // The last snapshot may look like a success, so a new one with the error phase is built. As
    // its average is unset, averagePressureKpaOrNull returns lastValue for this result.
    ExternalPressureControlSnapshot rejection{ExternalPressureControlPhase::error,
                                              PressureTextKey::noReadingsInWindow, targetKpa, lastValue,
                                              last.measuredAt};
    zelvoLog()->error("[measurement-window] manometer measurement rejected: " + std::string(kNoManometerReadingsInWindow) +
                      " targetKpa=" + formatDouble(targetKpa));
    co_return ManometerSamplingResult::from(true, rejection, {});
  }
  co_return ManometerSamplingResult::from(false, last, samples);
}

}  // namespace quantorium
