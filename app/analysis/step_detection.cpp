/*
 * Splits a stream of frames into steps with a small state machine: detection arms on a frame below
 * the threshold, gathers frames at or above it, and judges the run when the force falls again. The
 * two chunked functions take the state by value and hand it back in the result, so the caller must
 * pass it into the next call. The rescan starts from an empty state and stops at its first
 * qualifying run.
 */
#include "analysis/step_detection.h"

namespace quantorium {

namespace {

// Both bounds are exclusive: with a minimum of 200, a run of exactly 200 ms is rejected.
bool qualifies(double duration, int minimum, int maximum) { return duration > minimum && duration < maximum; }

}  // namespace

DetectedSteps<BaseTesmarStep, TesmarResultsForFrame> calculateTesmarSteps(
    Chirality side, int lowerForceThreshold, StepRun<TesmarResultsForFrame> carried,
    const std::vector<TesmarResultsForFrame>& frames, int maximumCycleDuration, int minimumCycleDuration,
    double framePeriodMs) {
  DetectedSteps<BaseTesmarStep, TesmarResultsForFrame> found;
  auto run = std::move(carried);
  // Frames are gathered only once armed, so a carried open run implies it even if the flag was not
  // set.
  if (!run.frames.empty()) run.armed = true;
  const double threshold = lowerForceThreshold;
  for (const auto& frame : frames) {
    const double force = frame.forceN();
    if (force < threshold) run.armed = true;
    if (!run.armed) continue;
    if (force >= threshold) {
      run.frames.push_back(frame);
      continue;
    }
    if (!run.frames.empty()) {
      // Measured from first to last frame number, not by count: frames 100 to 120 at 10 ms give
      // 200 ms, though 21 frames are held.
      const double duration = framesBetween(run.frames.front().frameNumber(), run.frames.back().frameNumber()) * framePeriodMs;
      if (qualifies(duration, minimumCycleDuration, maximumCycleDuration)) {
        found.steps.push_back({side, std::move(run.frames)});
      }
      // Needed after the move as well, since a moved-from vector has no guaranteed content; a
      // rejected run is discarded here.
      run.frames.clear();
    }
  }
  // A run still open at the chunk's end is not judged yet; a later chunk may extend it.
  found.carried = std::move(run);
  return found;
}

DetectedSteps<BaseOmbrilexStep, FrameWithIndex> calculateOmbrilexSteps(
    Chirality side, int lowerForceThreshold, StepRun<FrameWithIndex> carried, const std::vector<OmbrilexFrame>& frames,
    int maximumCycleDuration, int minimumCycleDuration, std::chrono::microseconds framePeriod) {
  DetectedSteps<BaseOmbrilexStep, FrameWithIndex> found;
  auto run = std::move(carried);
  if (!run.frames.empty()) run.armed = true;
  const double threshold = lowerForceThreshold;
  for (const auto& frame : frames) {
    // Counted for skipped and dropped frames too, so index differences stay proportional to
    // elapsed time.
    const std::int64_t index = run.nextIndex++;
    const double force = frame.totalForce();
    // Several drops in a row all join, because each one keeps previousJoined set.
    const bool joins = force >= threshold || (run.previousJoined && frame.isDrop());
    if (!joins && force < threshold) run.armed = true;
    if (!run.armed) {
      run.previousJoined = false;
      continue;
    }
    if (joins) {
      run.frames.push_back({frame, index});
      run.previousJoined = true;
      continue;
    }
    run.previousJoined = false;
    if (!run.frames.empty()) {
      // Trailing drops count: loaded frames 10 to 14 and a drop at 15 give 5 periods.
      const double duration = ombrilexDurationMs(run.frames.back().index - run.frames.front().index, framePeriod);
      if (qualifies(duration, minimumCycleDuration, maximumCycleDuration)) {
        found.steps.push_back({side, std::move(run.frames)});
      }
      run.frames.clear();
    }
  }
  found.carried = std::move(run);
  return found;
}

std::optional<BaseTesmarStep> rescanFramesWithNewThreshold(int raisedThreshold,
                                                           const std::vector<TesmarResultsForFrame>& frames,
                                                           int minimumCycleDuration, int maximumCycleDuration,
                                                           Chirality side, double framePeriodMs) {
  std::vector<TesmarResultsForFrame> run;
  bool armed = false;
  const double threshold = raisedThreshold;
  for (const auto& frame : frames) {
    const double force = frame.forceN();
    if (force < threshold) armed = true;
    if (!armed) continue;
    if (force >= threshold) {
      run.push_back(frame);
      continue;
    }
    if (run.empty()) continue;
    // With a minimum of 200 ms and 10 ms frames, a run over 10 to 14 (40 ms) stays; frames 20 to
    // 32 join it, and frame 33 closes 10 to 32 at 220 ms.
    const double duration = framesBetween(run.front().frameNumber(), run.back().frameNumber()) * framePeriodMs;
    // A run that does not qualify stays, and later frames above the threshold join it.
    if (qualifies(duration, minimumCycleDuration, maximumCycleDuration)) return BaseTesmarStep{side, std::move(run)};
  }
  // Also reached when the force never falls below the threshold after the last run, as only such a
  // fall triggers the check.
  return std::nullopt;
}

}  // namespace quantorium
