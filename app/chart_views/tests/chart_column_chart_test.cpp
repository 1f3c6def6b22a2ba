// The column chart of one quantity, on a real 2-device recording and on small hand-made states.

#include "chart_views/chart_column_chart.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>
#include <limits>

#include "chart_fixtures.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// Checks the column chart in two ways: free helpers and getSeries are compared with tables of
// expected values, and a live ChartColumnChart is configured, sent input and grabbed as an image.
// The RecordedChartTest fixture opens the recording, builds a config whose callbacks append to its
// vectors, and show() puts the chart into a parent that records axis notifications; the tests then
// read those vectors. After a range change on a shown chart the tests wait or drain events before
// they look, while mouse and wheel events are delivered at once. The last test needs no recording
// and feeds its lines through seriesSource.
void send(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  // pos is local to w; the global position is derived from it, so both describe the same point.
  QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  // sendEvent returns after the handlers have run and does not take ownership, so the event can
  // live on the stack and the caller can check the outcome on its next line.
  QApplication::sendEvent(w, &event);
}

// A label is kept inside the plot before it is checked against the last one: on a short chart
// the top label pushed down onto the one below it ("200" over "0") is left out instead.
TEST(ChartColumnChartTest, AxisLabelsKeptInsideThePlotAreNeverDrawnOverEachOther) {
  using Tops = std::vector<std::optional<double>>;
  struct Case {
    const char* name;
    std::vector<double> ticks;  // bottom to top
    double plotTop;
    // One entry per tick in the same order; nullopt holds the place of a label that is left out.
    Tops tops;
  };
  for (const auto& c : std::vector<Case>{
           {"spaced", {100, 50, 0}, 0, {87, 43.5, 0}},
           {"a short plot: 0 at its foot, 200 at its head", {100, 80}, 80, {87, std::nullopt}},
           {"the foot label pushed up onto the next", {100, 86, 72}, 20, {87, std::nullopt, 65.5}},
           {"no ticks", {}, 0, {}},
       }) {
    // 13 is the label height and 100 the foot of the plot. A tick at 50 centres its label at 50 -
    // 6.5 = 43.5; the one at 100 would start at 93.5 and is held at 100 - 13 = 87. In the third
    // case 86 gives 79.5, whose foot at 92.5 runs into the label at 87, so it goes; 72 gives 65.5
    // with its foot at 78.5 and stays.
    EXPECT_EQ(verticalAxisLabelTops(c.ticks, 13, c.plotTop, 100), c.tops) << c.name;
  }
}

TEST(ChartColumnChartTest, PointBudgetAndFontSizeFollowTheScreen) {
  struct Case {
    double width;
    // Two points per pixel, rounded up and held within 800 .. 4000: 1000.2 gives 2000.4 and so
    // 2001, 300 would give 600 and is raised to 800, 2500 would give 5000 and is cut to 4000. NaN
    // lands on the lower bound.
    int budget;
    // A 120th of the width, held within 4 .. 16: 300 / 120 = 2.5 becomes 4, 2500 / 120 = 20.8
    // becomes 16.
    double font;
  } cases[] = {
      {300, 800, 4}, {1000, 2000, 1000.0 / 120}, {1000.2, 2001, 1000.2 / 120}, {2500, 4000, 16},
      {std::numeric_limits<double>::quiet_NaN(), 800, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chartPointBudget(c.width), c.budget) << c.width;
    EXPECT_DOUBLE_EQ(dynamicFontSize(c.width), c.font) << c.width;
  }
}

// Force and frame number are the only arguments that vary; the rest stay zero or empty because a
// force series is all that is asked for.
TesmarResultsForFrame forceAt(std::int64_t frame, double force) {
  return TesmarResultsForFrame(force, 0, Point3{}, 0, 0, 0, 0, frame, AdjustedTesmarFrame());
}

