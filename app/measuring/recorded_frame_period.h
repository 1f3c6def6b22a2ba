#pragma once
// The time between a device's recorded frames, learnt from the frames as they are recorded.
//
// Arrival times alone mislead: a device (or its sender) stamps frames when a timer lets them go,
// so intervals come late, bunched or as bursts, and their median sits off the device's rate. The
// frame numbers say how many of the device's frames lie between two recorded ones, so the time
// per number is the slope of time over number (least squares over every frame, within each run of
// ascending numbers), and a recorded frame spans the usual step between recorded numbers (1 for a
// device that streams every frame, 5 for one that streams every fifth). Lost frames and a device
// that was away for a while move neither. Frames without usable numbers (all equal, or not
// ascending) fall back to the median arrival interval.
//
// Thread contract: the owner's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quantorium {

class RecordedFramePeriod {
 public:
  // Frame numbers may start again on a new stream of the device (it reconnected).
  void startStream();
  void add(std::int64_t frameNumber, std::int64_t timeUs);
  // Microseconds per recorded frame; none before two frames with distinct times.
  std::optional<double> periodUs() const;
  // The period learnt, when the one written differs from it by more than kTolerance of it.
  std::optional<std::chrono::microseconds> correcting(std::chrono::microseconds written) const;

  // A written period this close to the frames' own (a share of it) is left as it is.
  static constexpr double kTolerance = 0.02;

 private:
  // The sums of one run of ascending numbers, kept about its mean (Welford), so hours of frames
  // lose no precision.
  struct Run {
    std::int64_t firstNumber = 0;
    std::int64_t firstTimeUs = 0;
    double count = 0;
    double meanNumber = 0;
    double meanTimeUs = 0;
    double numberSquares = 0;
    double numberTimeProducts = 0;
    void add(std::int64_t number, std::int64_t timeUs);
  };
  // Enough for the medians, which a reconnection gap or a few lost frames do not move.
  static constexpr std::size_t kSamples = 4096;

  void closeRun();
  std::optional<double> timePerNumberUs() const;

  std::optional<std::int64_t> _lastTimeUs;
  std::vector<std::int64_t> _arrivalIntervalsUs;
  std::optional<std::int64_t> _lastNumber;  // of the current stream
  Run _run;
  double _closedNumberSquares = 0;
  double _closedNumberTimeProducts = 0;
  std::vector<std::int64_t> _numberSteps;
  std::int64_t _ascendingPairs = 0;
  std::int64_t _otherPairs = 0;
};

}  // namespace quantorium
