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

}  // namespace
}  // namespace quantorium
