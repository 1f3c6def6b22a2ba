#pragma once
// The measurement timer as text, "HH:MM:SS.CC", in the theme's on-surface colour (the font's
// digits are of equal width): large (medium title) in the app bars, small (small title) in the bottom bar. While the
// timer runs the text is redrawn at most once per screen refresh, from the holder's value at that
// moment; when it stops the last value is drawn once.
//
// Thread contract: the UI thread.

#include <QLabel>

#include <memory>

#include "foundation/clock.h"
#include "foundation/stream.h"
#include "measuring/ui/measurement_timer_cubit.h"

namespace quantorium {

class MeasurementTimer : public QLabel {
 public:
  static constexpr Duration kRepaintPeriod{16'667};  // one refresh of a 60 Hz screen

  enum class Size { small, large };

  MeasurementTimer(std::shared_ptr<MeasurementTimerCubit> timer, Size size, QWidget* parent = nullptr);

  // Redraws the text from the holder now.
  void refresh();

 private:
  void follow(MeasurementTimerState state);

  std::shared_ptr<MeasurementTimerCubit> _timer;
  Subscription _states;
  Timer _repaint;
};

}  // namespace quantorium
