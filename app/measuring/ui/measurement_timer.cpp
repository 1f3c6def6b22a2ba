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

}  // namespace quantorium
