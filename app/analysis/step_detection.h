#pragma once
// Step detection: the runs of consecutive frames during which a foot is loaded (force at or above
// the threshold) whose duration lies strictly between the minimum and the maximum cycle duration.
// Frames come chunk by chunk; what a device's run needs from its earlier chunks is carried in its
// StepRun, so the steps found are the same however the frames are cut into chunks.
//
//   StepRun<TesmarResultsForFrame> run;
//   auto found = calculateTesmarSteps(side, 30, run, chunkFrames, 3000, 200, 10.0);
//   run = std::move(found.carried);
//
// Thread contract: plain values.

#include <chrono>
#include <optional>
#include <vector>

#include "analysis/gait_model.h"

namespace quantorium {

// What a device's detection carries from one chunk into the next.
template <class Frame>
struct StepRun {
  std::vector<Frame> frames;  // the open run
  // A frame below the threshold was seen: a foot loaded at the very start is not a step.
  bool armed = false;
  // Force frames: the previous frame joined the run (a dropped frame then continues it).
  bool previousJoined = false;
  // Force frames: the index the chunk's first frame gets.
  std::int64_t nextIndex = 0;
};

template <class Step, class Frame>
struct DetectedSteps {
  std::vector<Step> steps;
  StepRun<Frame> carried;
};

// `framePeriodMs`: the device's frame period.
DetectedSteps<BaseTesmarStep, TesmarResultsForFrame> calculateTesmarSteps(
    Chirality side, int lowerForceThreshold, StepRun<TesmarResultsForFrame> carried,
    const std::vector<TesmarResultsForFrame>& frames, int maximumCycleDuration, int minimumCycleDuration,
    double framePeriodMs);

// `framePeriod`: the device's time per frame. A dropped frame counts as force 0 and continues a
// step but never starts one.
DetectedSteps<BaseOmbrilexStep, FrameWithIndex> calculateOmbrilexSteps(
    Chirality side, int lowerForceThreshold, StepRun<FrameWithIndex> carried, const std::vector<OmbrilexFrame>& frames,
    int maximumCycleDuration, int minimumCycleDuration, std::chrono::microseconds framePeriod);

// The step's frames detected again with a raised threshold: the first run at or above it that
// qualifies, or nothing.
std::optional<BaseTesmarStep> rescanFramesWithNewThreshold(int raisedThreshold,
                                                           const std::vector<TesmarResultsForFrame>& frames,
                                                           int minimumCycleDuration, int maximumCycleDuration,
                                                           Chirality side, double framePeriodMs);

// Frames from first to last, in doubles: frame numbers from a file may lie so far apart that their
// int64 difference overflows.
inline double framesBetween(std::int64_t first, std::int64_t last) {
  return static_cast<double>(last) - static_cast<double>(first);
}

// Milliseconds between two force-frame indices.
inline double ombrilexDurationMs(std::int64_t frames, std::chrono::microseconds framePeriod) {
  return static_cast<double>(frames) * static_cast<double>(framePeriod.count()) / 1000.0;
}

}  // namespace quantorium
