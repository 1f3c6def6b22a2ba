/*
 * Passes the single job slot from an ended job to the oldest waiter and turns waiters away on
 * clear().
 */
#include "foundation/async_queue.h"

#include <QTimer>

#include "foundation/named_loggers.h"

namespace quantorium {

AsyncQueue::AsyncQueue(Clock& clock) : _clock(clock), _idleSince(clock.monotonicNow()) {}

AsyncQueue::~AsyncQueue() = default;

Duration AsyncQueue::idleTime() const {
  return std::chrono::duration_cast<Duration>(_clock.monotonicNow() - _idleSince);
}

void AsyncQueue::wake(const std::shared_ptr<Waiter>& waiter) {
  if (waiter->woken) return;
  waiter->woken = true;
  QTimer::singleShot(0, [waiter] {
    // Emptying the handle limits it to one resume.
    if (auto handle = std::exchange(waiter->handle, nullptr)) handle.resume();
  });
}

void AsyncQueue::jobEnded(bool normally) {
  if (normally) _idleSince = _clock.monotonicNow();
  if (_waiting.empty()) {
    _running = 0;
    return;
  }
  auto first = _waiting.front();
  _waiting.pop_front();
  wake(first);
}

// A waiter that jobEnded() has already popped is no longer in the list, so its job still runs.
void AsyncQueue::clear() {
  tesmarCommunicationLog()->debug("Clearing async queue");
  for (const auto& waiter : _waiting) {
    if (waiter->woken) continue;
    waiter->cleared = true;
    wake(waiter);
  }
  _waiting.clear();
}

}  // namespace quantorium
