/*
 * Calculates what the gait page shows for one measurement file. calculateGaitResults picks the
 * pressure or the force path by the reader in the request; both read the first frame, work out a
 * frame range per device, stream those frames through the gait analysis and turn the steps found
 * into time series per foot. The pressure path then adds mask step reports. Devices may run at
 * different periods, so frame numbers are converted with the period of the device they belong to.
 * Reading and analysis failures come back as text in the Result.
 */
#include "gait/gait_results.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "analysis/basic_gait_analysis.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/text_form.h"
#include "foundation/worker.h"
#include "gait/analysis_streams.h"
#include "mask_model/mask_for_measurement.h"
#include "mask_results/archive_mask_results.h"
#include "pressure_charts/chart_read_task.h"

namespace quantorium {

namespace {

using std::chrono::microseconds;

// The reader's failure as the page shows it; a read that failed without a kind says so.
std::string readerFailureText(const std::optional<MeasurementIoMagicianFailure>& failure) {
  return failure ? textOf(*failure) : std::string("The measurement could not be read");
}

// The division is in floating point, so a period of 2500 microseconds stays 2.5 ms.
double msOf(microseconds period) { return static_cast<double>(period.count()) / 1000.0; }

// The frames [first, end) of a device with its own period over the span; `count` without an end.
DeviceFrameRange rangeOver(const TimeSpan& span, microseconds period, std::int64_t count) {
  // Without a positive period time cannot be turned into frames, so the span is ignored and the
  // whole device is taken. This also keeps zero out of the divisions below.
  if (period.count() <= 0) return {0, count};
  DeviceFrameRange range;
  range.first = span.start ? span.start->count() / period.count() : 0;
  // Both divisions drop the remainder: with a period of 10000, a start of 25000 gives frame 2 and
  // an end of 60000 gives 6, so frames 2 to 5 are taken. An end from the span is not capped at
  // count.
  range.end = span.end ? span.end->count() / period.count() : count;
  return range;
}

// One foot's values, one point per step. What firstContactA and firstContactB hold is settled by
// the contactOf function given to appendSide: two coordinates for pressure steps, the strike index
// and a constant 0 for force steps.
template <class Step>
struct SideSeries {
  StepFeatureList peakForce, cadence, contactTime, loadingRate, swingTime, strideTime, firstContactA, firstContactB;
};

// Swing time, stride time and cadence of a step need the step after it. A swing time of exactly 0
// on the last step marks that it has none, and its three points go together so that these series
// stay aligned. A zero earlier in the series is kept. Run it once per finished series, because a
// second run could drop another step.
void dropLastWithoutSuccessor(StepFeatureList& swing, StepFeatureList& stride, StepFeatureList& cadence) {
  if (swing.parameters.empty() || swing.parameters.back().value != 0) return;
  swing.parameters.pop_back();
  if (!stride.parameters.empty()) stride.parameters.pop_back();
  if (!cadence.parameters.empty()) cadence.parameters.pop_back();
}

// Adds one point per step to the eight series, all at the time timeOf gives. The callers' timeOf
// reads the step's first frame, so a step must have at least one. After the trimming at the end,
// swing, stride and cadence may be one point shorter than the rest, so do not pair series by
// position from the back.
template <class Step, class Force, class Time, class Contact>
void appendSide(const std::vector<Step>& steps, Time timeOf, Contact contactOf, Force, SideSeries<Step>& series) {
  for (const auto& step : steps) {
    const double time = timeOf(step);
    series.peakForce.parameters.push_back({time, step.peakForce});
    series.cadence.parameters.push_back({time, step.cadence});
    series.contactTime.parameters.push_back({time, double(step.stanceTime)});
    series.loadingRate.parameters.push_back({time, step.loadingRate});
    series.swingTime.parameters.push_back({time, double(step.swingTime)});
    // Stride is stance plus swing: 600 and 400 give 1000.
    series.strideTime.parameters.push_back({time, double(step.stanceTime + step.swingTime)});
    const auto [a, b] = contactOf(step);
    series.firstContactA.parameters.push_back({time, a});
    series.firstContactB.parameters.push_back({time, b});
  }
  dropLastWithoutSuccessor(series.swingTime, series.strideTime, series.cadence);
}

// Averages force over the steps of each foot and of both feet on a common time axis. Shorter steps
// are stretched, not padded with zeros, so their ends line up with the end of the longest step.
template <class Step, class ForceOf>
AnalysisFeature averageForceCurve(const std::vector<Step>& right, double rightPeriodMs, const std::vector<Step>& left,
                                  double leftPeriodMs, ForceOf forceOf) {
  // Every step is stretched to the longest in time, with a point per frame of the faster foot.
  double longestMs = 0;
  double periodMs = 0;
  for (const auto& [side, p] : {std::pair{&right, rightPeriodMs}, std::pair{&left, leftPeriodMs}}) {
    // A foot without steps or without a positive period has no say in the axis.
    if (side->empty() || !(p > 0)) continue;
    periodMs = periodMs > 0 ? std::min(periodMs, p) : p;
    for (const auto& step : *side) longestMs = std::max(longestMs, double(step.frames.size()) * p);
  }
  // 100 frames at 10 ms last 1000 ms and 180 at 5 ms last 900, so the axis has 1000 / 5 = 200
  // points. The small addend keeps a quotient that floating point leaves just under a whole number
  // from losing a point.
  const auto points = periodMs > 0 ? static_cast<std::size_t>(std::floor(longestMs / periodMs + 1e-9)) : 0;
  AnalysisFeature curve;
  // The combined curve is optional in the result; setting it here makes it present even when no
  // points follow.
  curve.both = StepFeatureList{};
  auto valueAt = [&](const std::vector<Step>& steps, double time) {
    double sum = 0;
    for (const auto& step : steps) {
      const auto n = step.frames.size();
      // The time becomes a share of the step's own frames: with a longest step of 1000 ms, time
      // 495 in a step of 100 frames reads frame 49, and in one of 60 frames reads frame 29.
      const auto at = static_cast<std::size_t>(std::floor(double(n) * time / longestMs + 1e-9));
      // The cap holds a rounded-up index inside the step. It relies on a step having at least one
      // frame, as n - 1 wraps around at zero.
      sum += forceOf(step.frames[std::min(at, n - 1)]);
    }
    return sum / double(steps.size());
  };
  const double rightCount = double(right.size());
  const double leftCount = double(left.size());
  const double divisor = rightCount + leftCount == 0 ? 1 : rightCount + leftCount;
  for (std::size_t i = 0; i < points; ++i) {
    const double time = double(i) * periodMs;
    const double r = right.empty() ? 0 : valueAt(right, time);
    const double l = left.empty() ? 0 : valueAt(left, time);
    if (!right.empty()) curve.right.parameters.push_back({time, r});
    if (!left.empty()) curve.left.parameters.push_back({time, l});
    // Weighting by step count makes this the mean over the steps of both feet, not of the two
    // curves: 10 right steps at 700 and 5 left at 400 give 9000 / 15 = 600.
    curve.both->parameters.push_back({time, (rightCount * r + leftCount * l) / divisor});
  }
  return curve;
}

// Each distinct period once, in order.
void addPeriod(std::vector<microseconds>& periods, microseconds period) {
  if (std::find(periods.begin(), periods.end(), period) == periods.end()) periods.push_back(period);
}

// The order inside each feature is right, left, both. Right and left have the same type, so the
// compiler would not notice a swap. No combined series is made for these six.
template <class Step>
void fill(AnalysisResultsForBgaPage& results, const SideSeries<Step>& right, const SideSeries<Step>& left) {
  results.peakForce = {right.peakForce, left.peakForce, std::nullopt};
  results.cadence = {right.cadence, left.cadence, std::nullopt};
  results.contactTime = {right.contactTime, left.contactTime, std::nullopt};
  results.loadingRate = {right.loadingRate, left.loadingRate, std::nullopt};
  results.swingTime = {right.swingTime, left.swingTime, std::nullopt};
  results.strideTime = {right.strideTime, left.strideTime, std::nullopt};
}

// The most specific text wins: the reader's own message, then the value that was out of range,
// then the bare name of the failure type. The name is looked up by the enumerator's number, so the
// names must stand in enumerator order.
std::string failureText(const BasicGaitAnalysisFailure& failure) {
  if (failure.readFailure) return *failure.readFailure;
  if (const auto& range = failure.outOfRange) {
    return "The " + range->quantity + " of " + range->device + " (" + formatDouble(range->value) + " " + range->unit +
           ") lies beyond what the analysis can show: the measurement's frame numbers or forces are out of range";
  }
  return std::string(EnumNames<AnalysisFailureType>::names[static_cast<std::size_t>(failure.type)]);
}

// Fits the measurement's mask to its devices, reads the mask results in a worker and reduces them
// to reports per step in another. The reference arguments must outlive every suspension;
// pressureResults ensures this by awaiting the call at once while it holds them.
QCoro::Task<Result<std::string, std::vector<MaskStepReport>>> maskReportsOf(
    std::filesystem::path file, const RawTesmarMeasurementInformation& raw, const TesmarStepsByDevice& steps,
    const GaitResultsContext& context) {
  using Out = Result<std::string, std::vector<MaskStepReport>>;
  const auto& mask = raw.metadata.mask();
  // No mask or no storage is not an error: the page gets an empty list of reports.
  if (!mask || !context.storage) co_return Out(Success(std::vector<MaskStepReport>{}));
  MeasurementConfigurations configurations;
  std::map<std::string, microseconds> periods;
  for (const auto& [header, last] : raw.deviceToLastFrameNumber) {
    const auto& information = header.offlineInformation();
    configurations.emplace_back(information.tesmarId(), information.configuration());
    periods[information.tesmarId()] = header.samplePeriod();
  }
  const auto fitted = maskForMeasurement(mask, configurations);
  // A mask that cannot be fitted to the devices is a failure, unlike a missing one.
  if (!fitted) co_return Out(Failure(std::string("Incompatible mask geometry")));
  MaskStepsByDevice stepsByDevice(steps.begin(), steps.end());
  try {
    auto series = co_await readArchiveMaskResultsInWorker(ChartReadTask::create(*context.storage),
                                                          {file, *fitted, std::nullopt, std::nullopt}, {}, {});
    auto reports = co_await runInWorker(
        "gait mask steps",
        [series = std::move(series), stepsByDevice = std::move(stepsByDevice), periods](const CancellationToken&) {
          return calculateMaskStepReports(series, stepsByDevice, periods);
        });
    if (reports.isFailure()) co_return Out(Failure(reports.failure() ? reports.failure()->toString() : std::string()));
    co_return Out(Success(std::move(reports).value()));
  } catch (const std::exception& e) {
    // Exceptions from the reading or the report worker end here as a failure text instead of
    // leaving the coroutine.
    co_return Out(Failure(std::string(e.what())));
  }
}

QCoro::Task<Result<std::string, AnalysisResultsForBgaPage>> pressureResults(GaitCalculationRequest request,
                                                                            GaitResultsContext context) {
  using Out = Result<std::string, AnalysisResultsForBgaPage>;
  auto magician = TesmarIoMagician::create();
  // Only the outcome of this read counts here; a file whose first frame cannot be read fails
  // before the rest is tried.
  const auto first = co_await magician->partialMeasurementByFrameNumber(request.file, 0, 1);
  if (first.isFailure()) co_return Out(Failure(readerFailureText(first.failure())));
  const auto raw = co_await magician->rawInfo(request.file);
  if (raw.isFailure()) co_return Out(Failure(readerFailureText(raw.failure())));
  const auto& information = raw.value();

  // Every device is read over the span in its own period.
  std::map<std::string, DeviceFrameRange> ranges;
  std::optional<std::int64_t> readFirst;
  std::int64_t readEnd = 0;
  std::optional<microseconds> duration;
  for (const auto& [header, last] : information.deviceToLastFrameNumber) {
    // The last frame number is inclusive: 999 means 1000 frames and -1 means none. The largest
    // number is kept as it is, since adding 1 would overflow.
    const auto count = last < std::numeric_limits<std::int64_t>::max() ? std::max<std::int64_t>(last + 1, 0) : last;
    const auto range = rangeOver(request.timeSpan, header.samplePeriod(), count);
    ranges[header.offlineInformation().tesmarId()] = range;
    // One stream serves the devices, so it must cover the union of their ranges: 100 to 200 and
    // 200 to 400 are read as 100 to 400. rangeOf below then gives each device its own part.
    readFirst = readFirst ? std::min(*readFirst, range.first) : range.first;
    readEnd = std::max(readEnd, range.end);
    const auto length = lengthOfFrames(header.samplePeriod(), count);
    // The shortest device sets the duration here, while forceResults takes the longest.
    duration = duration ? std::min(*duration, length) : length;
  }

  TesmarStreamOptions options;
  options.devicesToAnalyze = request.devicesListToAnalyze;
  // The ranges are captured by copy, so the lookup stays valid wherever the options are moved.
  options.rangeOf = [ranges](const TesmarMeasurementSensorHeader& header) -> std::optional<DeviceFrameRange> {
    const auto found = ranges.find(header.offlineInformation().tesmarId());
    if (found == ranges.end()) return std::nullopt;
    return found->second;
  };
  auto stream = getTesmarMeasurementStream(readEnd, true, magician, request.file, readFirst.value_or(0), std::move(options));
  BasicGaitAnalysisSettings settings{request.averageMaximumForcePercentage, request.lowerForceThreshold,
                                     request.minimumCycleDuration, request.maximumCycleDuration};
  auto analysed = co_await BasicGaitAnalysisAdapter::basicGaitAnalysis({TesmarResultsForFrameStreamDataIn{stream}, settings});
  if (analysed.isFailure()) {
    const auto text = failureText(analysed.failure().value_or(BasicGaitAnalysisFailure{}));
    zelvoLog()->error("Basic gait analysis failed: " + text);
    co_return Out(Failure(text));
  }
  // The result alternative matches the kind of stream passed in; std::get would throw on the other
  // one.
  const auto& result = std::get<TesmarBasicGaitAnalysisResult>(analysed.value());
  std::map<std::string, double> periods;
  std::vector<microseconds> framePeriods;
  for (const auto& [header, last] : information.deviceToLastFrameNumber) {
    periods[header.offlineInformation().tesmarId()] = msOf(header.samplePeriod());
    addPeriod(framePeriods, header.samplePeriod());
  }
  // The reference to periods is good because pressureSeriesOf calls the function before it
  // returns. The fields set after this call are the ones it leaves to its caller, as they need the
  // file's headers.
  auto results = pressureSeriesOf(
      result, [&periods](const TesmarOfflineDeviceInformation& device) { return periods[device.tesmarId()]; });
  results.startTime = microseconds(0);
  results.endTime = duration.value_or(microseconds(0));
  results.framePeriods = std::move(framePeriods);
  results.measurementDuration = duration.value_or(microseconds(0));
  auto reports = co_await maskReportsOf(request.file, information, result.steps, context);
  // A mask failure fails the whole calculation, although the gait results are ready by then.
  if (reports.isFailure()) co_return Out(Failure(reports.failure().value_or(std::string())));
  results.maskStepReports = std::move(reports).value();
  results.detection = settings;
  co_return Out(Success(std::move(results)));
}

QCoro::Task<Result<std::string, AnalysisResultsForBgaPage>> forceResults(GaitCalculationRequest request) {
  using Out = Result<std::string, AnalysisResultsForBgaPage>;
  auto magician = std::get<std::shared_ptr<OmbrilexIoMagician>>(request.ioMagician);
  // A request may choose this path with an empty pointer; a reader is then made here.
  if (!magician) magician = OmbrilexIoMagician::create();
  const auto first = co_await magician->partialMeasurementByFrameNumber(request.file, 0, 1);
  if (first.isFailure()) co_return Out(Failure(readerFailureText(first.failure())));
  const auto& measurement = first.value();

  std::vector<std::pair<OmbrilexDeviceOfflineProperties, DeviceFrameRange>> ranges;
  std::optional<std::int64_t> readFirst;
  std::int64_t readEnd = 0;
  microseconds duration{0};
  for (const auto& [device, header] : measurement.sensorHeaders()) {
    const auto range = rangeOver(request.timeSpan, device.timePerFrame(), header.totalFramesCount);
    ranges.emplace_back(device, range);
    readFirst = readFirst ? std::min(*readFirst, range.first) : range.first;
    readEnd = std::max(readEnd, range.end);
    // The longest device sets the measurement's duration.
    duration = std::max(duration, lengthOfFrames(device.timePerFrame(), header.totalFramesCount));
  }
  // Devices are found by equality in a plain list. The copy of the list lets the stream and the
  // step times below share this function without depending on the local one.
  auto rangeOf = [ranges](const OmbrilexDeviceOfflineProperties& device) -> std::optional<DeviceFrameRange> {
    for (const auto& [known, range] : ranges) {
      if (known == device) return range;
    }
    return std::nullopt;
  };
  auto stream = getOmbrilexMeasurementStream(readEnd, magician, request.file, readFirst.value_or(0), {rangeOf});
  // The force path has no average maximum force setting, so the first field stays empty.
  BasicGaitAnalysisSettings settings{std::nullopt, request.lowerForceThreshold, request.minimumCycleDuration,
                                     request.maximumCycleDuration};
  auto analysed = co_await BasicGaitAnalysisAdapter::basicGaitAnalysis({OmbrilexFrameStreamDataIn{stream}, settings});
  if (analysed.isFailure()) {
    const auto text = failureText(analysed.failure().value_or(BasicGaitAnalysisFailure{}));
    zelvoLog()->error("Basic gait analysis failed: " + text);
    co_return Out(Failure(text));
  }
  const auto& result = std::get<OmbrilexBasicGaitAnalysisResult>(analysed.value());
  // A step's frame index counts from the start of the device's range, so the range's first frame
  // is added: with 10 ms per frame, a range from 100 and index 25, the time is 10 * 125 = 1250 ms.
  // Without that the steps of a later span would be drawn from 0.
  auto results = forceSeriesOf(result, [rangeOf](const OmbrilexDeviceOfflineProperties& device, std::int64_t index) {
    const auto range = rangeOf(device);
    return msOf(device.timePerFrame()) * double((range ? range->first : 0) + index);
  });
  // The time axis spans every device's range, each in its own period.
  std::optional<microseconds> start, end;
  for (const auto& [device, range] : ranges) {
    const auto from = lengthOfFrames(device.timePerFrame(), range.first);
    // The axis ends at the last frame, not one past it: at 10 ms per frame, a range of 100 to 200
    // runs from 1000 to 1990 ms. An end of 0 stays at 0.
    const auto to = lengthOfFrames(device.timePerFrame(), std::max<std::int64_t>(range.end - 1, 0));
    start = start ? std::min(*start, from) : from;
    end = end ? std::max(*end, to) : to;
    addPeriod(results.framePeriods, device.timePerFrame());
  }
  // With no devices the measurement's own rate keeps the list of periods from being empty.
  if (ranges.empty()) addPeriod(results.framePeriods, measurement.sampleRate());
  results.startTime = start.value_or(microseconds(0));
  results.endTime = end.value_or(microseconds(0));
  results.measurementDuration = duration;
  results.detection = settings;
  co_return Out(Success(std::move(results)));
}

}  // namespace

// Multiplies period by count and saturates instead of overflowing, which is undefined for signed
// numbers. 10000 microseconds times 100 frames gives one second; a product out of range gives the
// largest duration, or the smallest if the signs differ.
microseconds lengthOfFrames(microseconds period, std::int64_t count) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(period.count(), count, &product)) {
    return (period.count() < 0) != (count < 0) ? microseconds::min() : microseconds::max();
  }
  return microseconds(product);
}

