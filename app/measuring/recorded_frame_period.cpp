#include "measuring/recorded_frame_period.h"

#include <algorithm>
#include <cmath>

namespace quantorium {

namespace {

std::int64_t medianOf(std::vector<std::int64_t> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

void RecordedFramePeriod::Run::add(std::int64_t number, std::int64_t timeUs) {
  if (count == 0) {
    firstNumber = number;
    firstTimeUs = timeUs;
  }
  const auto x = static_cast<double>(number - firstNumber);
  const auto y = static_cast<double>(timeUs - firstTimeUs);
  count += 1;
  const double dx = x - meanNumber;
  meanNumber += dx / count;
  meanTimeUs += (y - meanTimeUs) / count;
  numberSquares += dx * (x - meanNumber);
  numberTimeProducts += dx * (y - meanTimeUs);
}

void RecordedFramePeriod::startStream() {
  closeRun();
  _lastNumber.reset();
}

void RecordedFramePeriod::closeRun() {
  _closedNumberSquares += _run.numberSquares;
  _closedNumberTimeProducts += _run.numberTimeProducts;
  _run = Run{};
}

void RecordedFramePeriod::add(std::int64_t frameNumber, std::int64_t timeUs) {
  if (_arrivalIntervalsUs.size() < kSamples) {
    if (_lastTimeUs && timeUs > *_lastTimeUs) _arrivalIntervalsUs.push_back(timeUs - *_lastTimeUs);
    _lastTimeUs = timeUs;
  }
  if (!_lastNumber) {
    _run.add(frameNumber, timeUs);
  } else if (frameNumber > *_lastNumber) {
    ++_ascendingPairs;
    if (_numberSteps.size() < kSamples) _numberSteps.push_back(frameNumber - *_lastNumber);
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
  if (_ascendingPairs <= _otherPairs || _numberSteps.empty()) return std::nullopt;
  const double squares = _closedNumberSquares + _run.numberSquares;
  const double products = _closedNumberTimeProducts + _run.numberTimeProducts;
  if (!(squares > 0)) return std::nullopt;
  const double slope = products / squares;
  if (!(slope > 0)) return std::nullopt;
  return slope;
}

std::optional<double> RecordedFramePeriod::periodUs() const {
  if (const auto perNumber = timePerNumberUs()) return *perNumber * static_cast<double>(medianOf(_numberSteps));
  if (_arrivalIntervalsUs.empty()) return std::nullopt;
  return static_cast<double>(medianOf(_arrivalIntervalsUs));
}

std::optional<std::chrono::microseconds> RecordedFramePeriod::correcting(std::chrono::microseconds written) const {
  const auto period = periodUs();
  if (!period) return std::nullopt;
  if (std::abs(*period - static_cast<double>(written.count())) <= kTolerance * *period) return std::nullopt;
  return std::chrono::microseconds(std::llround(*period));
}

}  // namespace quantorium
