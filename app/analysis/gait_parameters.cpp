/*
 * Turns the detected steps of each device into step records and sums these up for the whole
 * measurement. Templates do the arithmetic once for both frame kinds, with small overloads hiding
 * how a frame gives its force and position. The two conversions walk a device's steps in order,
 * since swing, stride and cadence need the start of the following step. The basic analysis
 * functions then pick one device for each foot, compare the feet and still keep the steps of every
 * device in the result. No state is held between calls, and a time or cadence that does not fit an
 * int ends the call with an exception.
 */
#include "analysis/gait_parameters.h"
#include "analysis/step_detection.h"
#include "analysis/strike_index.h"
#include "foundation/ascii_case.h"
#include "foundation/checked_int.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

namespace quantorium {

namespace {

// The overloads stand ahead of the templates, where ordinary name lookup finds them. A further
// frame kind needs both a force and a position here.
double forceOf(const TesmarResultsForFrame& frame) { return frame.forceN(); }
double forceOf(const FrameWithIndex& frame) { return frame.frame.totalForce(); }
std::int64_t positionOf(const TesmarResultsForFrame& frame) { return frame.frameNumber(); }
std::int64_t positionOf(const FrameWithIndex& frame) { return frame.index; }

// An empty sequence gives 0. Otherwise the first force replaces the starting 0 whatever its sign,
// so forces of -3 and -1 give -1 and not 0.
template <class Frames>
double peakOf(const Frames& frames) {
  double peak = 0;
  bool first = true;
  for (const auto& frame : frames) {
    const double force = forceOf(frame);
    if (first || force > peak) peak = force;
    first = false;
  }
  return peak;
}

// Mean slope of the force over a part of its rise, in force per millisecond. peakForce must be the
// value peakOf found in these same frames, because the peak is searched by exact comparison: a
// rounded value would not be found and the rate would be 0.
template <class Frames>
double loadingRateOf(const Frames& frames, double peakForce, double framePeriodMs) {
  const auto n = static_cast<std::int64_t>(frames.size());
  std::int64_t p = 0;
  while (p < n && forceOf(frames[static_cast<std::size_t>(p)]) != peakForce) ++p;
  if (p >= n) return 0;
  auto force = [&](std::int64_t j) { return forceOf(frames[static_cast<std::size_t>(j)]); };
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  std::optional<std::int64_t> localMaximum;
  // Looks for an early bump, the first frame after the start whose force is above the next one's.
  // The scan can stop short of the pair that reaches the peak: p is the first frame at the peak,
  // so that pair only rises.
  for (std::int64_t j = 1; j < p - 1; ++j) {
    if (force(j) > force(j + 1)) {
      localMaximum = j;
      break;
    }
  }
  if (localMaximum) {
    // With a bump, the slope runs from 20 % to 80 % of the way to it, widened outwards to whole
    // frames. A bump at frame 12 gives 2.4 and 9.6, so frames 2 and 10.
    lo = static_cast<std::int64_t>(std::floor(0.2 * static_cast<double>(*localMaximum)));
    hi = static_cast<std::int64_t>(std::ceil(0.8 * static_cast<double>(*localMaximum)));
  } else {
    // Without a bump, the slope runs from 3 % to 12 % of the way to the peak. A peak at frame 40
    // gives 1.2 and 4.8, so frames 1 and 5.
    lo = static_cast<std::int64_t>(std::floor(0.03 * static_cast<double>(p)));
    hi = static_cast<std::int64_t>(std::ceil(0.12 * static_cast<double>(p)));
  }
  // The two ends meet only when the peak is the very first frame, which leaves no rise to measure
  // and a divisor of 0.
  if (hi == lo || framePeriodMs <= 0) return 0;
  return (force(hi) - force(lo)) / (framePeriodMs * static_cast<double>(hi - lo));
}

template <class Step>
double summedForce(const std::vector<Step>& steps) {
  double sum = 0;
  for (const auto& step : steps) {
    for (const auto& frame : step.frames) sum += forceOf(frame);
  }
  return sum;
}

// The difference of the feet as a percentage of their total: sums of 300 and 100 give 200 / 400,
// so 50 on the left. Two feet without force give 0 instead of 0 / 0. Equal sums are reported as
// the right side, so the side means nothing when the value is 0.
template <class Step>
FactorOfImbalance imbalanceOf(const std::vector<Step>& left, const std::vector<Step>& right) {
  const double l = summedForce(left);
  const double r = summedForce(right);
  FactorOfImbalance factor;
  factor.value = l + r == 0 ? 0 : std::abs(l - r) / (l + r) * 100.0;
  factor.side = l > r ? Chirality::left : Chirality::right;
  return factor;
}

// Ceiling that does not step over a whole number that the floating point missed by a hair.
double ceilOf(double value) { return std::ceil(value - 1e-9); }

// Both feet are laid on one time axis, position times the foot's own period, so their positions
// must count from the same moment. The steps of a foot must be in time order and hold at least one
// frame each.
template <class Step>
double averageCadenceOf(const std::vector<Step>& left, std::chrono::microseconds leftPeriod,
                        const std::vector<Step>& right, std::chrono::microseconds rightPeriod) {
  // One step on each foot also gives 0: a cadence needs two steps on at least one foot.
  if (left.size() <= 1 && right.size() <= 1) return 0;
  double first = 0;
  double last = 0;
  bool any = false;
  auto take = [&](const std::vector<Step>& steps, std::chrono::microseconds period) {
    if (steps.empty()) return;
    const double p = periodMs(period);
    const double start = static_cast<double>(positionOf(steps.front().frames.front())) * p;
    // The end is the start of the last step, not its last frame, so the span covers whole step
    // intervals only.
    const double end = static_cast<double>(positionOf(steps.back().frames.front())) * p;
    // The first foot taken sets both bounds outright. Comparing it with the initial 0 would pull
    // the start of the span back to 0.
    first = any ? std::min(first, start) : start;
    last = any ? std::max(last, end) : end;
    any = true;
  };
  take(left, leftPeriod);
  take(right, rightPeriod);
  const double span = std::abs(last - first);
  if (span <= 0) return 0;
  // Both feet: every step start after the first is one step. One foot alone: each stride holds
  // two steps, as each step's own cadence counts them.
  const double steps = !left.empty() && !right.empty()
                           ? static_cast<double>(left.size() + right.size() - 1)
                           : 2.0 * static_cast<double>(std::max(left.size(), right.size()) - 1);
  // Five steps on each foot with 4500 ms between the outer starts give 9 * 60000 / 4500 = 120.
  // Five steps of one foot over 4000 ms count as 8 and give 120 too. A fraction is rounded up, so
  // 100.2 becomes 101.
  return ceilOf(steps * 60000.0 / span);
}

// With several devices on one side the first in the list wins. The pointer leads into the caller's
// vector and holds only while that vector lives unchanged; it is null when no device has the side.
template <class Entry>
const Entry* firstOfSide(const std::vector<Entry>& steps, auto sideOf, Chirality side) {
  for (const auto& entry : steps) {
    if (sideOf(entry.device) == side) return &entry;
  }
  return nullptr;
}

// Counts over all devices, so a second device on a side, or one without a side, adds to the number
// although its steps do not enter the comparison of the feet.
template <class Step>
int countSteps(const auto& steps) {
  int count = 0;
  for (const auto& entry : steps) count += static_cast<int>(entry.steps.size());
  return count;
}

}  // namespace

Chirality tesmarDeviceSide(const TesmarOfflineDeviceInformation& device) {
  std::string side = device.configuration().sensorGeometry().sensorChirality();
  side = asciiLower(side);
  if (side == "left") return Chirality::left;
  if (side == "right") return Chirality::right;
  return Chirality::none;
}

// The error carries the unconverted double with its unit, so the caller can report the value that
// did not fit.
int checkedGaitInt(double value, const std::string& device, const char* quantity, const char* unit) {
  const auto checked = checkedInt(value, IntRounding::truncate);
  if (checked.isNone()) throw GaitValueOutOfRangeError(GaitValueOutOfRange{device, quantity, value, unit});
  return checked.value();
}

double calculateTesmarStepLoadingRate(const BaseTesmarStep& step, double peakForce, double framePeriodMs) {
  return loadingRateOf(step.frames, peakForce, framePeriodMs);
}

double calculateOmbrilexStepLoadingRate(const BaseOmbrilexStep& step, double peakForce, double framePeriodMs) {
  return loadingRateOf(step.frames, peakForce, framePeriodMs);
}

// Each base step must hold at least one frame, as its first and last are read unchecked. Devices
// are converted apart from each other and keep their order and frame period.
TesmarStepsPerDevice convertBaseStepsToTesmarSteps(const TesmarBaseStepsPerDevice& steps) {
  TesmarStepsPerDevice converted;
  for (const auto& entry : steps) {
    const double p = periodMs(entry.framePeriod);
    const auto side = tesmarDeviceSide(entry.device);
    const std::string& id = entry.device.tesmarId();
    std::vector<TesmarStep> records;
    records.reserve(entry.steps.size());
    for (std::size_t k = 0; k < entry.steps.size(); ++k) {
      const auto& base = entry.steps[k];
      TesmarStep step;
      step.chirality = side;
      step.frames = base.frames;
      const double frames = framesBetween(base.frames.front().frameNumber(), base.frames.back().frameNumber());
      if (k + 1 < entry.steps.size()) {
        const double stance = frames * p;
        // Swing runs from the last frame of this step to the first frame of the next one on the
        // same device, so the steps must be in time order.
        const double swing = framesBetween(base.frames.back().frameNumber(), entry.steps[k + 1].frames.front().frameNumber()) * p;
        step.stanceTime = checkedGaitInt(stance, id, "stance time", "ms");
        step.swingTime = checkedGaitInt(swing, id, "swing time", "ms");
        // The stride is truncated from the exact sum, not added up from the stored parts. A stance
        // of 600.6 and a swing of 400.6 are stored as 600 and 400, but the stride as 1001.
        step.strideTime = checkedGaitInt(stance + swing, id, "stride time", "ms");
        // A stride holds two steps, hence 120000 and not 60000 milliseconds a minute: a stride of
        // 1000 ms gives 120.
        step.cadence = stance + swing > 0 ? 120000.0 / (stance + swing) : 0;
      } else {
        // The last step: its frames times the period in whole milliseconds.
        step.stanceTime = checkedGaitInt(frames * std::trunc(p), id, "stance time", "ms");
        // With no following step there is no swing to measure. Swing time and cadence keep the
        // values the record was created with, and the stride is the stance alone.
        step.strideTime = step.stanceTime;
      }
      step.stepNumber = static_cast<int>(k + 1);
      // The peak has to be set before the loading rate, which searches the frames for exactly this
      // value.
      step.peakForce = peakOf(base.frames);
      step.loadingRate = calculateTesmarStepLoadingRate(base, step.peakForce, p);
      const auto& cop = base.frames.front().copMm();
      step.firstContact = {cop.y, cop.x};
      records.push_back(std::move(step));
    }
    converted.push_back({entry.device, entry.framePeriod, std::move(records)});
  }
  return converted;
}

OmbrilexStepsPerDevice convertBaseStepsToOmbrilexSteps(const OmbrilexBaseStepsPerDevice& steps) {
  OmbrilexStepsPerDevice converted;
  for (const auto& entry : steps) {
    const double p = periodMs(entry.framePeriod);
    const std::string name = entry.device.name();
    std::vector<OmbrilexStep> records;
    records.reserve(entry.steps.size());
    for (std::size_t k = 0; k < entry.steps.size(); ++k) {
      const auto& base = entry.steps[k];
      OmbrilexStep step;
      step.chirality = entry.device.chirality();
      step.frames = base.frames;
      // Stance needs no following step, so here the last step is timed by the same formula as the
      // others.
      step.stanceTime = checkedGaitInt(framesBetween(base.frames.front().index, base.frames.back().index) * p, name,
                                       "stance time", "ms");
      if (k + 1 < entry.steps.size()) {
        step.swingTime = checkedGaitInt(framesBetween(base.frames.back().index, entry.steps[k + 1].frames.front().index) * p,
                                        name, "swing time", "ms");
        // This stride adds the two times already truncated, so 600.6 and 400.6 give 1000, and the
        // cadence below rests on that whole number. The cast keeps the sum in floating point, so
        // large times reach the range check instead of overflowing an int.
        step.strideTime = checkedGaitInt(static_cast<double>(step.stanceTime) + step.swingTime, name, "stride time", "ms");
        step.cadence = step.strideTime > 0 ? 120000.0 / step.strideTime : 0;
      } else {
        step.strideTime = step.stanceTime;
      }
      step.peakForce = peakOf(base.frames);
      step.strikeIndices = calculateStrikeIndeces(base.frames, entry.device.sensorDivision());
      step.loadingRate = calculateOmbrilexStepLoadingRate(base, step.peakForce, p);
      records.push_back(std::move(step));
    }
    converted.push_back({entry.device, entry.framePeriod, std::move(records)});
  }
  return converted;
}

const DeviceSteps<TesmarOfflineDeviceInformation, TesmarStep>* determineTesmarSensorOrientation(
    const TesmarStepsPerDevice& steps, Chirality side) {
  return firstOfSide(steps, tesmarDeviceSide, side);
}

const DeviceSteps<OmbrilexDeviceOfflineProperties, OmbrilexStep>* determineOmbrilexSensorOrientation(
    const OmbrilexStepsPerDevice& steps, Chirality side) {
  return firstOfSide(steps, [](const OmbrilexDeviceOfflineProperties& device) { return device.chirality(); }, side);
}

FactorOfImbalance calculateFactorOfImbalanceTesmar(const std::vector<TesmarStep>& left,
                                                   const std::vector<TesmarStep>& right) {
  return imbalanceOf(left, right);
}

FactorOfImbalance calculateFactorOfImbalanceOmbrilex(const std::vector<OmbrilexStep>& left,
                                                     const std::vector<OmbrilexStep>& right) {
  return imbalanceOf(left, right);
}

int calculateAverageCadenceTesmar(const std::vector<TesmarStep>& left, std::chrono::microseconds leftPeriod,
                                  const std::vector<TesmarStep>& right, std::chrono::microseconds rightPeriod) {
  return checkedGaitInt(averageCadenceOf(left, leftPeriod, right, rightPeriod), "both feet", "average cadence", "steps/min");
}

int calculateAverageCadenceOmbrilex(const std::vector<OmbrilexStep>& left, std::chrono::microseconds leftPeriod,
                                    const std::vector<OmbrilexStep>& right, std::chrono::microseconds rightPeriod) {
  return checkedGaitInt(averageCadenceOf(left, leftPeriod, right, rightPeriod), "both feet", "average cadence", "steps/min");
}

// Builds means by adding each step's share to fields that must start at 0. No steps return the
// fields untouched.
AverageAndStandardDeviationForFeatures calculateAverageAndStandardDeviationForFeatures(
    const std::vector<OmbrilexStep>& steps) {
  AverageAndStandardDeviationForFeatures averages;
  if (steps.empty()) return averages;
  const double all = static_cast<double>(steps.size());
  // This is 0 for a single step, but then no step has a successor and the division is never
  // reached.
  const double withSuccessor = static_cast<double>(steps.size() - 1);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    averages.peakForce += step.peakForce / all;
    averages.contactTime += step.stanceTime / all;
    // A step without strike indices counts as 0 and still takes its full share, which draws the
    // mean towards 0.
    averages.firstContact += (step.strikeIndices.empty() ? 0.0 : step.strikeIndices.front()) / all;
    averages.loadingRate += step.loadingRate / all;
    // The last step has no swing, and its stride is only its stance, so it is left out here.
    // Strides of 1000, 1020 and a last 640 average to 1010, while the stance mean covers all three
    // steps.
    if (i + 1 < steps.size()) {
      averages.cadence += step.cadence / withSuccessor;
      averages.swingTime += step.swingTime / withSuccessor;
      averages.strideTime += step.strideTime / withSuccessor;
    }
  }
  return averages;
}

