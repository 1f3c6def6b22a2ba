/*
 * Checks the clock synchronisation twice over: with scripted replies and a clock that stands
 * still, where each number can be worked out by hand, and with a real emulator, where the bounds
 * depend on measured delays. A run makes ten exchanges, takes a delay and an offset from each, and
 * hands the mean offset to a callback. The injected reader, warm-up, callbacks and clock let a
 * test replace any step by itself.
 */
#include "link/transport/time_sync.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "link/protocol/status_commands.h"
#include "link_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::await;

SystemTime at(std::int64_t micros) { return fromMicrosecondsSinceEpoch(micros); }

// Replies with scripted (device, receive) times; a missing entry fails the exchange.
TimeSyncImpl::ReadDeviceTime scripted(std::vector<std::optional<DeviceTimeReading>> replies, int* calls) {
  // Shared so that copies of the returned function use one list, while calls belongs to the test
  // and must outlive the synchronisation.
  auto queue = std::make_shared<std::vector<std::optional<DeviceTimeReading>>>(std::move(replies));
  return [queue, calls]() -> QCoro::Task<Result<SensorControllerFailure, DeviceTimeReading>> {
    // The counter moves on before the entry is looked at, so a failing exchange is counted too.
    // Nothing guards the end of the list: it needs an entry for each exchange made.
    const auto next = (*queue)[static_cast<std::size_t>((*calls)++)];
    if (!next) co_return Failure(WifiSensorControllerFailure("Error in send udp command"));
    co_return Success(*next);
  };
}

TimeSyncImpl::WarmUp noWarmUp() {
  return []() -> QCoro::Task<void> { co_return; };
}

TEST(TimeSyncTest, DelaysAndOffsetsOfEachExchange) {
  struct Case {
    std::int64_t device;
    std::int64_t received;
    std::int64_t delay;
    std::int64_t offset;
  };
  // Local clock reads 1000 µs at every send.
  for (const auto& c : std::vector<Case>{{5000, 3000, 2000, 3000}, {0, 3001, 2001, -2000}}) {
    VirtualClock clock(at(1000));
    int calls = 0;
    TimeSyncImpl sync(scripted(std::vector<std::optional<DeviceTimeReading>>(10, DeviceTimeReading{at(c.device), at(c.received)}), &calls),
                      noWarmUp(), {}, {}, clock);
    EXPECT_TRUE(await(sync.invoke()).isSuccess());
    EXPECT_EQ(sync.roundTripDelays, std::vector<std::int64_t>(10, c.delay));
    EXPECT_EQ(sync.offsets, std::vector<std::int64_t>(10, c.offset));
    EXPECT_EQ(sync.averageOffset(), Duration(c.offset));
  }
}

TEST(TimeSyncTest, MeanOffsetTruncatesTowardZero) {
  for (std::int64_t sign : {1, -1}) {
    VirtualClock clock(at(1000));
    // Send and receive times are equal, so an offset is simply the device time minus 1000: 6 and 9
    // from the two replaced entries and 0 from the other eight.
    std::vector<std::optional<DeviceTimeReading>> replies(10, DeviceTimeReading{at(1000), at(1000)});
    replies[0] = DeviceTimeReading{at(1000 + 6 * sign), at(1000)};
    replies[1] = DeviceTimeReading{at(1000 + 9 * sign), at(1000)};
    int calls = 0;
    // Empty until the callback runs, so a missing call cannot pass for an offset of zero.
    std::optional<Duration> done;
    TimeSyncImpl sync(
        scripted(replies, &calls), noWarmUp(), {},
        [&](Duration offset) -> QCoro::Task<void> {
          done = offset;
          co_return;
        },
        clock);
    EXPECT_TRUE(await(sync.invoke()).isSuccess());
    // Both signs are needed: rounding would give 2 for 1.5, and rounding down would give -2 for
    // -1.5.
    EXPECT_EQ(sync.averageOffset(), Duration(sign));  // 15 / 10 -> 1, -15 / 10 -> -1
    EXPECT_EQ(done, Duration(sign));
  }
}

