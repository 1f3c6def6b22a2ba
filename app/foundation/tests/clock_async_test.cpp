#include "foundation/async.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "foundation/clock.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::runTask;

TEST(VirtualClockTest, SixtySecondTimeOutFiresAtOnce) {
  VirtualClock clock;
  Completer<int> never;
  std::optional<std::optional<int>> outcome;
  auto body = [&]() -> QCoro::Task<> { outcome = co_await withTimeout(clock, 60s, never); };
  auto waiting = body();
  clock.advance(59s);
  EXPECT_FALSE(outcome.has_value());
  QElapsedTimer real;
  real.start();
  clock.advance(1s);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->has_value());
  EXPECT_LT(real.elapsed(), 1000);
}

TEST(VirtualClockTest, ACompletionBeforeTheTimeOutWinsTheRace) {
  VirtualClock clock;
  Completer<int> pending;
  Timer source = clock.singleShot(2s, [pending]() mutable { pending.complete(42); });
  std::optional<std::optional<int>> outcome;
  auto body = [&]() -> QCoro::Task<> { outcome = co_await withTimeout(clock, 5s, pending); };
  auto waiting = body();
  clock.advance(2s);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(**outcome, 42);
  EXPECT_EQ(clock.pendingTimers(), 0u);  // the time-out timer was cancelled
}

// A source that is dropped on time-out (a disconnected signal, an aborted reply) never completes:
// the time-out itself ends the wait, so neither a suspended coroutine nor the completer's state
// is left behind, and a source that fires late changes nothing.
TEST(VirtualClockTest, ATimeOutLeavesNothingWaitingBehind) {
  VirtualClock clock;
  std::weak_ptr<const void> left;
  std::function<void(int)> lateSource;
  std::optional<std::optional<int>> outcome;
  auto body = [&]() -> QCoro::Task<> {
    Completer<int> pending;
    left = pending.lifetime();
    lateSource = [pending](int v) mutable { pending.complete(v); };
    outcome = co_await withTimeout(clock, 1s, pending);
  };
  auto waiting = body();
  clock.advance(1s);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->has_value());
  lateSource(7);  // ignored
  EXPECT_FALSE(outcome->has_value());
  EXPECT_FALSE(left.expired()) << "the source still holds the completer";
  lateSource = nullptr;  // the caller drops its source, as the call sites do on time-out
  EXPECT_TRUE(left.expired()) << "a coroutine still waits on the completer";
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(VirtualClockTest, AFailureOfTheRacedWorkIsRethrown) {
  VirtualClock clock;
  Completer<int> pending;
  pending.fail(std::make_exception_ptr(std::runtime_error("refused")));
  auto body = [&]() -> QCoro::Task<std::string> {
    try {
      co_await withTimeout(clock, 1s, pending);
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "";
  };
  EXPECT_EQ(runTask(body()), "refused");
}

TEST(VirtualClockTest, ChainedSleepsAndPeriodicTimersFireInOrderWithinOneAdvance) {
  VirtualClock clock;
  const auto start = clock.now();
  std::vector<std::string> events;
  // A coroutine lambda must outlive its coroutine: its captures live in the closure object.
  auto body = [&]() -> QCoro::Task<> {
    for (int i = 0; i < 3; ++i) {
      co_await sleepFor(clock, 1s);
      events.push_back("sleep" + std::to_string(i));
    }
  };
  auto chain = body();
  Timer periodic = clock.periodic(1500ms, [&] { events.push_back("tick"); });
  clock.advance(3s);
  // Timers due at the same moment fire in the order they were armed: the tick (armed at 1.5 s)
  // before the last sleep (armed at 2 s).
  EXPECT_EQ(events, (std::vector<std::string>{"sleep0", "tick", "sleep1", "tick", "sleep2"}));
  EXPECT_EQ(clock.now() - start, 3s);
  periodic.cancel();
  EXPECT_FALSE(periodic.isActive());
  clock.advance(10s);
  EXPECT_EQ(events.size(), 5u);
}

TEST(VirtualClockTest, DroppedTimerNeverFires) {
  VirtualClock clock;
  int fired = 0;
  { Timer t = clock.singleShot(1s, [&] { ++fired; }); }
  clock.advance(2s);
  EXPECT_EQ(fired, 0);
}

TEST(AsyncTest, WaitForAllKeepsOrderAndRethrowsAfterAll) {
  VirtualClock clock;
  auto after = [&](std::chrono::milliseconds d, int v) -> QCoro::Task<int> {
    co_await sleepFor(clock, d);
    if (v < 0) throw std::runtime_error("negative");
    co_return v;
  };
  std::vector<int> values;
  std::vector<QCoro::Task<int>> tasks;
  tasks.push_back(after(30ms, 1));
  tasks.push_back(after(10ms, 2));
  auto collect = [&]() -> QCoro::Task<> { values = co_await waitForAll(std::move(tasks)); };
  auto all = collect();
  clock.advance(30ms);
  EXPECT_EQ(values, (std::vector<int>{1, 2}));

  std::vector<QCoro::Task<int>> failing;
  failing.push_back(after(5ms, -1));
  failing.push_back(after(20ms, 3));
  bool threw = false;
  auto guard = [&]() -> QCoro::Task<> {
    try {
      co_await waitForAll(std::move(failing));
    } catch (const std::runtime_error&) {
      threw = true;
    }
  };
  auto guarded = guard();
  clock.advance(5ms);
  EXPECT_FALSE(threw);  // still waiting for the second task
  clock.advance(15ms);
  EXPECT_TRUE(threw);
}

TEST(AsyncTest, YieldToEventLoopLetsPostedWorkRunFirst) {
  std::vector<std::string> order;
  auto task = [&]() -> QCoro::Task<> {
    QTimer::singleShot(0, [&] { order.push_back("posted"); });
    co_await yieldToEventLoop();
    order.push_back("resumed");
  };
  runTask(task());
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "resumed"}));
}

TEST(SystemClockTest, RealTimersFireOnTheEventLoop) {
  auto& clock = Clock::system();
  Completer<int> pending;
  Timer source = clock.singleShot(20ms, [pending]() mutable { pending.complete(1); });
  auto task = [&]() -> QCoro::Task<std::optional<int>> { co_return co_await withTimeout(clock, 2s, pending); };
  EXPECT_EQ(runTask(task()), std::optional<int>(1));
}

}  // namespace
}  // namespace quantorium