namespace {

// The summary both kinds share: the feet, the step count, the imbalance and the average cadence.
template <class Step, class Device>
struct Summary {
  std::vector<Step> left;
  std::vector<Step> right;
  int numberOfSteps = 0;
  FactorOfImbalance imbalance;
  int averageCadence = 0;
};

// The orientation function chooses the device for each foot. A foot without a device stays an
// empty list, and the period of 0 passed for it below is never used, as the cadence skips empty
// feet.
template <class Device, class Step, class Orientation>
Summary<Step, Device> summaryOf(const StepsPerDevice<Device, Step>& steps, Orientation orientation) {
  const auto* right = orientation(steps, Chirality::right);
  const auto* left = orientation(steps, Chirality::left);
  Summary<Step, Device> summary;
  if (right) summary.right = right->steps;
  if (left) summary.left = left->steps;
  summary.numberOfSteps = countSteps<Step>(steps);
  summary.imbalance = imbalanceOf(summary.left, summary.right);
  summary.averageCadence = checkedGaitInt(
      averageCadenceOf(summary.left, left ? left->framePeriod : std::chrono::microseconds{}, summary.right,
                       right ? right->framePeriod : std::chrono::microseconds{}),
      "both feet", "average cadence", "steps/min");
  return summary;
}

}  // namespace

