#pragma once
// QUANTORIUM_EXIT_AFTER_FIRST_PAINT=1: once the window has painted what its start put in it, the
// program prints "first paint" on standard output and ends the way a closed window does. The
// start-up benchmark times a start to that line; a plain Qt window uses the same probe.
//
// Thread contract: the UI thread.

#include <QObject>

#include <functional>

class QWidget;

namespace quantorium {

inline constexpr const char* kExitAfterFirstPaintVariable = "QUANTORIUM_EXIT_AFTER_FIRST_PAINT";
inline constexpr const char* kFirstPaintLine = "first paint\n";

// Whether the variable asks for the probe (set and not empty).
bool firstPaintProbeRequested();

class FirstPaintProbe final : public QObject {
 public:
  // `painted` runs on the event loop's turn after the window's next paint, once.
  explicit FirstPaintProbe(std::function<void()> painted);
  // Asks `window` for a paint and waits for it: what was painted before does not count, since it
  // may have shown the window still empty.
  void watch(QWidget& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> _painted;
};

}  // namespace quantorium
