/*
 * Counts a preset down on the monotonic clock; the timer and stop() both end in finish(), where
 * the first one wins.
 */
#include "adjustment_flow/warmup_count_down.h"

#include <algorithm>

namespace quantorium {

Duration CountDownTimer::remaining() const {
  // The negative initial value means not stopped, so 0 can stand for a count-down that ran out.
  if (_leftAtStop >= Duration::zero()) return _leftAtStop;
  if (!_running) return _preset;
  const auto elapsed = std::chrono::duration_cast<Duration>(_clock.monotonicNow() - _startedAt);
  return std::max(Duration::zero(), _preset - elapsed);
}

void CountDownTimer::start() {
  // Once stopped, it cannot be started again.
  if (_running || _stop.isDone()) return;
  _running = true;
  _startedAt = _clock.monotonicNow();
  _timer = _clock.singleShot(_preset, [this] { finish(Duration::zero()); });
}

void CountDownTimer::stop() { finish(remaining()); }

void CountDownTimer::finish(Duration left) {
  if (_stop.isDone()) return;
  _leftAtStop = left;
  _running = false;
  _timer.cancel();
  _stop.complete(true);
}

QCoro::Task<> CountDownTimer::stopped() const {
  Completer<bool> stop = _stop;
  (void)co_await stop.future();
}

}  // namespace quantorium
