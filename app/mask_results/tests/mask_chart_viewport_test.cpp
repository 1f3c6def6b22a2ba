// The mask charts' viewport (per-metric windows, linked zoom, undo) and display options.

#include <gtest/gtest.h>

#include <QWidget>

#include <cmath>
#include <stdexcept>

#include "mask_results/mask_chart_viewport.h"

namespace quantorium {
namespace {

MaskChartRange range(double t0, double t1, double v0, double v1) { return {t0, t1, v0, v1}; }

// Each test gets a fresh controller and a count of its notifications, so a test can tell a change
// that was announced from a report that was dropped.
class MaskChartViewportTest : public ::testing::Test {
 protected:
  MaskChartViewportTest() : _listening(viewport.addListener([this] { ++notified; })) {}
  MaskChartViewportController viewport;
  int notified = 0;

 private:
  // Declared last, so listening starts once the controller and the counter exist and ends before
  // either is destroyed.
  Subscription _listening;
};

TEST_F(MaskChartViewportTest, WindowsFallBackToTheirBase) {
  // Reports come in milliseconds with the maximum first, while windows are kept in seconds: 5000
  // and 1000 become 1 to 5 s.
  viewport.update(true, 0, 5000, 1000);
  EXPECT_EQ(viewport.forMetric(0), std::nullopt) << "a time window alone, no base";
  viewport.update(false, 0, 300, 0);
  EXPECT_EQ(viewport.forMetric(0), range(1, 5, 0, 300));
  // Metric 2 has neither a window nor a base of its own and takes over the whole base of metric 1,
  // including its 0 to 60 s, although 1 to 5 s was reported before.
  viewport.baseRanges = {{1, range(0, 60, 0, 600)}};
  EXPECT_EQ(viewport.forMetric(2), range(0, 60, 0, 600)) << "mean pressure defaults to the peak pressure's base";
  viewport.setRange(4, range(2, 3, 10, 20));
  EXPECT_EQ(viewport.forMetric(2), range(2, 3, 10, 20)) << "4 is read as 2";
  EXPECT_EQ(viewport.forMetric(4), viewport.forMetric(2));
}

TEST_F(MaskChartViewportTest, ReportedAxisRanges) {
  viewport.update(true, 0, 5000, 1000);
  EXPECT_EQ(viewport.timeRanges().at(0), std::make_pair(1.0, 5.0));
  EXPECT_EQ(viewport.sharedTimeRange(), std::make_pair(1.0, 5.0));
  // Time is shared between the metrics, but a value range belongs to the metric it was reported
  // for. Each of the two reports so far changed something, hence two notifications.
  viewport.update(false, 1, 300, 0);
  EXPECT_EQ(viewport.valueRanges().at(1), std::make_pair(0.0, 300.0));
  EXPECT_EQ(notified, 2);
  viewport.update(true, 0, 5000, 1000);
  viewport.update(false, 1, 300, 0);
  EXPECT_EQ(notified, 2) << "a repeated report does not notify";
  // Each pair is maximum, then minimum, as update() takes them: an empty span, a reversed one, and
  // two that are not finite. All four are dropped without a notification.
  for (const auto& [max, min] : {std::pair{1.0, 1.0}, {0.0, 1.0}, {double(NAN), 0.0}, {double(INFINITY), 0.0}}) viewport.update(false, 3, max, min);
  EXPECT_EQ(notified, 2);
  EXPECT_TRUE(viewport.history().empty()) << "reports are no undo steps";
}

TEST_F(MaskChartViewportTest, LinkedZoomAndUndo) {
  viewport.baseRanges = {{0, range(0, 100, 0, 1000)}, {1, range(0, 100, 0, 400)}, {3, range(0, 100, 0, 50)}};
  viewport.linked = true;
  viewport.update(true, 0, 100'000, 0);  // shared time window of the whole measurement
  const auto before = notified;
  // Setting the window that is already shown must neither notify nor leave an undo step, or the
  // user would have to undo changes that were never visible.
  viewport.setRange(0, *viewport.forMetric(0));
  EXPECT_EQ(notified, before) << "the window it already shows";
  EXPECT_TRUE(viewport.history().empty());

  // The lower half of the force axis cuts every other axis to its lower half.
  viewport.setRange(0, range(10, 20, 0, 500));
  // 500 of 1000 is half of the force base, so metric 1 gets half of 400 and metric 3 half of 50.
  // Metric 2 has no base and follows metric 1 to 200. The time window 10 to 20 s is common to all
  // four.
  for (const auto& [metric, top] : {std::pair{0, 500.0}, {1, 200.0}, {2, 200.0}, {3, 25.0}}) {
    const auto window = viewport.forMetric(metric);
    ASSERT_TRUE(window) << metric;
    EXPECT_EQ(*window, range(10, 20, 0, top)) << metric;
  }
  ASSERT_EQ(viewport.history().size(), 1u);

  // All windows at once: one undo step; one invalid range changes nothing.
  const auto zoomed = viewport.forMetric(1);
  // The second range has no time span (5 to 5 s), so the batch is refused as a whole, including
  // the valid range for metric 0.
  viewport.setRanges({{0, range(0, 1, 0, 1)}, {1, range(5, 5, 0, 1)}});
  EXPECT_EQ(viewport.forMetric(1), zoomed);
  viewport.setRanges({{0, range(0, 100, 0, 1000)}, {1, range(0, 100, 0, 400)}});
  EXPECT_EQ(viewport.forMetric(1), range(0, 100, 0, 400));
  viewport.undo();
  EXPECT_EQ(viewport.forMetric(1), zoomed);
  // Restored windows are explicit: later base changes no longer show.
  viewport.baseRanges[3] = range(0, 100, 0, 9999);
  // Half of the new base would be 4999.5; the 25 shows that the undo brought back stored windows
  // rather than working them out again.
  EXPECT_EQ(viewport.forMetric(3), range(10, 20, 0, 25));
  // Two steps were recorded, the linked zoom and the batch. This undo takes the remaining one, so
  // the next call meets an empty history.
  viewport.undo();
  viewport.undo();  // empty history: nothing
  EXPECT_TRUE(viewport.history().empty());
}

TEST(MaskChartControls, DefaultsAndOneNotificationPerChange) {
  MaskChartControls controls;
  EXPECT_EQ(controls.options(), MaskChartControls::Options{});
  EXPECT_FALSE(controls.options().showBars);
  EXPECT_TRUE(controls.options().showPeakPressure);
  EXPECT_DOUBLE_EQ(controls.options().legendFraction, 0.3);
  int notified = 0;
  auto listening = controls.addListener([&] { ++notified; });
  // Both fields change inside one update, so listeners hear of them once and never see only half
  // of the change.
  controls.update([](auto& o) {
    o.showBars = true;
    o.statisticsMetric = 3;
  });
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(controls.options().showBars);

  // Found through the scopes below their widget.
  QWidget page;
  // The chart sits two levels below the page, so the scopes have to be found by climbing past a
  // parent that provides nothing.
  auto* chart = new QWidget(new QWidget(&page));
  MaskChartViewportController viewport;
  MaskChartControlsScope::provide(&page, &controls);
  MaskChartViewportScope::provide(&page, &viewport);
  EXPECT_EQ(MaskChartControlsScope::of(chart), &controls);
  // The viewport is found here, but it has no window or base for metric 0 yet, which also gives an
  // empty result.
  EXPECT_EQ(MaskChartViewportScope::forMetric(chart, 0), std::nullopt);
  QWidget elsewhere;
  EXPECT_EQ(MaskChartViewportScope::of(&elsewhere), nullptr);
}

TEST(MaskMetricLabels, TitlesAndRange) {
  QWidget place;
  EXPECT_EQ(maskMetricTitle(&place, 3), QString::fromUtf8("Area (cm²)"));
  EXPECT_EQ(maskMetricTitle(&place, 1), "Peak pressure (kPa)");
  EXPECT_EQ(maskMetricLabel(&place, 4), maskMetricLabel(&place, 2));
  EXPECT_EQ(maskMetricLabel(&place, 0), "Force");
  // The values next to either end of the valid metrics, 0 to 4.
  for (const int bad : {-1, 5}) {
    try {
      maskMetricLabel(&place, bad);
      // Reached only if nothing was thrown; without it a missing exception would pass unnoticed.
      // The catch then checks that the message carries the rejected number.
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "metric: " + std::to_string(bad));
    }
  }
}

}  // namespace
}  // namespace quantorium
