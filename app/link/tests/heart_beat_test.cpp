#include "link/transport/heart_beat.h"

#include <gtest/gtest.h>

#include "foundation/named_loggers.h"
#include "link/protocol/status_commands.h"
#include "link_test_support.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

HeartBeat::Probe batteryProbe(const std::shared_ptr<CommandDispatcher>& dispatcher) {
  return [dispatcher] { return dispatcher->sendCommand(GetBatteryStatusCommand()); };
}

TEST(HeartBeatTest, AveragesTheLastFourAnswerTimes) {
  auto heartBeat = HeartBeat::create(nullptr, "x", {});
  std::vector<int> averages;
  for (int ms : {100, 120, 200, 700, 100}) averages.push_back(heartBeat->averageResponseMsAdding(ms));
  EXPECT_EQ(averages, (std::vector<int>{100, 110, 140, 280, 280}));

  EXPECT_EQ(HeartBeat::healthOf(149), ConnectionHealth::good);
  EXPECT_EQ(HeartBeat::healthOf(150), ConnectionHealth::medium);
  EXPECT_EQ(HeartBeat::healthOf(299), ConnectionHealth::medium);
  EXPECT_EQ(HeartBeat::healthOf(300), ConnectionHealth::bad);
  EXPECT_EQ(formatElapsed(4s), "0:00:04.000000");
  EXPECT_EQ(formatElapsed(Duration(3'723'000'001)), "1:02:03.000001");
}

TEST(HeartBeatTest, RatesTheConnectionFromProbeAnswerTimes) {
  // The emulator answers the battery request late in real time, so each answer arrives after the
  // test has moved virtual time on by the answer time it wants.
  testing::EmulatorProcess emulator({"--late", "2301:200"});
  ASSERT_TRUE(emulator.ready);
  VirtualClock clock;
  auto dispatcher = testing::dispatcherFor(emulator, clock);
  ASSERT_TRUE(dispatcher);
  auto heartBeat = HeartBeat::create(dispatcher, "127.0.0.1", batteryProbe(dispatcher), clock);
  std::vector<ConnectionHealth> health;
  Subscription listening = heartBeat->connectionHealthStream().listen([&](ConnectionHealth h) { health.push_back(h); });
  heartBeat->start();

  clock.advance(4900ms);
  testing::pumpFor(20ms);
  EXPECT_TRUE(health.empty());  // no tick before the first period
  // Ticks at 5, 10 and 15 s; the answers take 100, 400 and 700 ms.
  struct Step {
    Duration untilTick;
    Duration answer;
  };
  for (const Step& step : {Step{100ms, 100ms}, Step{4900ms, 400ms}, Step{4600ms, 700ms}}) {
    clock.advance(step.untilTick);
    clock.advance(step.answer);
    const std::size_t expected = health.size() + 1;
    ASSERT_TRUE(testing::pumpUntil([&] { return health.size() == expected; }));
  }
  // Means 100, 250 and 400 ms.
  EXPECT_EQ(health, (std::vector<ConnectionHealth>{ConnectionHealth::good, ConnectionHealth::medium, ConnectionHealth::bad}));
  EXPECT_FALSE(dispatcher->isDisposed());
  heartBeat->stop();
}

// The probe goes out at a tick once no command has run for 4 s, exactly 4 s included.
TEST(HeartBeatTest, RecentCommandPostponesTheProbe) {
  for (const Duration sinceCommand : {Duration(3900ms), Duration(4000ms)}) {
    const bool idleEnough = sinceCommand >= 4s;
    SCOPED_TRACE(formatElapsed(sinceCommand));
    testing::EmulatorProcess emulator;
    ASSERT_TRUE(emulator.ready);
    VirtualClock clock;
    auto dispatcher = testing::dispatcherFor(emulator, clock);
    ASSERT_TRUE(dispatcher);
    auto heartBeat = HeartBeat::create(dispatcher, "127.0.0.1", batteryProbe(dispatcher), clock);
    int probes = 0;
    Subscription listening = heartBeat->connectionHealthStream().listen([&](ConnectionHealth) { ++probes; });
    LogCapture log(tesmarCommunicationLog());
    heartBeat->start();

    clock.advance(5s - sinceCommand);
    EXPECT_TRUE(testing::await(dispatcher->sendCommand(GetDeviceIdCommand())).isSuccess());
    clock.advance(sinceCommand);  // the tick at 5 s
    if (idleEnough) {
      ASSERT_TRUE(testing::pumpUntil([&] { return probes == 1; }));
      EXPECT_FALSE(log.contains("didnt send heartbeat command"));
    } else {
      testing::pumpFor(50ms);
      EXPECT_EQ(probes, 0);
      EXPECT_TRUE(log.contains("didnt send heartbeat command, because: \nQueue is not empty or is busy: itemsInQueue: 0, "
                               "last command sent: 0:00:03.900000, cooldown period: 0:00:04.000000, isAfterCooldown: false"));
      clock.advance(5s);
      ASSERT_TRUE(testing::pumpUntil([&] { return probes == 1; }));
    }
    heartBeat->stop();
  }
}

TEST(HeartBeatTest, FailedProbeEndsTheConnection) {
  testing::EmulatorProcess emulator({"--refuse", "2301:1"});
  ASSERT_TRUE(emulator.ready);
  VirtualClock clock;
  auto dispatcher = testing::dispatcherFor(emulator, clock);
  ASSERT_TRUE(dispatcher);
  auto heartBeat = HeartBeat::create(dispatcher, "127.0.0.1", batteryProbe(dispatcher), clock);
  int disposals = 0;
  Subscription watching = dispatcher->disposedStream().listen([&](const DispatcherDisposed&) { ++disposals; });
  LogCapture log(tesmarCommunicationLog());
  heartBeat->start();

  clock.advance(5s);
  ASSERT_TRUE(testing::pumpUntil([&] { return dispatcher->isDisposed(); }));
  EXPECT_EQ(disposals, 1);
  EXPECT_TRUE(log.contains("Disposing command dispatcher by Heartbeat failure"));
  EXPECT_TRUE(log.contains("HeartBeat(127.0.0.1) - Failed to send heartbeat command. Last command sent was about 5s ago"));
  // The timer is gone: later ticks send nothing more.
  const int sends = log.count("tcp send command");
  clock.advance(20s);
  testing::pumpFor(20ms);
  EXPECT_EQ(log.count("tcp send command"), sends);
}

TEST(HeartBeatTest, UnansweredProbeCostsTheConnectionAfterTheTcpTimeOut) {
  testing::EmulatorProcess emulator({"--silent", "2301"});
  ASSERT_TRUE(emulator.ready);
  VirtualClock clock;
  auto dispatcher = testing::dispatcherFor(emulator, clock);
  ASSERT_TRUE(dispatcher);
  auto heartBeat = HeartBeat::create(dispatcher, "127.0.0.1", batteryProbe(dispatcher), clock);
  LogCapture log(tesmarCommunicationLog());
  heartBeat->start();

  clock.advance(5s);
  testing::pumpFor(50ms);
  // Ticks during the unanswered probe see a running job and only log.
  clock.advance(55s);
  EXPECT_FALSE(dispatcher->isDisposed());
  EXPECT_TRUE(log.contains("itemsInQueue: 1"));
  clock.advance(5s);
  ASSERT_TRUE(testing::pumpUntil([&] { return dispatcher->isDisposed(); }));
  EXPECT_EQ(log.count("Disposing command dispatcher by "), 1);
  EXPECT_TRUE(log.contains("Failed to send heartbeat command. Last command sent was about 5s ago"));
}

}  // namespace
}  // namespace quantorium
