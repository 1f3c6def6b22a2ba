/*
 * Shows a stopwatch as text and steers it from the measuring states. The driver turns a change of
 * measuring kind into preset, start, stop and reset calls on the shared stopwatch; the state the
 * stopwatch then emits starts or cancels the label's repaint timer, whose ticks read the elapsed
 * time afresh.
 */
#include "measuring/ui/measurement_timer.h"

#include <QFont>
#include <QPalette>

namespace quantorium {

MeasurementTimer::MeasurementTimer(std::shared_ptr<MeasurementTimerCubit> timer, Size size, QWidget* parent)
    : QLabel(parent), _timer(std::move(timer)) {
  setObjectName("measurementTimer");
  QFont font = this->font();
  font.setPointSizeF(size == Size::large ? 16 : 14);
  font.setWeight(QFont::Medium);
  setFont(font);
  setForegroundRole(QPalette::WindowText);
  setAlignment(Qt::AlignCenter);
  _states = _timer->stream().listen([this](const MeasurementTimerState& state) { follow(state); });
  // Applies the state already in effect, so a label built in mid-measurement repaints without
  // waiting for the next change.
  follow(_timer->state());
}

void MeasurementTimer::refresh() { setText(formatMeasurementTime(_timer->elapsedMs())); }

void MeasurementTimer::follow(MeasurementTimerState state) {
  refresh();
  if (state == MeasurementTimerState::running) {
    if (!_repaint.isActive()) _repaint = _timer->clock().periodic(kRepaintPeriod, [this] { refresh(); });
  } else {
    _repaint.cancel();
  }
}

MeasurementTimerDriver::MeasurementTimerDriver(const StateHolder<TesmarMeasuringState>& measuring,
                                               std::shared_ptr<MeasurementTimerCubit> timer, Clock& clock)
    : _timer(std::move(timer)), _clock(clock), _kind(measuring.state().kind().index()) {
  // The kind at construction is only recorded; the stopwatch is left alone until the kind changes.
  _states = measuring.stream().listen([this](const TesmarMeasuringState& state) {
    if (state.kind().index() == _kind) return;
    _kind = state.kind().index();
    if (!_timer->isClosed()) apply(*_timer, state, _clock.now());
  });
}

void MeasurementTimerDriver::apply(MeasurementTimerCubit& timer, const TesmarMeasuringState& state, SystemTime now) {
  if (const auto* measuring = state.measuring()) {
    if (measuring->startedAt) {
      // Must precede start(), because it discards the current run. A start 5 s ago gives a preset
      // of 5000 ms.
      timer.changePresetDuration(std::chrono::duration_cast<Duration>(now - measuring->startedAt->toSystemTime()));
    }
    timer.start();
  } else if (state.is<TesmarMeasuringStateStopping>()) {
    // Zeroed before stop(), so the redraw that stop() sets off reads zero.
    timer.changePresetDuration(Duration{0});
    timer.stop();
  } else if (state.is<TesmarMeasuringStateDone>() || state.is<TesmarMeasuringStateError>()) {
    timer.changePresetDuration(Duration{0});
    timer.stop();
    timer.reset();
  }
}

}  // namespace quantorium