TEST(ChartColumnChartTest, SeriesOfHandMadeStates) {
  const TesmarOfflineDeviceInformation left(testing::calibratedGridConfiguration("A", 1, 1, "left"));
  const TesmarOfflineDeviceInformation right(testing::calibratedGridConfiguration("B", 1, 1, "right"));
  auto results = std::make_shared<std::vector<TesmarResultsForFrame>>();
  for (int f = 100; f < 200; ++f) results->push_back(forceAt(f, f));
  // The left device has an empty list, not a null one, and stands second, so series[0] must be the
  // right device, named "B".
  const TesmarDeviceResults twoDevices{{right, results}, {left, std::make_shared<std::vector<TesmarResultsForFrame>>()}};
  struct Case {
    const char* what;
    std::chrono::microseconds period;
    double maxY;
    std::size_t lines;
    std::int64_t firstFrame, lastFrame;
    // The upper end of the position line: maxY where that is usable, 1 where it is 0 or NaN, so
    // the line keeps a height.
    double positionTop;
  } cases[] = {
      // Period 0 gives no frame for a time: the chunk's first frame to the last result.
      {"period 0", 0us, 120, 2, 100, 199, 120},
      {"10 ms", 10'000us, 0, 2, 109, 151, 1},  // visible 1.1 .. 1.5 s, plus a frame either side
      {"NaN max", 10'000us, std::numeric_limits<double>::quiet_NaN(), 2, 109, 151, 1},
  };
  for (const auto& c : cases) {
    // A fresh cache and fresh ids for each case, so no series built for an earlier period or
    // maximum can be handed back.
    TesmarSeriesCache cache;
    ResultsListIds ids;
    ChartSeriesRequest request;
    // The request holds only a pointer, so twoDevices has to outlive each getSeries call.
    request.results = &twoDevices;
    request.period = c.period;
    request.maxY = c.maxY;
    // Milliseconds. At 10 ms a frame, 1100 and 1500 are frames 110 and 150; one more on either
    // side makes the expected 109 and 151.
    request.visibleStart = 1100;
    request.visibleEnd = 1500;
    request.minFrameNumberInChunk = 100;
    request.currentFrame = 120;
    const auto series = getSeries(request, cache, ids);
    // An assertion that ends the test, since series[0] and back() below need elements. The two
    // lines are device B and the position line.
    ASSERT_EQ(series.size(), c.lines) << c.what << ": the device without results is left out";
    EXPECT_EQ(series[0].name, "B");
    EXPECT_EQ(series[0].frameNumbers.front(), c.firstFrame) << c.what;
    EXPECT_EQ(series[0].frameNumbers.back(), c.lastFrame) << c.what;
    EXPECT_TRUE(series.back().isPositionLine);
    // Two points, from 0 up to the top, make the vertical line.
    EXPECT_EQ(series.back().ys, (std::vector<double>{0, c.positionTop})) << c.what;
  }
  // No device with results: the position line alone.
  TesmarSeriesCache cache;
  ResultsListIds ids;
  ChartSeriesRequest none;
  EXPECT_EQ(getSeries(none, cache, ids).size(), 1u);
}

// A column stand-in that hears the axis notifications of its charts.
class AxisListener : public QWidget, public TesmarChartAxisRangeListener {
 public:
  bool onChartAxisRange(const TesmarChartAxisRangeNotification& n) override {
    heard.push_back(n);
    return true;
  }
  // Notifications in order of arrival; a test clears it to count only what comes later.
  std::vector<TesmarChartAxisRangeNotification> heard;
};

class RecordedChartTest : public ::testing::Test {
 protected:
  void SetUp() override { state = recording.open(); }
  void TearDown() override {
    // The host is the chart's Qt parent and would delete it as its child. The chart therefore goes
    // first, which also takes it off the host's child list; the other way round it would be
    // deleted twice.
    chart.reset();
    host.reset();
  }

  // The settings shared by the recorded tests: playback at frame 1000, the x range taken from the
  // member controller, and callbacks that write into the vectors below. The callbacks capture
  // this, so the chart must not outlive the fixture. Each call returns a new config, which a test
  // may alter and move away.
  ChartColumnChart::Config config(PhysicalParameter parameter = PhysicalParameter::force) {
    ChartColumnChart::Config c;
    c.state = state;
    c.parameter = parameter;
    c.maxY = parameter == PhysicalParameter::force ? state->maxYforceN : state->maxYpressurekPa;
    c.frameCallback = [this](std::int64_t f) { frames.push_back(f); };
    c.currentFrame = 1000;
    c.rangeController = &x;
    c.axisXMaxOverride = full();
    c.onVisibleRangeChanged = [this](double s, double e, int) { reports.emplace_back(s, e); };
    // Only the delta and the data X are kept; the pointer position, the size and the last value
    // are dropped.
    c.onChartScroll = [this](double delta, QPointF, QSizeF, std::optional<double> dataX, std::optional<double>) {
      scrolls.emplace_back(delta, dataX);
    };
    c.onZoomToRange = [this](double a, double b, std::optional<double>, std::optional<double>) { zooms.emplace_back(a, b); };
    return c;
  }
  // Time of the last frame in milliseconds: frames count from 0, so 3000 frames of 10 ms end at
  // 2999 * 10 = 29990.
  double full() const { return (testing::RecordedChartFixture::kFrames - 1) * 10.0; }
  // Builds the host and the chart and returns once the chart has its series controller, so tests
  // can convert points and read series straight away. Call it once per test, because it replaces
  // the host that owns the chart as its child.
  ChartColumnChart& show(ChartColumnChart::Config c) {
    host = std::make_unique<AxisListener>();
    host->resize(900, 300);
    chart = std::make_unique<ChartColumnChart>(std::move(c), host.get());
    chart->setGeometry(0, 0, 900, 300);
    host->show();
    // EXPECT, because the ASSERT macros return without a value and do not compile in a function
    // that returns a reference.
    EXPECT_TRUE(testing::waitUntil([&] { return chart->hasSeriesController(); }));
    return *chart;
  }
  // The result is dereferenced unchecked, so the chart must have been shown first. The pixel is
  // fractional and belongs to the range in force at the time of the call.
  QPointF pixelAt(double xMs) const { return *chart->pointToPixel(xMs, 0); }

  testing::RecordedChartFixture recording;
  std::shared_ptr<const TesmarChartLoaded> state;
  // Declared before the chart, which holds its address, so it is destroyed after it.
  DeferringRangeController x{1};
  std::vector<std::int64_t> frames;
  std::vector<std::pair<double, double>> reports;
  std::vector<std::pair<double, std::optional<double>>> scrolls;
  std::vector<std::pair<double, double>> zooms;
  std::unique_ptr<AxisListener> host;
  std::unique_ptr<ChartColumnChart> chart;
};

TEST_F(RecordedChartTest, DrawsEveryDeviceWithinTheBudgetAndThePlaybackLineAtItsColumn) {
  // Set before the chart exists, so its first series already cover the whole recording.
  x.setRange(0, full());
  auto& c = show(config());
  // Two devices and the position line.
  ASSERT_EQ(c.series().size(), 3u);
  EXPECT_EQ(c.series()[0].name, "LEFT");
  EXPECT_EQ(c.series()[1].name, "RIGHT");
  for (int i = 0; i < 2; ++i) {
    EXPECT_LE(c.series()[i].xs.size(), static_cast<std::size_t>(c.maxPoints()) + 2);
    // The lower bound catches a series thinned to almost nothing, which the budget check alone
    // would let through.
    EXPECT_GT(c.series()[i].xs.size(), 100u);
  }
  EXPECT_FALSE(c.xAxisLabels().empty());
  const QImage image = c.grab().toImage();
  // The white position line at frame 1000 (10 s); the column beside it is not white.
  const QPointF line = pixelAt(10'000);
  // Five pixels below the top of the plot; the row is used again for the zoomed image.
  const int y = static_cast<int>(c.plotRect().top() + 5);
  EXPECT_EQ(image.pixelColor(static_cast<int>(line.x()), y), QColor(Qt::white));
  EXPECT_NE(image.pixelColor(static_cast<int>(line.x()) + 3, y), QColor(Qt::white));
  testing::saveScreenshot(host.get(), "chart_column_chart");

  // Zoomed to 5 .. 6 s: the same budget, fewer frames, and the line follows the frame.
  x.setRange(5000, 6000);
  auto moved = config();
  moved.currentFrame = 550;
  c.setConfig(std::move(moved));
  // At 10 ms a frame, 5 .. 6 s holds 101 frames, 103 with one more on either side. Fewer than 110
  // points that still reach both edges can only be the new series, not the one of the whole
  // recording.
  ASSERT_TRUE(testing::waitUntil([&] { return c.series()[0].xs.front() <= 5000 && c.series()[0].xs.back() >= 6000 &&
                                              c.series()[0].xs.size() < 110; }));
  const QImage zoomed = c.grab().toImage();
  EXPECT_EQ(zoomed.pixelColor(static_cast<int>(pixelAt(5500).x()), y), QColor(Qt::white));
  testing::saveScreenshot(host.get(), "chart_column_chart_zoomed");
}

TEST_F(RecordedChartTest, RangeReportsAreCoalescedToOnePerTurnAndNeverRepeated) {
  show(config());
  // The report of the first range is awaited and dropped, so that the count below starts from
  // nothing.
  ASSERT_TRUE(testing::waitUntil([&] { return !host->heard.empty(); }));
  host->heard.clear();
  for (int i = 1; i <= 20; ++i) x.setRange(100.0 * i, 100.0 * i + 5000);
  ASSERT_TRUE(testing::waitUntil([&] { return !host->heard.empty(); }));
  // The wait ends at the first report; draining lets a second one arrive if there is any.
  testing::drainEvents();
  ASSERT_EQ(host->heard.size(), 1u);
  // The range of the last step, i = 20: 100 * 20 = 2000 and 2000 + 5000 = 7000. The 19 before it
  // must not show up.
  EXPECT_EQ(host->heard[0], (TesmarChartAxisRangeNotification{PhysicalParameter::force, true, 2000, 7000}));
  // Away and back within one turn: the range reported before is not reported again.
  x.setRange(0, 1);
  x.setRange(2000, 7000);
  testing::drainEvents();
  EXPECT_EQ(host->heard.size(), 1u);
}

TEST_F(RecordedChartTest, TrackballAndTouchSetTheFrame) {
  x.setRange(0, 10'000);
  auto& c = show(config());
  // The trackball shows each device's value; moving onto the frame shown asks for nothing.
  const QPointF at = pixelAt(10'000) + QPointF(0, 40);  // frame 1000 is the current one
  send(&c, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
  send(&c, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  // Forgets what the double click itself reported, so the check sees the move alone.
  frames.clear();
  send(&c, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
  EXPECT_TRUE(frames.empty());
  const auto lines = c.trackballLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" N")) << lines[0];
  send(&c, QEvent::MouseMove, pixelAt(5000) + QPointF(0, 40), Qt::NoButton, Qt::NoButton);
  ASSERT_FALSE(frames.empty());
  // 10 s on a plot narrower than 900 pixels is more than 11 ms a pixel, so a pixel covers more
  // than one frame and an exact match cannot be asked for.
  EXPECT_NEAR(static_cast<double>(frames.back()), 500, 3);
  testing::saveScreenshot(host.get(), "chart_column_chart_trackball");

  // A touch in position mode: also on the frame shown, clamped to the measurement.
  struct Case {
    QPointF pixel;
    std::int64_t frame;
  } cases[] = {
      {pixelAt(10'000) + QPointF(0, 40), 1000},
      {QPointF(c.plotRect().left() - 30, 100), 0},  // left of the time origin
  };
  for (const auto& k : cases) {
    frames.clear();
    send(&c, QEvent::MouseButtonPress, k.pixel, Qt::LeftButton, Qt::LeftButton);
    send(&c, QEvent::MouseButtonRelease, k.pixel, Qt::LeftButton, Qt::NoButton);
    // Press and release together must report one frame, not one each.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NEAR(static_cast<double>(frames[0]), static_cast<double>(k.frame), 1);
  }
  x.setRange(20'000, full());
  // Waits until the series reach the end of the recording, which shows that the new range has been
  // taken up. Until then a press would be read against the old range.
  ASSERT_TRUE(testing::waitUntil([&] { return c.series()[0].xs.back() >= full() - 1; }));
  frames.clear();
  const QPointF beyond(c.plotRect().right() + 5, 100);
  send(&c, QEvent::MouseButtonPress, beyond, Qt::LeftButton, Qt::LeftButton);
  ASSERT_EQ(frames.size(), 1u);
  // Exact, unlike the cases above: a press past the right edge is held at the last frame, 2999.
  EXPECT_EQ(frames[0], testing::RecordedChartFixture::kFrames - 1);
}

TEST_F(RecordedChartTest, ZoomModeSelectsThroughTheChartsConversionsAndWheelReachesTheColumn) {
  x.setRange(0, 10'000);
  auto c0 = config();
  c0.workMode = ChartWorkMode::zoomIn;
  auto& c = show(std::move(c0));
  auto* overlay = c.overlay();
  // Establishes the overlay's type, so the casts below may be dereferenced without a check.
  ASSERT_NE(dynamic_cast<ZoomInSelectionOverlay*>(overlay), nullptr);
  // The overlay can turn pixels into a range only once its config carries the conversion; a drag
  // before that would have nothing to convert with.
  ASSERT_TRUE(testing::waitUntil([&] { return static_cast<bool>(dynamic_cast<ZoomInSelectionOverlay*>(overlay)->config().xRangeToPixels); }));
  const QPointF from = pixelAt(2000) + QPointF(0, 30), to = pixelAt(4000) + QPointF(0, 120);
  send(overlay, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  // Qt reports no button as the cause of a move; the held button appears only in the set of
  // buttons.
  send(overlay, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  send(overlay, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  ASSERT_TRUE(testing::waitUntil([&] { return !zooms.empty(); }));
  // The narrow tolerance holds only if the selection keeps fractional pixels; rounding to whole
  // ones would be off by several milliseconds.
  EXPECT_NEAR(zooms[0].first, 2000, 1e-6);
  EXPECT_NEAR(zooms[0].second, 4000, 1e-6);

  // The wheel reaches onChartScroll through the overlay, with the data X under the pointer.
  const QPointF wheelAt = pixelAt(3000) + QPointF(0, 50);
  // An angle delta of 120 is one notch of a common mouse wheel. The pixel delta is left empty.
  QWheelEvent wheel(wheelAt, overlay->mapToGlobal(wheelAt), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(overlay, &wheel);
  ASSERT_EQ(scrolls.size(), 1u);
  EXPECT_LT(scrolls[0].first, 0) << "wheel up zooms in";
  ASSERT_TRUE(scrolls[0].second);
  EXPECT_NEAR(*scrolls[0].second, 3000, 1e-6);
}

TEST_F(RecordedChartTest, AxisLabelsNearTheVisibleEdgesShowTheEdges) {
  x.setRange(999.9995, 3000.0004);  // within a thousandth of the 200 ms interval
  auto& c = show(config());
  const auto labels = c.xAxisLabels();
  ASSERT_GE(labels.size(), 2u);
  // Compared exactly: the label sits at the edge itself, not at the round 1000 that lies 0.0005 ms
  // away.
  EXPECT_EQ(labels.front().first, 999.9995);
  EXPECT_EQ(labels.back().first, 3000.0004);
  // The next step of 200 ms after 1000, written in seconds.
  EXPECT_EQ(labels[1].second, "1.200");
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

// Two flat lines at 0: one against the load axis (0 .. 100), one against a right axis of −30 .. 30.
TEST(ChartColumnChartTest, ARightAxisDrawsItsLinesAgainstItsOwnRangeAndNarrowsThePlot) {
  // Both controllers are declared before the chart because it is given their addresses and must be
  // destroyed first.
  DeferringRangeController x(1000);
  DeferringRangeController right(1);
  right.setRange(-30, 30);
  const auto flat = [](std::string name, std::uint32_t color, bool onRight) {
    ChartSeries s;
    s.name = std::move(name);
    s.color = color;
    s.width = 1;
    s.xs = {0, 500, 1000};
    s.ys = {0, 0, 0};
    s.onRightAxis = onRight;
    return s;
  };
  ChartColumnChart::Config config;
  config.rangeController = &x;
  config.maxY = 100;
  config.yUnit = "N";
  // Supplies the lines directly, so the chart needs no recording. It ignores the range and point
  // budget it is asked for.
  config.seriesSource = [&](double, double, int) {
    return std::vector<ChartSeries>{flat("load", 0xFFFF0000, false), flat("imu", 0xFF00FF00, true)};
  };
  ChartColumnChart chart(config);
  chart.resize(600, 300);
  // Taken before the right axis is set, as the measure for how much the plot narrows.
  const QRectF fullWidth = chart.plotRect();
  EXPECT_TRUE(chart.rightAxisLabels().empty());

  config.rightAxis = ChartRightAxis{"IMU", -30, 30, &right};
  chart.setConfig(config);
  const QRectF plot = chart.plotRect();
  EXPECT_LT(plot.right(), fullWidth.right() - ChartColumnChart::kRightAxisLabelWidth);
  EXPECT_EQ(plot.left(), fullWidth.left());
  const auto labels = chart.rightAxisLabels();
  ASSERT_FALSE(labels.empty());
  // Labels run from the lowest value to the highest.
  EXPECT_EQ(labels.front().second, "-30");
  EXPECT_EQ(labels.back().second, "30");

  // Rows in which the middle pixel column of the plot has exactly this colour, top to bottom. The
  // rows at the plot's edges are left out.
  const auto columnOf = [&](const QImage& image, QColor color) {
    std::vector<int> rows;
    const int column = static_cast<int>(plot.center().x());
    for (int row = static_cast<int>(plot.top()) + 1; row < static_cast<int>(plot.bottom()); ++row) {
      if (image.pixelColor(column, row) == color) rows.push_back(row);
    }
    return rows;
  };
  QImage image = chart.grab().toImage();
  // 0 on the load axis is its bottom edge; 0 on the right axis is the middle of the plot.
  const auto imuRows = columnOf(image, QColor(0, 255, 0));
  ASSERT_FALSE(imuRows.empty());
  // (0 + 30) / 60 = 0.5 of the height; two pixels allow for the line's width and rounding.
  EXPECT_NEAR(imuRows.front(), plot.center().y(), 2);

  // The right axis zooms on its own: −30 .. 10 puts 0 at three quarters of the height.
  right.setRange(-30, 10);
  ASSERT_TRUE(testing::waitUntil([&] { return chart.visibleRightRange() == std::pair{-30.0, 10.0}; }));
  // The visible range can change before the work that follows from it is done, so pending events
  // run before the image is taken.
  testing::drainEvents();
  image = chart.grab().toImage();
  const auto zoomedRows = columnOf(image, QColor(0, 255, 0));
  ASSERT_FALSE(zoomedRows.empty());
  // (0 + 30) / (10 + 30) = 0.75 of the height, measured up from the bottom edge.
  EXPECT_NEAR(zoomedRows.front(), plot.bottom() - 0.75 * plot.height(), 2);
  // The labels follow the visible range, not the 30 still given in the config.
  EXPECT_EQ(chart.rightAxisLabels().back().second, "10");
}

}  // namespace
}  // namespace quantorium