TEST(TimeSyncTest, AFailedExchangeEndsTheSynchronisation) {
  VirtualClock clock(at(1000));
  std::vector<std::optional<DeviceTimeReading>> replies(10, DeviceTimeReading{at(5000), at(3000)});
  replies[3] = std::nullopt;
  int calls = 0;
  bool doneCalled = false;
  TimeSyncImpl sync(
      scripted(replies, &calls), noWarmUp(), {},
      [&](Duration) -> QCoro::Task<void> {
        doneCalled = true;
        co_return;
      },
      clock);
  auto result = await(sync.invoke());
  EXPECT_TRUE(result.isFailure());
  // The result is a failure that carries no failure value, so callers must not read one from it.
  EXPECT_FALSE(result.hasFailureValue());
  // Three good exchanges and the failed one; the remaining six are not tried.
  EXPECT_EQ(calls, 4);
  EXPECT_FALSE(doneCalled);
  // The lists keep their ten places, and the failed exchange leaves 0 even for its send time.
  EXPECT_EQ(sync.sendTimes, (std::vector<std::int64_t>{1000, 1000, 1000, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sync.deviceTimes, (std::vector<std::int64_t>{5000, 5000, 5000, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sync.recvTimes, (std::vector<std::int64_t>{3000, 3000, 3000, 0, 0, 0, 0, 0, 0, 0}));
  // Delays and offsets are zero for the three good exchanges as well: nothing is worked out from
  // an incomplete run.
  EXPECT_EQ(sync.roundTripDelays, std::vector<std::int64_t>(10, 0));
  EXPECT_EQ(sync.offsets, std::vector<std::int64_t>(10, 0));
}

TEST(TimeSyncTest, Report) {
  VirtualClock clock(at(1000));
  int calls = 0;
  TimeSyncImpl sync(scripted(std::vector<std::optional<DeviceTimeReading>>(10, DeviceTimeReading{at(5000), at(3000)}), &calls),
                    noWarmUp(), {}, {}, clock);
  EXPECT_TRUE(await(sync.invoke()).isSuccess());
  const std::string report = sync.toString();
  // Searching backwards from position 0 can match at the very start alone, so this tests how the
  // report begins. The two time differences are 5000 - 1000 and 5000 - 3000.
  EXPECT_EQ(report.rfind("Request 0:\n  Round-trip delay: 2000 microseconds\n  Time offset: 3000 microseconds\n"
                         "  Time difference: 4000us, 2000us\nRequest 1:\n",
                         0),
            0u)
      << report;
  // Ten equal exchanges make the lowest, highest and mean offset the same and the jitter zero.
  EXPECT_NE(report.find("\nSummary:\n  Average Round-trip delay: 2000.00 microseconds, or 2.0 milliseconds\n"
                        "   Average Time offset:    3000.00 microseconds, or       3.00 milliseconds\n"
                        "   Lowest offset: 3000 microseconds\n   Highest offset: 3000 microseconds\n"
                        "  Jitter:       0.00 microseconds, or       0.00 milliseconds\n"),
            std::string::npos)
      << report;
  EXPECT_NE(sync.analyzeResults("Curr: ").find("  Curr:  Average Time offset:"), std::string::npos);
}

TEST(TimeSyncTest, MeasuresTheOffsetOfTheEmulatorClock) {
  // The emulator's clock runs 2.5 seconds ahead, far more than the tolerance below.
  testing::EmulatorProcess emulator({"--clock-offset-us", "2500000"});
  ASSERT_TRUE(emulator.ready);
  auto dispatcher = testing::dispatcherFor(emulator);
  ASSERT_TRUE(dispatcher);

  // An offset is known only to within the round trips it was measured over, and on a loaded machine
  // those are long: the bounds below grow with the delays each run saw.
  const auto slowestRoundTrip = [](const TimeSyncImpl& sync) {
    double slowest = 0;
    for (auto delay : sync.roundTripDelays) slowest = std::max(slowest, static_cast<double>(delay));
    return slowest;
  };
  TimeSyncImpl measure(udpDeviceTimeReader(dispatcher), deviceNameWarmUp(dispatcher));
  ASSERT_TRUE(await(measure.invoke()).isSuccess());
  // With a slowest round trip of 20,000 µs, for example, the mean may be off by up to 25,000 µs.
  EXPECT_NEAR(static_cast<double>(measure.averageOffset().count()), 2'500'000.0, 5'000.0 + slowestRoundTrip(measure));
  for (auto delay : measure.roundTripDelays) EXPECT_GE(delay, 0);

  // Setting the device clock to local time minus the offset brings it in line. The time set is
  // late by however long its command took to arrive, at most the exchange's length.
  auto setting = std::make_shared<double>(0.0);
  // Sets the device clock and keeps the longest time a setting took. The value is shared because
  // the two callbacks below hold their own copies of this function.
  auto set = [dispatcher, setting](SystemTime time) -> QCoro::Task<void> {
    // The steady clock is used for the length because a change to the system time cannot distort
    // it.
    const auto sent = std::chrono::steady_clock::now();
    auto exchange = dispatcher->sendUdpCommand(SetDateTimeCommand(time));
    auto ignored = co_await std::move(exchange);
    (void)ignored;
    *setting = std::max(*setting, static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                          std::chrono::steady_clock::now() - sent)
                                                          .count()));
  };
  // The second callback takes the offset away from the local time: a device found 500 µs behind
  // has the offset -500 and is set to local time plus 500.
  TimeSyncImpl correct(
      udpDeviceTimeReader(dispatcher), deviceNameWarmUp(dispatcher), [set] { return set(std::chrono::system_clock::now()); },
      [set](Duration offset) { return set(std::chrono::system_clock::now() - offset); });
  ASSERT_TRUE(await(correct.invoke()).isSuccess());
  // A fresh object without callbacks, so this run measures the corrected clock and does not change
  // it again.
  TimeSyncImpl check(udpDeviceTimeReader(dispatcher), deviceNameWarmUp(dispatcher));
  ASSERT_TRUE(await(check.invoke()).isSuccess());
  // The error of the correction, the lateness of the setting and the error of this check can add
  // up, so their bounds are added too.
  EXPECT_NEAR(static_cast<double>(check.averageOffset().count()), 0.0,
              8'000.0 + *setting + slowestRoundTrip(correct) + slowestRoundTrip(check));
}

}  // namespace
}  // namespace quantorium