// A bound left out stays empty, and rangeOver then takes the device's first frame or its frame
// count instead.
TimeSpan TimeSpan::fromMilliseconds(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  TimeSpan span;
  if (start) span.start = std::chrono::milliseconds(*start);
  if (end) span.end = std::chrono::milliseconds(*end);
  return span;
}

// Turns the analysed pressure steps into the page's series. It fills in what follows from the
// steps alone; time axis, periods, mask reports and settings are left to the caller.
AnalysisResultsForBgaPage pressureSeriesOf(const TesmarBasicGaitAnalysisResult& result,
                                           const std::function<double(const TesmarOfflineDeviceInformation&)>& periodMsOf) {
  // Static, so the pointer sideOf returns for a missing foot stays valid after the call. For a
  // foot that exists the pointer leads into result.
  static const std::vector<TesmarStep> kNone;
  AnalysisResultsForBgaPage results;
  results.fileType = AnalysisFileType::tesmar;
  // Each foot is the first device of its side, timed in that device's own period.
  auto sideOf = [&](Chirality side) -> std::pair<const std::vector<TesmarStep>*, double> {
    for (const auto& [device, deviceSteps] : result.steps) {
      // Further devices on the same side are passed over.
      if (tesmarDeviceSide(device) == side) return {&deviceSteps, periodMsOf(device)};
    }
    return {&kNone, 0.0};
  };
  const auto [rightSteps, rightPeriod] = sideOf(Chirality::right);
  const auto [leftSteps, leftPeriod] = sideOf(Chirality::left);
  SideSeries<TesmarStep> right;
  SideSeries<TesmarStep> left;
  // Anterior-posterior is the x of the first contact, medio-lateral its y.
  auto contact = [](const TesmarStep& step) { return std::pair{step.firstContact[1], step.firstContact[0]}; };
  const double rp = rightPeriod;
  const double lp = leftPeriod;
  // Pressure frames carry their number in the measurement, so number times period is already the
  // time from its start and no range offset is added.
  appendSide(*rightSteps, [rp](const TesmarStep& s) { return double(s.frames.front().frameNumber()) * rp; }, contact, 0,
             right);
  appendSide(*leftSteps, [lp](const TesmarStep& s) { return double(s.frames.front().frameNumber()) * lp; }, contact, 0,
             left);
  fill(results, right, left);
  results.firstContactApDirection = {right.firstContactA, left.firstContactA, std::nullopt};
  results.firstContactMlDirection = {right.firstContactB, left.firstContactB, std::nullopt};
  // Pressure steps yield contact coordinates and no strike index; forceSeriesOf fills these three
  // features the other way round.
  results.firstContactStrikeIndex = AnalysisFeature::empty();
  results.averageForceCurve = averageForceCurve(*rightSteps, rp, *leftSteps, lp,
                                                [](const TesmarResultsForFrame& frame) { return frame.forceN(); });
  results.factorOfImbalance = result.factorOfImbalance.value;
  results.imbalanceSide = std::string(labelOf(result.factorOfImbalance.side));
  results.numberOfSteps = result.numberOfSteps;
  results.averageCadence = result.averageCadence;
  return results;
}

