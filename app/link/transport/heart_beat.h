#pragma once
// Watches an idle connection: every 5 s, when no command has run for 4 s, sends a probe through
// the dispatcher, rates the mean of the last four answer times as good, medium or bad, and ends
// the connection (disposes the dispatcher) when a probe fails.
//
// Thread contract: the owner's event loop. Create with create(); a probe in flight keeps the
// heartbeat alive.

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/logger.h"
#include "foundation/result.h"
#include "foundation/stream.h"
#include "domain/device_status.h"
#include "domain/sensor_controller_failure.h"
#include "link/transport/command_dispatcher.h"

namespace quantorium {

class HeartBeat : public std::enable_shared_from_this<HeartBeat> {
 public:
  using Probe = std::function<QCoro::Task<Result<SensorControllerFailure, Battery>>()>;

  static constexpr std::chrono::seconds kPeriod{5};
  static constexpr std::chrono::seconds kIdleThreshold{4};
  static constexpr std::size_t kAveragingWindow = 4;

  static std::shared_ptr<HeartBeat> create(std::shared_ptr<CommandDispatcher> dispatcher, std::string label, Probe probe,
                                           Clock& clock = Clock::system());
  ~HeartBeat();

  // The first tick comes one period after the start.
  void start();
  // Cancels the timer and closes the health stream; a probe still in flight is ignored.
  void stop();

  Stream<ConnectionHealth> connectionHealthStream() const { return _health.stream(); }

  // good below 150 ms, medium below 300 ms, bad from 300 ms.
  static ConnectionHealth healthOf(int averageMs);
  // Keeps the last four answer times and gives their mean, truncated.
  int averageResponseMsAdding(int ms);

 private:
  HeartBeat(std::shared_ptr<CommandDispatcher> dispatcher, std::string label, Probe probe, Clock& clock);
  QCoro::Task<> tick();
  void handleSuccess();
  void handleFailure();

  std::shared_ptr<CommandDispatcher> _dispatcher;
  std::string _label;
  Probe _probe;
  Clock& _clock;
  PrefixLogger _log;
  std::deque<int> _responseTimesMs;
  std::optional<MonotonicTime> _probeStartedAt;
  Timer _timer;
  StreamController<ConnectionHealth> _health;
};

// "0:00:04.000000": hours, minutes and seconds with six decimals.
std::string formatElapsed(Duration duration);

}  // namespace quantorium
