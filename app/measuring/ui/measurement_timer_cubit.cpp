/*
 * Keeps the measured time in three parts: a preset, the sum of finished runs and the start of the
 * current run, if there is one. Reading adds them up against the monotonic clock, so a change of
 * the wall clock does not disturb a run.
 */
#include "measuring/ui/measurement_timer_cubit.h"

#include <chrono>
#include <cstdlib>

namespace quantorium {

std::string toString(MeasurementTimerState state) {
  return state == MeasurementTimerState::running ? "MeasurementTimerRunning" : "MeasurementTimerIdle";
}

MeasurementTimerCubit::MeasurementTimerCubit(Clock& clock) : Cubit(MeasurementTimerState::idle), _clock(clock) {}

void MeasurementTimerCubit::start() {
  // Overwriting the start point of a run would lose the time since then.
  if (!_runningSince) _runningSince = _clock.monotonicNow();
  emit(MeasurementTimerState::running);
}

void MeasurementTimerCubit::stop() {
  if (_runningSince) {
    // Added before the start is cleared; a second stop() finds no start and adds nothing.
    _accumulated += std::chrono::duration_cast<Duration>(_clock.monotonicNow() - *_runningSince);
    _runningSince.reset();
  }
  emit(MeasurementTimerState::idle);
}

void MeasurementTimerCubit::reset() {
  _accumulated = Duration{0};
  _runningSince.reset();
  emit(MeasurementTimerState::idle);
}

void MeasurementTimerCubit::changePresetDuration(Duration duration) {
  // Microseconds to milliseconds: -2,500,900 becomes 2500.
  _presetMs = std::llabs(duration.count()) / 1000;
  _accumulated = Duration{0};
  _runningSince.reset();
}

std::int64_t MeasurementTimerCubit::elapsedMs() const {
  Duration run = _accumulated;
  if (_runningSince) run += std::chrono::duration_cast<Duration>(_clock.monotonicNow() - *_runningSince);
  return _presetMs + std::chrono::duration_cast<std::chrono::milliseconds>(run).count();
}

QString formatMeasurementTime(std::int64_t elapsedMs) {
  const std::int64_t ms = elapsedMs < 0 ? 0 : elapsedMs;
  const auto two = [](std::int64_t v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
  // 3,723,456 ms gives 1 h, 62 % 60 = 2 min, 3456 / 1000 = 3 s and 456 / 10 = 45: "01:02:03.45".
  return two(ms / 3'600'000) + ':' + two(ms / 60'000 % 60) + ':' + two(ms % 60'000 / 1000) + '.' + two(ms % 1000 / 10);
}

}  // namespace quantorium