// The counterpart of pressureSeriesOf for force steps. stepTime turns a device and a frame index
// into milliseconds, because an index alone does not tell where the device's range began.
AnalysisResultsForBgaPage forceSeriesOf(const OmbrilexBasicGaitAnalysisResult& result,
                                        const std::function<double(const OmbrilexDeviceOfflineProperties&,
                                                                   std::int64_t index)>& stepTime) {
  static const std::vector<OmbrilexStep> kNone;
  AnalysisResultsForBgaPage results;
  results.fileType = AnalysisFileType::ombrilex;
  const OmbrilexDeviceOfflineProperties* rightDevice = nullptr;
  const OmbrilexDeviceOfflineProperties* leftDevice = nullptr;
  const std::vector<OmbrilexStep>* rightSteps = &kNone;
  const std::vector<OmbrilexStep>* leftSteps = &kNone;
  for (const auto& [device, steps] : result.steps) {
    // The null check keeps the first device of a side. The pointers lead into result.steps and
    // hold while result lives.
    if (device.chirality() == Chirality::right && !rightDevice) {
      rightDevice = &device;
      rightSteps = &steps;
    } else if (device.chirality() == Chirality::left && !leftDevice) {
      leftDevice = &device;
      leftSteps = &steps;
    }
  }
  SideSeries<OmbrilexStep> right;
  SideSeries<OmbrilexStep> left;
  auto contact = [](const OmbrilexStep& step) {
    // A step without strike indices counts as 0, so the series keeps one point per step.
    return std::pair{step.strikeIndices.empty() ? 0.0 : step.strikeIndices.front(), 0.0};
  };
  // stepTime needs a device, so a missing foot skips this and its series stay empty.
  if (rightDevice) {
    appendSide(*rightSteps, [&](const OmbrilexStep& s) { return stepTime(*rightDevice, s.frames.front().index); },
               contact, 0, right);
  }
  if (leftDevice) {
    appendSide(*leftSteps, [&](const OmbrilexStep& s) { return stepTime(*leftDevice, s.frames.front().index); },
               contact, 0, left);
  }
  fill(results, right, left);
  results.firstContactStrikeIndex = {right.firstContactA, left.firstContactA, std::nullopt};
  results.firstContactApDirection = AnalysisFeature::empty();
  results.firstContactMlDirection = AnalysisFeature::empty();
  // A missing foot passes a period of 0 and no steps, which averageForceCurve leaves out of the
  // axis.
  results.averageForceCurve = averageForceCurve(*rightSteps, rightDevice ? msOf(rightDevice->timePerFrame()) : 0.0, *leftSteps,
                                                leftDevice ? msOf(leftDevice->timePerFrame()) : 0.0,
                                                [](const FrameWithIndex& frame) { return frame.frame.totalForce(); });
  results.factorOfImbalance = result.factorOfImbalance;
  results.imbalanceSide = std::string(EnumNames<Chirality>::names[static_cast<std::size_t>(result.imbalanceSide)]);
  results.numberOfSteps = result.numberOfSteps;
  results.averageCadence = result.averageCadence;
  // The averages per foot come ready from the force analysis; pressureSeriesOf does not set them.
  results.rightAverages = result.rightAverages;
  results.leftAverages = result.leftAverages;
  return results;
}

QCoro::Task<Result<std::string, AnalysisResultsForBgaPage>> calculateGaitResults(GaitCalculationRequest request,
                                                                                 GaitResultsContext context) {
  // The alternative held decides, not whether its pointer is set. The context goes to the pressure
  // path alone, as only that one makes mask reports.
  if (std::holds_alternative<std::shared_ptr<OmbrilexIoMagician>>(request.ioMagician)) {
    co_return co_await forceResults(std::move(request));
  }
  co_return co_await pressureResults(std::move(request), std::move(context));
}

}  // namespace quantorium
