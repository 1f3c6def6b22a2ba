/*
 * Tests the combined live charts: time window, axis maxima, curves, bars and the value table.
 * Samples go through Feed into LiveSampleBuffers, which the panel's inputs refer to by pointer, so
 * a panel built earlier shows later samples after refresh(). For the same reason the feed is
 * declared before the panel and outlives it.
 */
#include "measuring/live/combined_live_charts.h"

#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "foundation/persisted_state_store.h"
#include "mask_results/mask_calculation_settings_cubit.h"

namespace quantorium {
namespace {

LiveMetricPoint sample(double seconds, double force, double peak = 0, double area = 0, double shear = 0) {
  LiveMetricPoint p;
  p.seconds = seconds;
  p.forceN = force;
  p.pressurekPa = peak;
  p.areaSqCm = area;
  p.shearMagnitudekPa = shear;
  // The two means are fixed and differ, so a test can tell which of them a chart or a table cell
  // shows.
  p.meanPressureLoadedCellskPa = 11;
  p.meanPressureAllCellskPa = 4;
  return p;
}

struct Feed {
  LiveSampleBuffers buffers;
  std::int64_t next = 0;
  // The counter is shared by all devices, so no two samples of a feed get the same key.
  void add(const std::string& id, const LiveMetricPoint& p) { buffers.accept(id, LiveFrameKey{next++, 0}, p); }
};

LiveChartsInputs inputsOver(const LiveSampleBuffers& buffers) {
  LiveChartsInputs in;
  in.devices = {{"a", "Mat A"}, {"b", "Mat B"}};
  in.buffers = &buffers;
  // "b" has no colour here, which lets a test check the white fallback.
  in.deviceColors = {{"a", 0xFF1976D2}};
  return in;
}

TEST(CombinedLiveChartsTest, TimeWindowAndMagnitudeAxis) {
  Feed feed;
  EXPECT_EQ(liveTimeWindow(feed.buffers), (LiveTimeWindow{0, 10}));
  EXPECT_DOUBLE_EQ(shearMagnitudeAxisMax(feed.buffers), 1.15);
  feed.add("a", sample(1000, 1, 0, 0, 0.5));
  feed.add("a", sample(1009.5, 1));
  // Time counts from the first sample, so 1009.5 lies at 9.5 s and still fits the initial ten
  // seconds.
  EXPECT_EQ(liveTimeWindow(feed.buffers), (LiveTimeWindow{0, 10}));
  EXPECT_DOUBLE_EQ(shearMagnitudeAxisMax(feed.buffers), 1.15) << "a maximum below 1 keeps the axis at 1.15";
  feed.add("b", sample(1025, 1, 0, 0, 40));
  // Both devices share one origin: 1025 - 1000 = 25 s is the newest time, and the window covers
  // the ten seconds before it.
  EXPECT_EQ(liveTimeWindow(feed.buffers), (LiveTimeWindow{15, 25}));
  // Above 1 the axis is the largest magnitude plus 15 percent: 40 * 1.15 = 46.
  EXPECT_NEAR(shearMagnitudeAxisMax(feed.buffers), 46, 1e-9);
}

TEST(CombinedLiveChartsTest, TheValueAxisKeepsItsSetMaximumUntilAValueGoesAboveIt) {
  // A value above the set maximum moves the axis up to a round figure, as 2304 to 2500 or 4100 to
  // 5000. A value equal to the maximum, or NaN, leaves it alone. A set maximum of zero or less
  // still gives a positive axis.
  const struct {
    double set, largest, axis;
  } cases[] = {
      {1000, 0, 1000},          {1000, 999.9, 1000},     {1000, 1000, 1000},
      {1000, 1000.1, 2000},     {1000, 135'000, 200'000}, {300, 2304, 2500},
      {600, 4100, 5000},        {600, 601, 1000},         {0, 0.4, 1},
      {1000, std::nan(""), 1000}, {-5, 3, 5},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(liveChartAxisMax(c.set, c.largest), c.axis) << c.set << " set, " << c.largest << " shown";
  }
  EXPECT_EQ(liveChartAxisLabel(200'000), "200,000");
  EXPECT_EQ(liveChartAxisLabel(1250), "1,250");
  EXPECT_EQ(liveChartAxisLabel(300), "300");
  EXPECT_EQ(liveChartAxisLabel(0.575), "0.575");
}

TEST(CombinedLiveChartsTest, ChartsOfAMatFarAboveTheSetMaximaDrawTheirCurvesBelowTheTop) {
  // The simulated mats' figures: tens of thousands of newtons over thousands of square centimetres.
  Feed feed;
  feed.add("a", sample(1, 120'000, 500, 2304));
  feed.add("a", sample(2, 135'000, 520, 2304));
  auto in = inputsOver(feed.buffers);
  CombinedLiveChartsPanel panel(in);
  panel.resize(500, 600);
  panel.show();
  panel.refresh();
  ASSERT_EQ(panel.charts().size(), 3u);
  EXPECT_DOUBLE_EQ(panel.charts()[0]->axisMax(100), 200'000) << "force";
  EXPECT_DOUBLE_EQ(panel.charts()[1]->axisMax(100), 600) << "the peak pressure fits its set maximum";
  EXPECT_DOUBLE_EQ(panel.charts()[2]->axisMax(100), 2500) << "area";
  // The first five headers are the device and its four current values; the maxima follow.
  EXPECT_EQ(panel.table()->headers().mid(5), (QStringList{"Max Force (N)", "Max Pressure (kPa)", "Max Area (cm²)"}));
}

TEST(CombinedLiveChartsTest, PanelShowsTableBeforeAndAfterSamplesAndTheSwitchedOnCharts) {
  Feed feed;
  auto in = inputsOver(feed.buffers);
  in.fractionDigitsForce = 1;
  {
    CombinedLiveChartsPanel panel(in);
    panel.resize(500, 600);
    panel.show();
    EXPECT_EQ(panel.title(), "Live Curves (10s)");
    ASSERT_EQ(panel.charts().size(), 3u);  // force, peak, area by default
    EXPECT_EQ(panel.charts()[0]->inputs().metric.title, "Force (N)");
    EXPECT_EQ(panel.charts()[1]->inputs().metric.title, "Peak pressure (kPa)");
    EXPECT_EQ(panel.charts()[2]->inputs().metric.title, "Area (cm²)");
    EXPECT_EQ(panel.barsButton(), nullptr) << "no mask results around the card";
    EXPECT_EQ(panel.table()->headers().size(), 8);
    for (int row = 0; row < 2; ++row) {
      for (const auto& v : panel.table()->values(row)) EXPECT_EQ(v, "-");
    }

    feed.add("a", sample(50, 12.34, 80, 3));
    feed.add("a", sample(50.5, 7, 90, 2));
    panel.refresh();
    // The newest sample gives the first four values and the largest of each metric the last three:
    // force shows 7.0 now and 12.34 as 12.3, with the one fraction digit set above.
    EXPECT_EQ(panel.table()->values(0),
              (QStringList{"7.0", "90.0", "11.0", "2.00", "12.3", "90.0", "3.00"}));  // loaded cells by default
    EXPECT_EQ(panel.table()->values(1).front(), "-");
    const auto lines = panel.charts()[0]->lines(100);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].name, "Mat A");
    EXPECT_EQ(lines[0].color, 0xFF1976D2u);
    EXPECT_EQ(lines[1].color, 0xFFFFFFFFu) << "a device without a colour is white";
    ASSERT_EQ(lines[0].points.size(), 2u);
    // The curve's x is the time since the first sample, 50.5 - 50 = 0.5.
    EXPECT_EQ(lines[0].points[1], QPointF(0.5, 7));
    const auto bars = panel.charts()[1]->bars();
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].value, 90);
    EXPECT_FALSE(bars[1].value) << "a device without samples leaves a gap";
  }

  in.flags = {false, false, false, false, false};
  CombinedLiveChartsPanel values(in);
  EXPECT_EQ(values.title(), "Live values");
  EXPECT_TRUE(values.charts().empty());
}

TEST(CombinedLiveChartsTest, MeanPressureModeAllCellsSwitchesChartTableAndAreaIndex) {
  Feed feed;
  feed.add("a", sample(1, 1));
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  auto mode = std::make_shared<MaskCalculationSettingsCubit>(store);
  auto in = inputsOver(feed.buffers);
  in.flags.showMeanPressureChart = true;
  in.meanPressureMode = mode;
  {
    CombinedLiveChartsPanel panel(in);
    // Looks the chart up by title on each call, so no chart pointer from before the mode change is
    // used after it.
    const auto mean = [&] {
      for (auto* c : panel.charts()) {
        if (c->inputs().metric.title == "Mean pressure (kPa)") return c;
      }
      return static_cast<CombinedMetricChart*>(nullptr);
    };
    ASSERT_NE(mean(), nullptr);
    EXPECT_EQ(mean()->inputs().metric.maskMetric, 2);
    EXPECT_EQ(mean()->lines(10)[0].points[0].y(), 11);
    // No refresh() follows: the panel has to react to the mode itself, turning the mean from 11 to
    // 4.
    mode->emit(MeanPressureMode::allCells);
    ASSERT_NE(mean(), nullptr);
    EXPECT_EQ(mean()->inputs().metric.maskMetric, 4);
    EXPECT_EQ(mean()->lines(10)[0].points[0].y(), 4);
    // Values leave out the device column, so value 2 belongs to header 3.
    EXPECT_EQ(panel.table()->values(0)[2], "4.0");
    EXPECT_EQ(panel.table()->headers()[3], "Mean pressure (kPa)");
  }
  // The panel that was given the mode is destroyed by now.
  mode->close();
}

TEST(CombinedLiveChartsTest, ShearCardShowsMagnitudeOnly) {
  Feed feed;
  feed.add("a", sample(1, 0, 0, 0, 40));
  auto in = inputsOver(feed.buffers);
  in.allShear = true;
  CombinedLiveChartsPanel panel(in);
  ASSERT_EQ(panel.charts().size(), 1u);
  EXPECT_EQ(panel.charts()[0]->inputs().metric.title, "Magnitude (kPa)");
  // The shear axis takes its maximum from the samples: 40 * 1.15 = 46.
  EXPECT_NEAR(panel.charts()[0]->inputs().metric.yMax(), 46, 1e-9);
  EXPECT_EQ(panel.table()->headers(), (QStringList{"Device", "Magnitude (kPa)", "Max Magnitude (kPa)"}));
  EXPECT_EQ(panel.meanModeButton(), nullptr);
}

}  // namespace
}  // namespace quantorium
