/*
 * Implements Clock's timers twice: on QTimer for real time, and on a sorted queue for time that
 * moves on request. In the virtual clock, schedule() files an entry under its due time; fireNext()
 * takes the earliest one, moves the clock to that time and runs the callback. advance() repeats
 * this up to its target. Timer handles refer to the queue weakly, so a handle may outlive its
 * clock.
 */
#include "foundation/clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <optional>

namespace quantorium {

namespace {

class QtTimerControl : public Timer::Control {
 public:
  QtTimerControl(Duration interval, bool repeat, std::function<void()> callback) : _timer(new QTimer()) {
    _timer->setTimerType(Qt::PreciseTimer);
    _timer->setSingleShot(!repeat);
    // The cast drops fractions of a millisecond: 1500 µs gives an interval of 1 ms.
    _timer->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
    QObject::connect(_timer.data(), &QTimer::timeout, _timer.data(), std::move(callback));
    _timer->start();
  }
  ~QtTimerControl() override { cancel(); }

  void cancel() override {
    if (!_timer) return;
    _timer->stop();
    // The timer may be cancelled from inside its own timeout: delete it once control returns.
    _timer->deleteLater();
    // With the pointer cleared, the cancel() from the destructor does nothing after an explicit
    // one.
    _timer.clear();
  }
  bool isActive() const override { return _timer && _timer->isActive(); }

 private:
  QPointer<QTimer> _timer;
};

}  // namespace

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

Timer SystemClock::singleShot(Duration delay, std::function<void()> callback) {
  return Timer(std::make_unique<QtTimerControl>(delay, false, std::move(callback)));
}

Timer SystemClock::periodic(Duration period, std::function<void()> callback) {
  return Timer(std::make_unique<QtTimerControl>(period, true, std::move(callback)));
}

struct VirtualClock::Entry {
  std::uint64_t id;
  std::optional<Duration> period;
  std::function<void()> callback;
};

struct VirtualClock::Shared {
  // A multimap keeps equal keys in insertion order, so timers due at the same time fire in the
  // order they were queued.
  std::multimap<Duration, Entry> due;  // by elapsed time
  std::uint64_t nextId = 1;

  bool contains(std::uint64_t id) const {
    for (const auto& [at, entry] : due)
      if (entry.id == id) return true;
    return false;
  }
  void remove(std::uint64_t id) {
    for (auto it = due.begin(); it != due.end(); ++it) {
      if (it->second.id == id) {
        due.erase(it);
        return;
      }
    }
  }
};

namespace {

class VirtualTimerControl : public Timer::Control {
 public:
  VirtualTimerControl(std::weak_ptr<void> owner, std::function<bool()> active, std::function<void()> cancel)
      : _owner(std::move(owner)), _active(std::move(active)), _cancel(std::move(cancel)) {}
  void cancel() override {
    // The callbacks hold a raw pointer to the queue, valid only while the owner lives, so this
    // check must come first.
    if (!_owner.expired() && _cancel) _cancel();
    _cancel = nullptr;
  }
  bool isActive() const override { return !_owner.expired() && _cancel && _active(); }

 private:
  std::weak_ptr<void> _owner;
  std::function<bool()> _active;
  std::function<void()> _cancel;
};

}  // namespace

VirtualClock::VirtualClock(SystemTime start) : _now(start), _shared(std::make_shared<Shared>()) {}

VirtualClock::~VirtualClock() = default;

Timer VirtualClock::schedule(Duration delay, std::optional<Duration> period, std::function<void()> callback) {
  const std::uint64_t id = _shared->nextId++;
  // A negative delay counts as zero and is due at the next advance(), even advance(0).
  _shared->due.emplace(_elapsed + std::max(delay, Duration(0)), Entry{id, period, std::move(callback)});
  Shared* shared = _shared.get();
  return Timer(std::make_unique<VirtualTimerControl>(
      std::weak_ptr<void>(_shared), [shared, id] { return shared->contains(id); },
      [shared, id] { shared->remove(id); }));
}

Timer VirtualClock::singleShot(Duration delay, std::function<void()> callback) {
  return schedule(delay, std::nullopt, std::move(callback));
}

Timer VirtualClock::periodic(Duration period, std::function<void()> callback) {
  // A repeat period of at least 1 µs lets advance() end; with zero, the entry would come due again
  // at the same time forever.
  return schedule(period, std::max(period, Duration(1)), std::move(callback));
}

void VirtualClock::deliverPostedEvents() {
  auto* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

bool VirtualClock::fireNext() {
  deliverPostedEvents();
  if (_shared->due.empty()) return false;
  auto it = _shared->due.begin();
  const Duration at = it->first;
  Entry entry = std::move(it->second);
  _shared->due.erase(it);
  _now += std::chrono::duration_cast<SystemTime::duration>(at - _elapsed);
  _elapsed = at;
  std::function<void()> callback = entry.callback;
  // A periodic entry is queued again under its old id before the callback runs, so the callback
  // can cancel its own timer.
  if (entry.period) _shared->due.emplace(at + *entry.period, std::move(entry));
  callback();
  deliverPostedEvents();
  return true;
}

void VirtualClock::advance(Duration by) {
  const Duration target = _elapsed + std::max(by, Duration(0));
  deliverPostedEvents();
  while (!_shared->due.empty() && _shared->due.begin()->first <= target) fireNext();
  // Covers the stretch after the last firing: with a 2 s periodic timer, advance(5 s) from zero
  // fires at 2 s and 4 s, then adds the remaining 1 s.
  _now += std::chrono::duration_cast<SystemTime::duration>(target - _elapsed);
  _elapsed = target;
  deliverPostedEvents();
}

std::size_t VirtualClock::pendingTimers() const { return _shared->due.size(); }

}  // namespace quantorium
