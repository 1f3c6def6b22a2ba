/*
 * Builds a row of four icon buttons that each report a fixed time shift through one shared
 * callback. The shifts come in as a parameter, and position in the array ties each one to its icon
 * and object name. The row holds no shift total, only whether it is active.
 */
#include "preview_video/time_shift_inputs.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

namespace quantorium {

using namespace std::chrono_literals;

TimeShiftInputsParameter defaultTimeShiftInputs() {
  return {{{{-100ms, "< 100ms"}, {-10ms, "< 10ms"}, {10ms, "10ms >"}, {100ms, "100ms >"}}}};
}

// The cast to milliseconds truncates toward zero, so a fraction is dropped and not rounded.
QString timeShiftTooltip(const TimeShiftControl& control) {
  if (!control.label.isEmpty()) return control.label;
  return QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(control.shift).count()) + " ms";
}

TimeShiftInputs::TimeShiftInputs(TimeShiftInputsParameter parameter, std::function<void(Duration)> onShift,
                                 QWidget* parent)
    : QWidget(parent) {
  setObjectName(kObjectName);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, kBottomPadding);
  // Matched to the controls by index, so custom controls should run from the largest step back to
  // the largest step forward.
  const std::array<QStyle::StandardPixmap, 4> icons = {QStyle::SP_MediaSeekBackward, QStyle::SP_ArrowLeft,
                                                       QStyle::SP_ArrowRight, QStyle::SP_MediaSeekForward};
  row->addStretch(1);
  for (std::size_t i = 0; i < _buttons.size(); ++i) {
    const auto control = parameter.controls[i];
    auto* button = new QToolButton(this);
    button->setObjectName(QString("timeshift-%1").arg(i));
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setIcon(style()->standardIcon(icons[i]));
    button->setIconSize(QSize(28, 28));
    button->setToolTip(timeShiftTooltip(control));
    connect(button, &QToolButton::clicked, this, [onShift, shift = control.shift] {
      if (onShift) onShift(shift);
    });
    row->addWidget(button);
    row->addStretch(1);
    _buttons[i] = button;
  }
}

void TimeShiftInputs::setActive(bool active) {
  // Starts out true, like a new widget without an effect, so a repeated value creates no second
  // effect.
  if (active == _active) return;
  _active = active;
  setEnabled(active);
  if (active) {
    // Setting null also deletes the effect installed before, as the widget owns it.
    setGraphicsEffect(nullptr);
  } else {
    auto* half = new QGraphicsOpacityEffect(this);
    half->setOpacity(0.5);
    setGraphicsEffect(half);
  }
}

}  // namespace quantorium
