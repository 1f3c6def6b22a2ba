#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "foundation/ui_stall_probe.h"
#include "test_support.h"

namespace quantorium {

// Outside the unnamed namespace, so the stack names it.
void holdTheUiThreadFor(std::chrono::milliseconds span) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < span.count()) {
  }
}

namespace {

using namespace std::chrono_literals;

TEST(UiStallProbeTest, ABusyHandlerIsAStallNamedByItsReceiverAndIdleTimeIsNone) {
  UiStallProbe probe(10ms, 50ms);
  probe.start();
  QObject slow;
  slow.setObjectName("slow-handler");
  bool idleDone = false;
  bool busyDone = false;
  // Idle first: 300 ms of nothing to do is no stall.
  QTimer::singleShot(300ms, &slow, [&] { idleDone = true; });
  ASSERT_TRUE(testing::pumpUntil([&] { return idleDone; }, 5s));
  QTimer::singleShot(0ms, &slow, [&] {
    holdTheUiThreadFor(120ms);
    busyDone = true;
  });
  ASSERT_TRUE(testing::pumpUntil([&] { return busyDone; }, 5s));
  // A few ticks after the stall, so its lateness is sampled.
  bool after = false;
  QTimer::singleShot(40ms, &slow, [&] { after = true; });
  ASSERT_TRUE(testing::pumpUntil([&] { return after; }, 5s));
  probe.stop();

  const auto report = probe.report();
  ASSERT_FALSE(report.stalls.empty());
  EXPECT_GE(report.stalls.front().durationMs, 110);
  EXPECT_NE(report.stalls.front().handler.find("slow-handler"), std::string::npos) << report.stalls.front().handler;
  // The watchdog's sample names the code that held the thread.
  EXPECT_NE(report.stalls.front().handler.find("holdTheUiThreadFor"), std::string::npos) << report.stalls.front().handler;
  for (const auto& stall : report.stalls) EXPECT_LT(stall.durationMs, 250) << stall.handler;
  EXPECT_GE(report.worstMs, 90.0);
  EXPECT_LE(report.p50Ms, report.p99Ms);
  EXPECT_GT(report.samples, 10);

  const auto json = nlohmann::json::parse(uiProbeReportJson(report));
  EXPECT_EQ(json["stalls"][0]["handler"], report.stalls.front().handler);
  EXPECT_DOUBLE_EQ(json["lateness_worst_ms"].get<double>(), report.worstMs);
}

// Every handler over the limit is named by its code, also one that ends just past the limit,
// before a watchdog that waits for the limit would have sampled it.
TEST(UiStallProbeTest, EveryHandlerPastTheLimitIsNamedByItsCode) {
  const std::chrono::milliseconds spans[] = {52ms, 52ms, 52ms, 52ms, 52ms, 70ms, 120ms};
  UiStallProbe probe(10ms, 50ms);
  probe.start();
  QObject slow;
  slow.setObjectName("slow-handler");
  for (const auto span : spans) {
    bool done = false;
    QTimer::singleShot(0ms, &slow, [&] {
      holdTheUiThreadFor(span);
      done = true;
    });
    ASSERT_TRUE(testing::pumpUntil([&] { return done; }, 5s));
    // Idle between them, so each is a handler of its own.
    bool idle = false;
    QTimer::singleShot(20ms, &slow, [&] { idle = true; });
    ASSERT_TRUE(testing::pumpUntil([&] { return idle; }, 5s));
  }
  probe.stop();

  const auto report = probe.report();
  std::size_t held = 0;
  for (const auto& stall : report.stalls) {
    if (stall.handler.find("slow-handler") == std::string::npos) continue;
    ++held;
    EXPECT_NE(stall.handler.find("holdTheUiThreadFor"), std::string::npos) << stall.durationMs << " ms: " << stall.handler;
  }
  EXPECT_EQ(held, std::size(spans));
}

}  // namespace
}  // namespace quantorium
