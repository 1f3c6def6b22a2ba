/*
 * Cuts steps out of the result series by time, resamples them to a fixed number of points and
 * averages those of one side. calculateMaskStepReports() first groups the devices' steps by side
 * label, then goes through the series and labels, lets maskStepRecord() cut each step and hands
 * the records to a MaskStepReport, whose constructor does the averaging. Frame numbers become
 * seconds through each device's own sample interval, so they can be compared with the series'
 * sample times. A record's gap count decides whether its curves enter the mean.
 */
#include "mask_results/mask_step_reports.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "domain/insertion_ordered_map.h"
#include "foundation/ascii_case.h"

namespace quantorium {

namespace {

// In seconds. Frame number times interval and a stored sample time can differ by rounding, so
// times are compared with this slack.
constexpr double kStepTimeTolerance = 1e-9;

// The step pointer leads into the caller's stepsByDevice, so an entry must not outlive that
// argument.
struct MaskStepEntry {
  double interval;
  const TesmarStep* step;
};

template <class V>
V& stepLabelEntry(InsertionOrderedMap<std::string, V>& map, const std::string& key) {
  for (auto& [k, v] : map) {
    if (k == key) return v;
  }
  return map.emplace_back(key, V{}).second;
}

std::string lowerCasedChirality(std::string text) {
  text = asciiLower(text);
  return text;
}

}  // namespace

MaskStepRecord maskStepRecord(const MaskResultSeries& series, const TesmarStep& step, double interval) {
  MaskStepRecord record;
  record.number = step.stepNumber;
  if (step.frames.empty()) return record;
  const double start = static_cast<double>(step.frames.front().frameNumber()) * interval;
  const double end = static_cast<double>(step.frames.back().frameNumber()) * interval;
  record.startSeconds = start;
  // On a shared time line a slower device's samples step over several frames.
  record.statistics.frameStep = series.statistics.frameStep;

  const auto& samples = series.samples;
  std::size_t low = 0;
  std::size_t high = samples.size();
  // Binary search for the first sample not before the start; it relies on sample times that rise
  // along the series.
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (samples.secondsAt(middle) < start - kStepTimeTolerance) low = middle + 1;
    else high = middle;
  }
  std::vector<MaskSample> taken;
  for (std::size_t i = low; i < samples.size() && samples.secondsAt(i) <= end + kStepTimeTolerance; ++i) {
    const MaskSample sample = samples[i];
    record.statistics.add(sample);
    taken.push_back(sample);
  }
  // The statistics notice gaps only between two samples, so a missing first or last sample is
  // counted here.
  if (taken.empty() || std::abs(taken.front().seconds - start) > kStepTimeTolerance ||
      std::abs(taken.back().seconds - end) > kStepTimeTolerance) {
    ++record.statistics.gaps;
  }
  if (taken.empty() || record.statistics.gaps != 0) return record;

  std::size_t j = 0;
  for (int k = 0; k < kMaskStepCurvePoints; ++k) {
    // For a step from 1.0 s to 1.6 s, k = 50 gives t = 1.3 s. As t never falls, j only has to move
    // forward.
    const double t = start + k * (end - start) / (kMaskStepCurvePoints - 1);
    while (j + 1 < taken.size() && taken[j + 1].seconds < t) ++j;
    const MaskSample& lower = taken[j];
    const MaskSample& upper = taken[std::min(j + 1, taken.size() - 1)];
    // The last sample is its own upper neighbour; f is then 0, which holds its value and avoids a
    // division by zero.
    const double f = upper.seconds != lower.seconds ? (t - lower.seconds) / (upper.seconds - lower.seconds) : 0.0;
    for (int i = 0; i < kMaskMetricCount; ++i) {
      record.normalized[i][k] = lower.values[i] + (upper.values[i] - lower.values[i]) * f;
    }
  }
  return record;
}

MaskStepReport::MaskStepReport(MaskResultChannel channel, std::vector<MaskStepRecord> steps, std::string group)
    : _channel(std::move(channel)), _steps(std::move(steps)), _group(std::move(group)) {
  MaskStepCurves sums{};
  // Reads the member, since the parameter has been moved from.
  for (const auto& step : _steps) {
    if (!step.complete()) continue;
    const double n = ++_completeStepCount;
    for (int i = 0; i < kMaskMetricCount; ++i) {
      for (int j = 0; j < kMaskStepCurvePoints; ++j) {
        const double x = step.normalized[i][j];
        const double old = _meanCurves[i][j];
        _meanCurves[i][j] = old + (x - old) / n;
        // Values 10 and 14 give means 10 and 12 and sums 0 and 4 · 2 = 8, hence an SD of √(8 / 1)
        // ≈ 2.83.
        sums[i][j] += (x - old) * (x - _meanCurves[i][j]);
      }
    }
  }
  if (_completeStepCount < 2) return;
  for (int i = 0; i < kMaskMetricCount; ++i) {
    for (int j = 0; j < kMaskStepCurvePoints; ++j) {
      _standardDeviationCurves[i][j] = std::sqrt(std::max(0.0, sums[i][j] / (_completeStepCount - 1)));
    }
  }
}

std::string maskStepGroupOf(const TesmarOfflineDeviceInformation& device) {
  const auto chirality = lowerCasedChirality(device.configuration().sensorGeometry().sensorChirality());
  if (chirality.find("left") != std::string::npos) return kMaskLeftStepsGroup;
  if (chirality.find("right") != std::string::npos) return kMaskRightStepsGroup;
  return kMaskDeviceStepsGroupPrefix + device.tesmarId();
}

Result<MaskStepIntervalMissing, std::vector<MaskStepReport>> calculateMaskStepReports(
    const std::vector<MaskResultSeries>& series, const MaskStepsByDevice& stepsByDevice,
    const std::map<std::string, std::chrono::microseconds>& sampleIntervals) {
  // Label → (TESMAR id → that device's steps), both in the order of first use.
  InsertionOrderedMap<std::string, InsertionOrderedMap<std::string, std::vector<MaskStepEntry>>> labels;
  for (const auto& [device, steps] : stepsByDevice) {
    const auto id = device.tesmarId();
    const auto interval = sampleIntervals.find(id);
    // One missing interval ends the calculation before any report is made.
    if (interval == sampleIntervals.end()) return Failure(MaskStepIntervalMissing{id});
    const double seconds = static_cast<double>(interval->second.count()) / 1e6;
    std::vector<MaskStepEntry> entries;
    entries.reserve(steps.size());
    for (const auto& step : steps) entries.push_back({seconds, &step});
    // A later entry with the same label and id replaces the earlier one.
    stepLabelEntry(stepLabelEntry(labels, maskStepGroupOf(device)), id) = std::move(entries);
  }

  std::vector<MaskStepReport> reports;
  for (const auto& one : series) {
    const auto& channel = one.channel();
    if (channel.isDeviceTotal()) continue;
    for (const auto& [label, devices] : labels) {
      bool covered = false;
      for (const auto& [id, entries] : devices) covered = covered || channel.covers(id);
      if (!covered) continue;
      std::vector<MaskStepRecord> records;
      for (const auto& [id, entries] : devices) {
        if (!channel.covers(id)) continue;
        for (const auto& entry : entries) {
          // A step without frames would come back with zero gaps, count as complete and pull the
          // mean towards its all-zero curves.
          if (!entry.step->frames.empty()) records.push_back(maskStepRecord(one, *entry.step, entry.interval));
        }
      }
      reports.emplace_back(channel, std::move(records), label);
    }
  }
  return Success(std::move(reports));
}

}  // namespace quantorium
