#pragma once
// Resamples a stream of timestamped items onto consecutive windows of one length: one item per
// window, from the common start up to the span's end. Items come in batches, in time order. A window
// is decided only once an item at or after its end has arrived, so what it receives, and the item
// a gap repeats, do not depend on how the stream is cut into batches; a window without such an item
// yet waits for the next batch.
//
// A stream whose first item lies one or more windows after the start has no item to repeat for its
// first windows; those repeat its first item, so the stream still covers the common clock from the
// start and its later items keep their windows.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "domain/tesmar_frame.h"

namespace quantorium {

template <class T>
class TimeWindowSynchronizer {
 public:
  using TimeOf = std::function<std::int64_t(const T&)>;
  // The item of a window that received none: previous, next, and where the window lies between them.
  using Fill = std::function<T(const T& previous, const T& next, double fraction)>;
  // The item of a window that received items (never an empty list).
  using Select = std::function<T(std::span<const T>)>;

  TimeWindowSynchronizer(TimeOf timeOf, Fill fill, Select select, std::int64_t startMicros,
                         std::int64_t windowMicros, std::int64_t durationMicros)
      : _timeOf(std::move(timeOf)),
        _fill(std::move(fill)),
        _select(std::move(select)),
        _startMicros(startMicros),
        _windowMicros(windowMicros),
        _durationMicros(durationMicros) {}

  // The items of the windows this batch completes, in window order.
  std::vector<T> operator()(std::vector<T> batch) {
    std::vector<T> out;
    if (batch.empty() && _queue.empty()) return out;
    if (_startMicros < 0 && !batch.empty()) _startMicros = _timeOf(batch.front());
    for (T& item : batch) _queue.push_back(std::move(item));
    // A window that is not positive would never advance.
    if (_windowMicros <= 0) return out;
    std::vector<T> window;
    while (_offset < _durationMicros) {
      const std::int64_t windowEnd = _offset + _windowMicros;
      if (_queue.empty() || _timeOf(_queue.back()) - _startMicros < windowEnd) break;
      window.clear();
      while (!_queue.empty() && _timeOf(_queue.front()) - _startMicros < windowEnd) {
        window.push_back(std::move(_queue.front()));
        _queue.pop_front();
      }
      if (!window.empty()) {
        out.push_back(_select(window));
        _previous = std::move(window.back());
      } else {
        const T& next = _queue.front();
        const T& previous = _previous ? *_previous : next;
        const std::int64_t previousTime = _timeOf(previous) - _startMicros;
        const std::int64_t nextTime = _timeOf(next) - _startMicros;
        double fraction = 0;
        if (nextTime != previousTime) {
          fraction = double(_offset - previousTime) / double(nextTime - previousTime);
          fraction = fraction < 0 ? 0 : (fraction > 1 ? 1 : fraction);
        }
        out.push_back(_fill(previous, next, fraction));
      }
      _offset = windowEnd;
    }
    return out;
  }

  std::int64_t startMicros() const { return _startMicros; }
  std::int64_t offsetMicros() const { return _offset; }
  std::size_t queuedItems() const { return _queue.size(); }

 private:
  std::deque<T> _queue;
  TimeOf _timeOf;
  Fill _fill;
  Select _select;
  std::int64_t _startMicros;
  std::int64_t _windowMicros;
  std::int64_t _durationMicros;
  std::int64_t _offset = 0;
  std::optional<T> _previous;
};

inline TesmarFrame repeatPreviousTesmarFrame(const TesmarFrame& previous, const TesmarFrame&, double) {
  return previous;
}
inline TesmarFrame selectFirstTesmarFrame(std::span<const TesmarFrame> frames) { return frames.front(); }

class TesmarFrameTimeWindowSynchronizer : public TimeWindowSynchronizer<TesmarFrame> {
 public:
  TesmarFrameTimeWindowSynchronizer(DateTime start, std::chrono::microseconds interval,
                                    std::chrono::microseconds duration)
      : TimeWindowSynchronizer<TesmarFrame>(
            [](const TesmarFrame& frame) { return frame.dateTime().microsecondsSinceEpoch(); },
            &repeatPreviousTesmarFrame, &selectFirstTesmarFrame, start.microsecondsSinceEpoch(),
            interval.count(), duration.count()) {}
};

}  // namespace quantorium
