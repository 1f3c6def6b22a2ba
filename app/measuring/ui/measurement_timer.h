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
#include "measuring/tesmar_measuring_state.h"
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

// Drives the timer from the measuring states, only when their kind changes (a second Measuring
// state of the same measurement changes nothing): Measuring or WithError counts on from the time
// since the measurement's start (zero without one), Stopping shows zero, Done and Error also reset.
// Every view that shows the timer has one; they make the same calls for the same change.
class MeasurementTimerDriver {
 public:
  MeasurementTimerDriver(const StateHolder<TesmarMeasuringState>& measuring, std::shared_ptr<MeasurementTimerCubit> timer,
                         Clock& clock);

  static void apply(MeasurementTimerCubit& timer, const TesmarMeasuringState& state, SystemTime now);

 private:
  std::shared_ptr<MeasurementTimerCubit> _timer;
  Clock& _clock;
  std::size_t _kind;
  Subscription _states;
};

}  // namespace quantorium
