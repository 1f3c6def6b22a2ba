#pragma once
// The warm-up count-down of a device: made with a preset, started once, it signals its stop when
// it reaches zero or is stopped, and tells the time left, which the screens show.

#include <QCoro/QCoroTask>

#include "adjustment_flow/adjustment_flow_state.h"
#include "foundation/clock.h"
#include "foundation/completer.h"

namespace quantorium {

class CountDownTimer final : public WarmupCountDown {
 public:
  CountDownTimer(Clock& clock, Duration preset) : _clock(clock), _preset(preset) {}

  bool isRunning() const override { return _running; }
  Duration preset() const { return _preset; }
  // The preset before the start, the time left while running, 0 once stopped at zero.
  Duration remaining() const;

  void start();
  // Ends the count-down early; also a stop signal.
  void stop();
  // Completes at the first stop, whether it came at zero or from stop().
  QCoro::Task<> stopped() const;

 private:
  void finish(Duration left);

  Clock& _clock;
  Duration _preset;
  bool _running = false;
  MonotonicTime _startedAt{};
  Duration _leftAtStop{-1};
  Timer _timer;
  Completer<bool> _stop;
};

}  // namespace quantorium
