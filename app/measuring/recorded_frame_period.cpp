/*
 * Estimates the time between recorded frames from their numbers and times, one frame at a time.
 * The main estimate is the least-squares slope of time over number, multiplied by the usual number
 * step; where the numbers do not mostly ascend, the median arrival interval stands in. correcting
 * compares the result with a written period and gives a new one only when they differ enough.
 */
#include "measuring/recorded_frame_period.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quantorium {

namespace {

// b - a, also where it lies beyond an int64 (times and numbers from a file or a device far apart).
double differenceOf(std::int64_t a, std::int64_t b) { return static_cast<double>(static_cast<__int128>(b) - a); }

// Needs at least one value, and takes a copy because nth_element reorders. An even count gives the
// upper middle: {10, 20, 30, 40} gives 30.
std::int64_t medianOf(std::vector<std::int64_t> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

// Running means and sums of squares, so no frames are kept. Values count from the run's first
// frame, which keeps the doubles small. Numbers 10, 12, 14 at 0, 20000, 40000 us give squares 8
// and products 80000, a slope of 10000 us per number.
void RecordedFramePeriod::Run::add(std::int64_t number, std::int64_t timeUs) {
  if (count == 0) {
    firstNumber = number;
    firstTimeUs = timeUs;
  }
  const auto x = differenceOf(firstNumber, number);
  const auto y = differenceOf(firstTimeUs, timeUs);
  count += 1;
  const double dx = x - meanNumber;
  meanNumber += dx / count;
  meanTimeUs += (y - meanTimeUs) / count;
  numberSquares += dx * (x - meanNumber);
  numberTimeProducts += dx * (y - meanTimeUs);
}

// With no last number, the new stream's first frame is not compared with the old stream's and
// counts as neither kind of pair.
void RecordedFramePeriod::startStream() {
  closeRun();
  _lastNumber.reset();
}

// Only deviations within a run are summed, so the jump between two runs does not bend the slope.
void RecordedFramePeriod::closeRun() {
  _closedNumberSquares += _run.numberSquares;
  _closedNumberTimeProducts += _run.numberTimeProducts;
  _run = Run{};
}

void RecordedFramePeriod::add(std::int64_t frameNumber, std::int64_t timeUs) {
  if (_arrivalIntervalsUs.size() < kSamples) {
    std::int64_t interval = 0;
    // An interval no int64 holds is no device's: left out.
    if (_lastTimeUs && timeUs > *_lastTimeUs && !__builtin_sub_overflow(timeUs, *_lastTimeUs, &interval)) {
      _arrivalIntervalsUs.push_back(interval);
    }
    _lastTimeUs = timeUs;
  }
  if (!_lastNumber) {
    _run.add(frameNumber, timeUs);
  } else if (frameNumber > *_lastNumber) {
    ++_ascendingPairs;
    std::int64_t step = 0;
    if (_numberSteps.size() < kSamples) {
      // A step too large for an int64 is stored as the maximum, so it still counts as a large step
      // in the median.
      _numberSteps.push_back(__builtin_sub_overflow(frameNumber, *_lastNumber, &step) ? std::numeric_limits<std::int64_t>::max() : step);
    }
    _run.add(frameNumber, timeUs);
  } else {
    // A repeated number adds nothing; a lower one starts the numbers again.
    ++_otherPairs;
    if (frameNumber < *_lastNumber) {
      closeRun();
      _run.add(frameNumber, timeUs);
    }
  }
  _lastNumber = frameNumber;
}

std::optional<double> RecordedFramePeriod::timePerNumberUs() const {
  // Ascending pairs must outnumber the rest; a tie gives none. Numbers 5, 6, 6 have one of each
  // and fall back to the arrival intervals.
  if (_ascendingPairs <= _otherPairs || _numberSteps.empty()) return std::nullopt;
  const double squares = _closedNumberSquares + _run.numberSquares;
  const double products = _closedNumberTimeProducts + _run.numberTimeProducts;
  if (!(squares > 0)) return std::nullopt;
  const double slope = products / squares;
  if (!(slope > 0)) return std::nullopt;
  return slope;
}

std::optional<double> RecordedFramePeriod::periodUs() const {
  // Numbers may rise by more than one per frame: 10000 us per number with a median step of 2 is a
  // period of 20000 us.
  if (const auto perNumber = timePerNumberUs()) return *perNumber * static_cast<double>(medianOf(_numberSteps));
  if (_arrivalIntervalsUs.empty()) return std::nullopt;
  return static_cast<double>(medianOf(_arrivalIntervalsUs));
}

std::optional<std::chrono::microseconds> RecordedFramePeriod::correcting(std::chrono::microseconds written) const {
  const auto period = periodUs();
  // A period beyond what microseconds in an int64 hold is no rate to write.
  if (!period || !(*period < 0x1p63)) return std::nullopt;
  // The tolerance is a share of the measured period, not of the written one.
  if (std::abs(*period - static_cast<double>(written.count())) <= kTolerance * *period) return std::nullopt;
  return std::chrono::microseconds(std::llround(*period));
}

}  // namespace quantorium
