/*
 * Turns a pulled stream of chunks into a gait result, with one path for pressure input and one for
 * force input. basicGaitAnalysis picks the path and hands the stream to a consumer coroutine,
 * which feeds each chunk's frames to the step detection and gathers the steps in one progress
 * record per device. That list of records belongs to basicGaitAnalysis and is filled by reference,
 * so the steps are converted only after the consumer has returned without a failure. Pressure
 * steps then pass through redetectTesmarSteps before the summary is calculated. Standard
 * exceptions from either path end in basicGaitAnalysis as failures.
 */
#include "analysis/basic_gait_analysis.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "analysis/step_detection.h"

namespace quantorium {

namespace {

// What is kept for one device between chunks. The detection takes `run` by move and hands it back
// as `carried`, so detection resumes at a chunk border instead of starting afresh.
template <class Device, class Frame, class Step>
struct DeviceProgress {
  Device device;
  std::chrono::microseconds framePeriod{0};
  StepRun<Frame> run;
  std::vector<Step> steps;
};

// Searches by device equality and appends on a miss, so the list keeps the order in which devices
// first appear. `period` counts only for a new entry. The returned reference holds only until the
// next call, because push_back may reallocate.
template <class Progress, class Device>
Progress& progressOf(std::vector<Progress>& devices, const Device& device, std::chrono::microseconds period) {
  for (auto& entry : devices) {
    if (entry.device == device) return entry;
  }
  devices.push_back(Progress{device, period, {}, {}});
  return devices.back();
}

void checkPeriod(std::chrono::microseconds period) {
  if (period.count() <= 0) throw std::runtime_error("Scan period is less than or equal to 0");
}

using TesmarProgress = DeviceProgress<TesmarOfflineDeviceInformation, TesmarResultsForFrame, BaseTesmarStep>;
using OmbrilexProgress = DeviceProgress<OmbrilexDeviceOfflineProperties, FrameWithIndex, BaseOmbrilexStep>;

// Nothing: the stream ended; a failure text: the reader's.
using ChunkFailure = std::optional<std::string>;

// The stream is taken by value so that the coroutine owns it while suspended; `settings` and
// `devices` are references and must outlive the awaited task.
QCoro::Task<ChunkFailure> consumeTesmar(ChunkStream<TesmarResultsChunk> stream, const BasicGaitAnalysisSettings& settings,
                                        std::vector<TesmarProgress>& devices) {
  for (;;) {
    auto next = co_await stream();
    if (!next) co_return std::nullopt;
    if (next->isFailure()) co_return next->failure().value_or(std::string("the measurement could not be read"));
    for (const auto& [header, frames] : next->value()) {
      // Checked before progressOf, so a bad period adds no device and never reaches the step
      // calculation.
      checkPeriod(header.samplePeriod());
      auto& device = progressOf(devices, header.offlineInformation(), header.samplePeriod());
      device.framePeriod = header.samplePeriod();
      auto found = calculateTesmarSteps(tesmarDeviceSide(device.device), settings.lowerForceThreshold,
                                        std::move(device.run), frames, settings.maximumCycleDuration,
                                        settings.minimumCycleDuration, periodMs(device.framePeriod));
      // The call above left `run` moved from; it must be refilled before this device's next chunk.
      device.run = std::move(found.carried);
      for (auto& step : found.steps) device.steps.push_back(std::move(step));
    }
  }
}

QCoro::Task<ChunkFailure> consumeOmbrilex(ChunkStream<OmbrilexMeasurement> stream,
                                          const BasicGaitAnalysisSettings& settings,
                                          std::vector<OmbrilexProgress>& devices) {
  for (;;) {
    auto next = co_await stream();
    if (!next) co_return std::nullopt;
    if (next->isFailure()) co_return next->failure().value_or(std::string("the measurement could not be read"));
    for (const auto& [properties, frames] : next->value().data()) {
      checkPeriod(properties.timePerFrame());
      auto& device = progressOf(devices, properties, properties.timePerFrame());
      // The period comes from the device's entry, as set when that was created; the pressure path
      // refreshes it with each chunk and passes it in milliseconds.
      auto found = calculateOmbrilexSteps(properties.chirality(), settings.lowerForceThreshold, std::move(device.run),
                                          frames, settings.maximumCycleDuration, settings.minimumCycleDuration,
                                          device.framePeriod);
      device.run = std::move(found.carried);
      for (auto& step : found.steps) device.steps.push_back(std::move(step));
    }
  }
}

// Moves the steps out of `devices`, so call it once, after the stream has ended.
template <class Base, class Progress>
auto baseStepsOf(std::vector<Progress>& devices) {
  StepsPerDevice<decltype(devices.front().device), Base> steps;
  for (auto& device : devices) steps.push_back({device.device, device.framePeriod, std::move(device.steps)});
  return steps;
}

}  // namespace

TesmarStepsPerDevice redetectTesmarSteps(const TesmarStepsPerDevice& steps, const BasicGaitAnalysisSettings& settings) {
  if (!settings.averageMaximumForcePercentage) return steps;
  double largestPeak = 0;
  bool anyStep = false;
  for (const auto& entry : steps) {
    for (const auto& step : entry.steps) {
      largestPeak = anyStep ? std::max(largestPeak, step.peakForce) : step.peakForce;
      anyStep = true;
    }
  }
  if (!anyStep) return steps;
  // With 20 percent and a largest peak of 800 N the raised threshold is 160 N, above a lower
  // threshold of 30, so the steps are scanned again. With 3 percent it is 24 N and they are
  // returned as they are.
  const int raised = checkedGaitInt(*settings.averageMaximumForcePercentage * largestPeak / 100.0, "all devices",
                                    "raised force threshold", "N");
  if (settings.lowerForceThreshold >= raised) return steps;
  TesmarStepsPerDevice redetected;
  for (const auto& entry : steps) {
    const double p = periodMs(entry.framePeriod);
    const std::string& id = entry.device.tesmarId();
    std::vector<TesmarStep> kept;
    for (const auto& step : entry.steps) {
      auto rescanned = rescanFramesWithNewThreshold(raised, step.frames, settings.minimumCycleDuration,
                                                    settings.maximumCycleDuration, step.chirality, p);
      if (!rescanned) continue;
      // Swing time, stride time, step number, cadence and first contact stay those of the first
      // detection; only the values set below follow the rescanned frames.
      TesmarStep next = step;
      next.frames = std::move(rescanned->frames);
      // Frames 120 to 180 at 10 ms give 600 ms. The frame numbers become doubles before the
      // subtraction, so it cannot overflow an integer.
      next.stanceTime = checkedGaitInt(
          (static_cast<double>(next.frames.back().frameNumber()) - static_cast<double>(next.frames.front().frameNumber())) *
              p,
          id, "stance time", "ms");
      next.peakForce = 0;
      for (const auto& frame : next.frames) next.peakForce = std::max(next.peakForce, frame.forceN());
      next.loadingRate = calculateTesmarStepLoadingRate(BaseTesmarStep{next.chirality, next.frames}, next.peakForce, p);
      kept.push_back(std::move(next));
    }
    // A device whose steps were all dropped stays in the result with an empty list, so the devices
    // and their order do not change.
    redetected.push_back({entry.device, entry.framePeriod, std::move(kept)});
  }
  return redetected;
}

QCoro::Task<BasicGaitAnalysisAdapter::Outcome> BasicGaitAnalysisAdapter::basicGaitAnalysis(BasicGaitAnalysisDataIn dataIn) {
  const auto settings = dataIn.settings;
  std::optional<GaitValueOutOfRange> outOfRange;
  try {
    if (auto* pressure = std::get_if<TesmarResultsForFrameStreamDataIn>(&dataIn.measurementStream)) {
      // Calling an empty std::function would throw, and the general handler below would report
      // that as unknownError instead.
      if (!pressure->stream) co_return Failure(BasicGaitAnalysisFailure{AnalysisFailureType::invalidInput, {}});
      std::vector<TesmarProgress> devices;
      const auto failed = co_await consumeTesmar(std::move(pressure->stream), settings, devices);
      if (failed) co_return Failure(BasicGaitAnalysisFailure{AnalysisFailureType::unknownError, *failed});
      auto steps = convertBaseStepsToTesmarSteps(baseStepsOf<BaseTesmarStep>(devices));
      co_return Success(BasicGaitAnalysisResult(
          calculateTesmarBasicGaitAnalysisParameters(redetectTesmarSteps(steps, settings))));
    }
    auto& force = std::get<OmbrilexFrameStreamDataIn>(dataIn.measurementStream);
    if (!force.stream) co_return Failure(BasicGaitAnalysisFailure{AnalysisFailureType::invalidInput, {}});
    std::vector<OmbrilexProgress> devices;
    const auto failed = co_await consumeOmbrilex(std::move(force.stream), settings, devices);
    if (failed) co_return Failure(BasicGaitAnalysisFailure{AnalysisFailureType::unknownError, *failed});
    auto steps = convertBaseStepsToOmbrilexSteps(baseStepsOf<BaseOmbrilexStep>(devices));
    co_return Success(BasicGaitAnalysisResult(calculateOmbrilexBasicGaitAnalysisParameters(steps)));
  } catch (const GaitValueOutOfRangeError& error) {
    // Taken out here, returned after the handler: the exception object ends with it.
    outOfRange = error.value();
  } catch (const std::exception&) {
  }
  if (outOfRange) co_return Failure(BasicGaitAnalysisFailure{AnalysisFailureType::invalidInput, {}, std::move(outOfRange)});
  co_return Failure(BasicGaitAnalysisFailure{AnalysisFailureType::unknownError, {}});
}

}  // namespace quantorium
