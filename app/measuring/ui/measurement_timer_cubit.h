#pragma once
// How long the running measurement has lasted. The holder owns a count-up stopwatch whose preset is
// the time already passed when counting starts (a measurement attached or continued after a crash
// shows its whole length). The stopwatch does not tick: its value is read from the clock when a
// view asks, so it is exact at any moment and costs nothing between repaints.
//
//   timer.changePresetDuration(now - startingTimestamp);
//   timer.start();
//   label->setText(formatMeasurementTime(timer.elapsedMs()));
//
// Thread contract: the UI event loop.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/state_holder.h"

namespace quantorium {

enum class MeasurementTimerState { idle, running };

std::string toString(MeasurementTimerState state);

class MeasurementTimerCubit : public Cubit<MeasurementTimerState> {
 public:
  explicit MeasurementTimerCubit(Clock& clock = Clock::system());

  // Counting on from where the stopwatch stands; a running stopwatch goes on unchanged.
  void start();
  // Holds the value reached.
  void stop();
  // Back to the preset, not running.
  void reset();
  // A new stopwatch, not running, counting from the duration's whole milliseconds (its absolute
  // value: a device clock ahead of the host gives a positive preset). The state stays.
  void changePresetDuration(Duration duration);

  bool isRunning() const { return _runningSince.has_value(); }
  // The preset plus the time run, in milliseconds, as of now.
  std::int64_t elapsedMs() const;
  Clock& clock() const { return _clock; }

 private:
  Clock& _clock;
  std::int64_t _presetMs = 0;
  Duration _accumulated{0};
  std::optional<MonotonicTime> _runningSince;
};

// "HH:MM:SS.CC": hours not wrapped at 24, every part at least two digits, hundredths truncated.
QString formatMeasurementTime(std::int64_t elapsedMs);

}  // namespace quantorium
