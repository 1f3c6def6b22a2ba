#pragma once
// The row of four buttons that nudge the video against the measurement: -100 ms, -10 ms, +10 ms and
// +100 ms by default.
//
// Thread contract: the UI thread.

#include <QString>
#include <QWidget>

#include <array>
#include <functional>

#include "foundation/clock.h"

class QToolButton;

namespace quantorium {

struct TimeShiftControl {
  Duration shift{0};
  QString label;
};

struct TimeShiftInputsParameter {
  std::array<TimeShiftControl, 4> controls;
};

// "< 100ms", "< 10ms", "10ms >", "100ms >".
TimeShiftInputsParameter defaultTimeShiftInputs();

// The label, or the shift in whole milliseconds and " ms" for an empty label.
QString timeShiftTooltip(const TimeShiftControl& control);

class TimeShiftInputs : public QWidget {
 public:
  static constexpr int kButtonSize = 56;
  static constexpr int kBottomPadding = 16;
  static constexpr const char* kObjectName = "timeshift-inputs-padding";

  TimeShiftInputs(TimeShiftInputsParameter parameter, std::function<void(Duration)> onShift, QWidget* parent = nullptr);

  // Disabled: half opacity, no input.
  void setActive(bool active);
  bool isActive() const { return _active; }
  QToolButton* button(int index) const { return _buttons[static_cast<std::size_t>(index)]; }

 private:
  std::array<QToolButton*, 4> _buttons{};
  bool _active = true;
};

}  // namespace quantorium
