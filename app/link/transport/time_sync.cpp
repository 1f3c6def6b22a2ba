/*
 * Runs the timed exchanges with a device, derives a delay and an offset from each, averages the
 * offsets and formats a report. invoke awaits the warm-up, the start callback, the exchanges and
 * the done callback in that order, and fills the lists that analyzeResults reads. Two factory
 * functions build the reader and the warm-up from a command dispatcher. The object must outlive a
 * running invoke, which uses its members after each suspension.
 */
#include "link/transport/time_sync.h"

#include <cmath>
#include <cstdlib>

#include "foundation/async.h"
#include "foundation/formatting.h"
#include "link/protocol/commands.h"

namespace quantorium {

namespace {

std::string padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

double meanOf(const std::vector<std::int64_t>& values) {
  if (values.empty()) return 0;
  double sum = 0;
  for (auto v : values) sum += static_cast<double>(v);
  return sum / static_cast<double>(values.size());
}

}  // namespace

TimeSyncImpl::TimeSyncImpl(ReadDeviceTime readDeviceTime, WarmUp warmUp, OnStart onStart, OnDone onDone, Clock& clock)
    : _readDeviceTime(std::move(readDeviceTime)),
      _warmUp(std::move(warmUp)),
      _onStart(std::move(onStart)),
      _onDone(std::move(onDone)),
      _clock(clock) {
  // Sized up front because invoke writes by index; a report made before any run shows zeros.
  for (auto* list : {&sendTimes, &deviceTimes, &recvTimes, &roundTripDelays, &offsets}) list->assign(kExchangeCount, 0);
}

QCoro::Task<Result<SensorControllerFailure>> TimeSyncImpl::invoke() {
  if (_warmUp) {
    try {
      auto warming = _warmUp();
      co_await std::move(warming);
    } catch (...) {
      // The warm-up only wakes the link; its outcome does not matter.
    }
  }
  // Unlike in the warm-up, an exception here is not caught and ends the run before the first
  // exchange.
  if (_onStart) {
    auto starting = _onStart();
    co_await std::move(starting);
  }
  for (int i = 0; i < kExchangeCount; ++i) {
    const std::int64_t sendTime = toMicrosecondsSinceEpoch(_clock.now());
    auto reading = _readDeviceTime();
    auto result = co_await std::move(reading);
    // Leaves before delays, offsets and the average are computed, so those keep their earlier
    // values, and _onDone is not called.
    if (result.isFailure()) co_return Failure();
    sendTimes[i] = sendTime;
    deviceTimes[i] = toMicrosecondsSinceEpoch(result.value().deviceTime);
    recvTimes[i] = toMicrosecondsSinceEpoch(result.value().receivedAt);
    auto yielding = yieldToEventLoop();
    co_await std::move(yielding);
  }
  std::int64_t sum = 0;
  for (int i = 0; i < kExchangeCount; ++i) {
    // The offset assumes that request and reply take equally long. Sent at 1000, device time 5100,
    // received at 1200: the delay is 200 and the offset (4100 + 3900) / 2 = 4000, positive when
    // the device clock is ahead.
    roundTripDelays[i] = recvTimes[i] - sendTimes[i];
    // Integer division truncates toward zero.
    offsets[i] = ((deviceTimes[i] - sendTimes[i]) + (deviceTimes[i] - recvTimes[i])) / 2;
    sum += offsets[i];
  }
  // The mean is cut toward zero too: a sum of -25 gives -2.
  _averageOffset = Duration(static_cast<std::int64_t>(std::trunc(static_cast<double>(sum) / kExchangeCount)));
  if (_onDone) {
    auto finishing = _onDone(_averageOffset);
    co_await std::move(finishing);
  }
  co_return Success<>::empty();
}

TimeSyncImpl::ReadDeviceTime udpDeviceTimeReader(std::shared_ptr<CommandDispatcher> dispatcher) {
  // The coroutine reads dispatcher from the lambda object, not from its own frame, so the function
  // object must stay alive until the task ends; TimeSyncImpl holds it as a member.
  return [dispatcher]() -> QCoro::Task<Result<SensorControllerFailure, DeviceTimeReading>> {
    auto exchange = dispatcher->sendUdpCommand(GetDateTimeCommand());
    auto reply = co_await std::move(exchange);
    co_return reply.mapSuccess([](const UdpReply<SystemTime>& r) { return DeviceTimeReading{r.value, r.receivedAt}; });
  };
}

TimeSyncImpl::WarmUp deviceNameWarmUp(std::shared_ptr<CommandDispatcher> dispatcher) {
  return [dispatcher]() -> QCoro::Task<void> {
    auto exchange = dispatcher->sendCommand(GetDeviceNameCommand());
    auto ignored = co_await std::move(exchange);
    (void)ignored;
  };
}

std::string TimeSyncImpl::analyzeResults(const std::string& label) const {
  std::string report;
  const std::size_t n = sendTimes.size();
  for (std::size_t i = 0; i < n; ++i) {
    report += "Request " + std::to_string(i) + ":\n";
    report += "  Round-trip delay: " + std::to_string(roundTripDelays[i]) + " microseconds\n";
    report += "  Time offset: " + std::to_string(offsets[i]) + " microseconds\n";
    report += "  Time difference: " + std::to_string(deviceTimes[i] - sendTimes[i]) + "us, " +
              std::to_string(deviceTimes[i] - recvTimes[i]) + "us\n";
  }
  const double meanDelay = meanOf(roundTripDelays);
  // Keeps its fraction, so it can differ from averageOffset() by less than a microsecond.
  const double meanOffset = meanOf(offsets);
  std::int64_t lowest = 0, highest = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    // Offsets are ranked by size without sign: -300 and 50 give lowest 50 and highest 300.
    const std::int64_t magnitude = std::llabs(offsets[i]);
    if (i == 0 || magnitude < lowest) lowest = magnitude;
    if (i == 0 || magnitude > highest) highest = magnitude;
  }
  double jitter = 0;
  // Jitter is the mean absolute deviation from the mean delay: delays of 100, 200 and 300 give 200
  // / 3, about 66.67.
  for (auto delay : roundTripDelays) jitter += std::fabs(static_cast<double>(delay) - meanDelay);
  if (!roundTripDelays.empty()) jitter /= static_cast<double>(roundTripDelays.size());

  report += "\nSummary:\n";
  report += "  Average Round-trip delay: " + formatFixed(meanDelay, 2) + " microseconds, or " +
            formatDouble(meanDelay / 1000) + " milliseconds\n";
  report += "  " + label + " Average Time offset: " + padded(formatFixed(meanOffset, 2), 10) + " microseconds, or " +
            padded(formatFixed(meanOffset / 1000, 2), 10) + " milliseconds\n";
  report += "  " + label + " Lowest offset: " + std::to_string(lowest) + " microseconds\n";
  report += "  " + label + " Highest offset: " + std::to_string(highest) + " microseconds\n";
  report += "  Jitter: " + padded(formatFixed(jitter, 2), 10) + " microseconds, or " +
            padded(formatFixed(jitter / 1000, 2), 10) + " milliseconds\n";
  return report;
}

}  // namespace quantorium