// The result lists every device with its steps, also those that stand for neither foot. A cadence
// beyond the int range throws before any result is built.
TesmarBasicGaitAnalysisResult calculateTesmarBasicGaitAnalysisParameters(const TesmarStepsPerDevice& steps) {
  const auto summary = summaryOf(steps, determineTesmarSensorOrientation);
  TesmarBasicGaitAnalysisResult result;
  for (const auto& entry : steps) result.steps.emplace_back(entry.device, entry.steps);
  result.numberOfSteps = summary.numberOfSteps;
  result.factorOfImbalance = summary.imbalance;
  result.averageCadence = summary.averageCadence;
  return result;
}

OmbrilexBasicGaitAnalysisResult calculateOmbrilexBasicGaitAnalysisParameters(const OmbrilexStepsPerDevice& steps) {
  const auto summary = summaryOf(steps, determineOmbrilexSensorOrientation);
  OmbrilexBasicGaitAnalysisResult result;
  for (const auto& entry : steps) result.steps.emplace_back(entry.device, entry.steps);
  result.numberOfSteps = summary.numberOfSteps;
  result.factorOfImbalance = summary.imbalance.value;
  result.imbalanceSide = summary.imbalance.side;
  result.averageCadence = summary.averageCadence;
  // A foot without a device has an empty list here, so its averages stay at their initial values.
  result.leftAverages = calculateAverageAndStandardDeviationForFeatures(summary.left);
  result.rightAverages = calculateAverageAndStandardDeviationForFeatures(summary.right);
  return result;
}

}  // namespace quantorium
