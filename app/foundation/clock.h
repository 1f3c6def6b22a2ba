#pragma once
// Time and timers come from a Clock that callers inject, so long time-outs can be tested on
// virtual time: a VirtualClock fires a 60 s timer the moment a test advances it by 60 s.
//
// Thread contract: a clock's timers belong to the thread that starts them; SystemClock needs a
// running Qt event loop on that thread. VirtualClock is for single-threaded tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "foundation/formatting.h"

namespace quantorium {

using Duration = std::chrono::microseconds;
using MonotonicTime = std::chrono::steady_clock::time_point;

// A running timer; it stops when cancelled or destroyed.
class [[nodiscard]] Timer {
 public:
  struct Control {
    virtual ~Control() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
  };

  Timer() = default;
  explicit Timer(std::unique_ptr<Control> control) : _control(std::move(control)) {}
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      cancel();
      _control = std::move(other._control);
    }
    return *this;
  }
  ~Timer() { cancel(); }

  void cancel() {
    if (_control) _control->cancel();
  }
  bool isActive() const { return _control && _control->isActive(); }

 private:
  std::unique_ptr<Control> _control;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time, for time stamps.
  virtual SystemTime now() const = 0;
  // Monotonic time, for elapsed intervals.
  virtual MonotonicTime monotonicNow() const = 0;
  // Runs callback once after delay.
  virtual Timer singleShot(Duration delay, std::function<void()> callback) = 0;
  // Runs callback every period until the timer stops.
  virtual Timer periodic(Duration period, std::function<void()> callback) = 0;

  // The real clock of the process.
  static Clock& system();
};

// Qt timers on the calling thread's event loop.
class SystemClock : public Clock {
 public:
  SystemTime now() const override { return std::chrono::system_clock::now(); }
  MonotonicTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
  Timer singleShot(Duration delay, std::function<void()> callback) override;
  Timer periodic(Duration period, std::function<void()> callback) override;
};

// Time that moves only when a test advances it. Due timers fire in time order during advance(),
// with the clock standing at each timer's due time; posted Qt events are delivered after each
// firing so that coroutines resumed by it run on before the next timer.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(SystemTime start = SystemTime(std::chrono::seconds(1'700'000'000)));
  ~VirtualClock() override;

  SystemTime now() const override { return _now; }
  MonotonicTime monotonicNow() const override { return MonotonicTime(_elapsed); }
  Timer singleShot(Duration delay, std::function<void()> callback) override;
  Timer periodic(Duration period, std::function<void()> callback) override;

  void advance(Duration by);
  // Advances to the next due timer and fires it; false when none is pending.
  bool fireNext();
  std::size_t pendingTimers() const;

 private:
  struct Entry;
  struct Shared;
  Timer schedule(Duration delay, std::optional<Duration> period, std::function<void()> callback);
  void deliverPostedEvents();

  SystemTime _now;
  Duration _elapsed{0};
  std::shared_ptr<Shared> _shared;
};

}  // namespace quantorium
