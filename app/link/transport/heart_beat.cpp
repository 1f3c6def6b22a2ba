/*
 * Probes a device periodically while its command queue is idle and turns the response times into a
 * connection health. Each timer period runs tick(), which skips its turn or sends one probe. A
 * success adds to the averaging window and emits a health value; a failure disposes the dispatcher
 * and ends the timer. After stop() the health stream is closed, and the result of a probe still
 * under way is dropped.
 */
#include "link/transport/heart_beat.h"

#include <cstdio>

#include "foundation/named_loggers.h"

namespace quantorium {

// The sign is split off first, since the remainders of a negative count would be negative in every
// field. 3,723,000,004 microseconds give 1:02:03.000004; hours are neither padded nor wrapped.
std::string formatElapsed(Duration duration) {
  const std::int64_t micros = duration.count();
  const std::int64_t magnitude = micros < 0 ? -micros : micros;
  char text[48];
  std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld.%06lld", micros < 0 ? "-" : "",
                static_cast<long long>(magnitude / 3'600'000'000LL), static_cast<long long>(magnitude / 60'000'000LL % 60),
                static_cast<long long>(magnitude / 1'000'000LL % 60), static_cast<long long>(magnitude % 1'000'000LL));
  return text;
}

std::shared_ptr<HeartBeat> HeartBeat::create(std::shared_ptr<CommandDispatcher> dispatcher, std::string label,
                                             Probe probe, Clock& clock) {
  return std::shared_ptr<HeartBeat>(new HeartBeat(std::move(dispatcher), std::move(label), std::move(probe), clock));
}

HeartBeat::HeartBeat(std::shared_ptr<CommandDispatcher> dispatcher, std::string label, Probe probe, Clock& clock)
    : _dispatcher(std::move(dispatcher)),
      _label(std::move(label)),
      _probe(std::move(probe)),
      _clock(clock),
      _log("HeartBeat(" + _label + ") - ", tesmarCommunicationLog()) {}

HeartBeat::~HeartBeat() { _timer.cancel(); }

void HeartBeat::start() {
  if (_timer.isActive()) {
    // A second start keeps the running timer: two timers would probe twice as often.
    _log.warning("Heartbeat timer already running");
    return;
  }
  // The timer callback holds only a weak pointer, so a running timer does not keep the heartbeat
  // alive.
  std::weak_ptr<HeartBeat> weak = weak_from_this();
  _timer = _clock.periodic(kPeriod, [weak] {
    if (auto self = weak.lock()) {
      auto ticking = self->tick();  // runs on by itself; the task keeps the heartbeat alive
      (void)ticking;
    }
  });
}

void HeartBeat::stop() {
  _timer.cancel();
  // The closed stream doubles as the stopped mark that handleSuccess() and handleFailure() test.
  _health.close();
  _probeStartedAt.reset();
}

// At the bounds, 149 ms is good, 150 and 299 are medium, and 300 is bad.
ConnectionHealth HeartBeat::healthOf(int averageMs) {
  if (averageMs > 299) return ConnectionHealth::bad;
  if (averageMs > 149) return ConnectionHealth::medium;
  return ConnectionHealth::good;
}

namespace {
std::string listText(const std::deque<int>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "]";
}
}  // namespace

int HeartBeat::averageResponseMsAdding(int ms) {
  while (_responseTimesMs.size() > kAveragingWindow) {
    _log.debug("Averaging buffer is too long: " + listText(_responseTimesMs) + ", removing at 0");
    _responseTimesMs.pop_front();
  }
  if (_responseTimesMs.size() == kAveragingWindow) _responseTimesMs.pop_front();
  _responseTimesMs.push_back(ms);
  std::int64_t sum = 0;
  for (int value : _responseTimesMs) sum += value;
  // The value just added keeps the divisor above zero. The division drops the fraction: 100, 200
  // and 151 sum to 451 and average 150.
  const int average = static_cast<int>(sum / static_cast<std::int64_t>(_responseTimesMs.size()));
  _log.trace("New responsetime value: " + std::to_string(ms) + "ms added to averaging buffer: " +
             listText(_responseTimesMs) + ". New average for this tick: " + std::to_string(average) + "ms.");
  return average;
}

QCoro::Task<> HeartBeat::tick() {
  // Holds the heartbeat through the co_await below, because the timer callback's own reference
  // ends as soon as the probe suspends.
  auto self = shared_from_this();
  if (_dispatcher->isDisposed()) {
    _log.warning("Command dispatcher is disposed, stopping heartbeat timer");
    _timer.cancel();
    co_return;
  }
  const int running = _dispatcher->queue().running();
  const Duration idle = _dispatcher->queue().idleTime();
  const bool afterCooldown = idle >= kIdleThreshold;
  const std::string idleSeconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(idle).count());
  // Skipping leaves the timer running, so the next period checks again.
  if (running != 0 || !afterCooldown) {
    _log.debug("didnt send heartbeat command, because: \nQueue is not empty or is busy: itemsInQueue: " +
               std::to_string(running) + ", last command sent: " + formatElapsed(idle) +
               ", cooldown period: " + formatElapsed(kIdleThreshold) +
               ", isAfterCooldown: " + (afterCooldown ? "true" : "false"));
    co_return;
  }
  _log.trace("Sending heartbeat command because queue is empty and idle. Last command sent was about " + idleSeconds +
             "s ago, cooldown period is 4s.");
  // Taken from the monotonic clock, so a change of the system time during the probe does not
  // distort the response time.
  _probeStartedAt = _clock.monotonicNow();
  std::exception_ptr error;
  bool succeeded = false;
  try {
    auto probing = _probe();
    auto result = co_await std::move(probing);
    succeeded = !result.isFailure();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    _log.error("Failed to send heartbeat command: " + FailureCause::fromException(error).text(),
               {.stackTrace = StackTrace::current()});
    handleFailure();
  } else if (succeeded) {
    handleSuccess();
  } else {
    _log.error("Failed to send heartbeat command. Last command sent was about " + idleSeconds +
               "s ago, cooldown period is 4s.");
    handleFailure();
  }
}

void HeartBeat::handleSuccess() {
  if (_health.isClosed() || !_probeStartedAt) return;
  const auto elapsed = std::chrono::duration_cast<Duration>(_clock.monotonicNow() - *_probeStartedAt);
  _probeStartedAt.reset();
  // Microseconds to whole milliseconds, rounded down: 149,999 becomes 149.
  const int responseMs = static_cast<int>(elapsed.count() / 1000);
  const int average = averageResponseMsAdding(responseMs);
  const ConnectionHealth health = healthOf(average);
  _log.debug("inferred connection health: " + std::string(nameOf(health)) +
             " with average response time for this tick: " + std::to_string(average) + " ms");
  _health.add(health);
}

void HeartBeat::handleFailure() {
  if (_health.isClosed()) return;  // stopped: the result of a late probe does not count
  // One failed probe is enough, with no retry here. The reference held by tick() keeps this object
  // valid if the owner reacts to the disposal by dropping it.
  _dispatcher->dispose("Heartbeat failure");
  _timer.cancel();
  _probeStartedAt.reset();
}

}  // namespace quantorium
