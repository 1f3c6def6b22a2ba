// The pointer layers over a chart plot, driven with real mouse events.

#include "chart_views/chart_pointer_overlays.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <optional>
#include <vector>

#include "widget_test_support.h"

namespace quantorium {
namespace {

// Sends synthesized mouse events straight to the zoom, pan and scrubber layers and compares what
// they report with worked pixel positions. A drag goes through sendToOverlay as a press, two moves
// and a release, while ZoomHost and PanHost turn the layers' callbacks into lists that the tests
// read. Clicks and pans are checked right after the drag, but a zoom range arrives one event loop
// turn later, so those tests wait for it before they read the list. Without conversions from the
// host, the layers estimate where the plot lies from the widget's size, and most expected numbers
// follow from that estimate.
void sendToOverlay(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  // Qt wants the local and the global position. sendEvent delivers synchronously, so the handlers
  // have finished when it returns and the event may live on the stack.
  QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// A press, moves to each point, and a release, with one button.
void drag(QWidget* w, QPointF from, QPointF to, Qt::MouseButton button = Qt::LeftButton) {
  sendToOverlay(w, QEvent::MouseButtonPress, from, button, button);
  // A move names no changed button and only lists the held one; the release names its button but
  // no longer lists it as held. The halfway point gives the overlay an intermediate step before
  // the end.
  sendToOverlay(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, button);
  sendToOverlay(w, QEvent::MouseMove, to, Qt::NoButton, button);
  sendToOverlay(w, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}

// What the overlay reported, in order. yLow and yHigh stay empty when a range was selected in X
// only.
struct ZoomCalls {
  struct Range {
    double xMin, xMax;
    std::optional<double> yLow, yHigh;
  };
  std::vector<Range> ranges;
  std::vector<QPointF> zoomInAt, zoomOutAt;
};

// The callbacks capture this, so a host has to stay where it was built. A caller can preset the
// other config fields, but the visible range and the three callbacks are overwritten here.
struct ZoomHost {
  explicit ZoomHost(double width, double height = 200, ZoomInSelectionOverlay::Config config = {}) {
    config.visibleStart = 0;
    config.visibleEnd = 1000;
    config.onZoomToRange = [this](double a, double b, std::optional<double> lo, std::optional<double> hi) {
      calls.ranges.push_back({a, b, lo, hi});
    };
    config.onZoomInAt = [this](QPointF p, QSizeF, std::optional<double>, std::optional<double>) { calls.zoomInAt.push_back(p); };
    config.onZoomOutAt = [this](QPointF p, QSizeF, std::optional<double>, std::optional<double>) { calls.zoomOutAt.push_back(p); };
    overlay.setConfig(std::move(config));
    overlay.resize(static_cast<int>(width), static_cast<int>(height));
  }
  bool settle() {
    return testing::waitUntil([&] { return !overlay.isSelecting(); });
  }
  // Declared before the overlay and so destroyed after it: the lists outlive the widget whose
  // callbacks write to them.
  ZoomCalls calls;
  ZoomInSelectionOverlay overlay;
};

TEST(ZoomInSelectionOverlayTest, ClicksAskForAZoomStepAtTheirStart) {
  struct Case {
    QPointF from, to;
    Qt::MouseButton button;
    int in, out;
  } cases[] = {
      {{400, 100}, {402, 101}, Qt::LeftButton, 1, 0},
      {{400, 100}, {401, 100}, Qt::RightButton, 0, 1},
      {{400, 100}, {700, 160}, Qt::RightButton, 0, 1},  // a secondary drag never grows a rectangle
      {{200, 100}, {500, 102}, Qt::LeftButton, 1, 0},   // 300 wide, 2 high: a click
  };
  for (const auto& c : cases) {
    ZoomHost host(1000);
    drag(&host.overlay, c.from, c.to, c.button);
    // Read without waiting, so a click has to be reported while the drag's events are being
    // handled.
    EXPECT_EQ(host.calls.zoomInAt.size(), static_cast<std::size_t>(c.in)) << c.to.x();
    EXPECT_EQ(host.calls.zoomOutAt.size(), static_cast<std::size_t>(c.out)) << c.to.x();
    // The anchor is the press point, not the release point: the secondary drag from 400 to 700
    // still zooms out at 400.
    for (const auto& p : host.calls.zoomInAt) EXPECT_EQ(p, c.from);
    for (const auto& p : host.calls.zoomOutAt) EXPECT_EQ(p, c.from);
    EXPECT_TRUE(host.calls.ranges.empty());
  }
}

// The estimated plot begins at the larger of the label width and 12 % of the widget, and ends at
// 98 %. For 1000 pixels that is 120 to 980, so a release at 550 gives (550 - 120) / 860 × 1000 =
// 500. For 500 pixels 12 % is only 60, so the 72 of the labels wins and the plot ends at 490.
TEST(ZoomInSelectionOverlayTest, WithoutConversionsTheSelectionMapsOntoTheEstimatedPlot) {
  struct Case {
    double width, labelWidth, from, to, xMin, xMax;
  } cases[] = {
      {1000, 72, 120, 980, 0, 1000},  // the plot runs from 120 (12 %) to 980
      {1000, 72, 10, 550, 0, 500},    // starting over the Y labels: clamped to the plot's left edge
      {500, 72, 72, 490, 0, 1000},    // 72 beats 12 % of 500
  };
  for (const auto& c : cases) {
    ZoomInSelectionOverlay::Config config;
    config.yAxisLabelWidth = c.labelWidth;
    ZoomHost host(c.width, 200, std::move(config));
    drag(&host.overlay, {c.from, 40}, {c.to, 140});
    EXPECT_TRUE(host.calls.ranges.empty()) << "reported one turn later";
    ASSERT_TRUE(testing::waitUntil([&] { return !host.calls.ranges.empty(); }));
    EXPECT_NEAR(host.calls.ranges[0].xMin, c.xMin, 1e-9) << c.width << " " << c.from;
    EXPECT_NEAR(host.calls.ranges[0].xMax, c.xMax, 1e-9);
    EXPECT_FALSE(host.calls.ranges[0].yLow) << "Y zoom is off: X only";
  }
}

// The fraction counts upwards from the bottom of the band while pixels count downwards, so the
// rectangle's top gives the high end. A top of 88 gives (164 - 88) / 152 = 0.5.
TEST(ZoomInSelectionOverlayTest, YZoomTakesTheBandPartOfTheRectangle) {
  struct Case {
    double top, bottom;
    std::optional<double> low, high;
  } cases[] = {
      {12, 164, 0.0, 1.0},        // the whole band, 12 .. 164 of 200
      {88, 164, 0.0, 0.5},        // its lower half
      {170, 196, std::nullopt, std::nullopt},  // below the band, over the time labels: X only
  };
  for (const auto& c : cases) {
    ZoomInSelectionOverlay::Config config;
    config.yZoomEnabled = true;
    ZoomHost host(1000, 200, std::move(config));
    drag(&host.overlay, {200, c.top}, {600, c.bottom});
    ASSERT_TRUE(testing::waitUntil([&] { return !host.calls.ranges.empty(); }));
    const auto& r = host.calls.ranges[0];
    // Presence is asserted first because the comparisons below dereference both optionals.
    ASSERT_EQ(r.yLow.has_value(), c.low.has_value()) << c.top;
    if (c.low) {
      EXPECT_NEAR(*r.yLow, *c.low, 1e-9);
      EXPECT_NEAR(*r.yHigh, *c.high, 1e-9);
    }
  }
}

TEST(ZoomInSelectionOverlayTest, ConversionsOfTheHostWinOverTheEstimate) {
  ZoomInSelectionOverlay::Config config;
  // The host's plot runs from 100 to 900 over 0 .. 1000 ms.
  config.xRangeToPixels = [](double a, double b) { return std::pair{100 + a * 0.8, 100 + b * 0.8}; };
  // Pixel 300 becomes (300 - 100) / 0.8 = 250 and pixel 500 becomes 500. The estimate, with its
  // plot from 120 to 980, would give about 209 and 442, so the expected values show which mapping
  // was used.
  config.pixelToPoint = [](QPointF p) { return ChartDataPoint{(p.x() - 100) / 0.8, 200 - p.y()}; };
  config.fullYRange = std::pair{0.0, 200.0};
  ZoomHost host(1000, 200, std::move(config));
  drag(&host.overlay, {300, 100}, {500, 150});
  ASSERT_TRUE(testing::waitUntil([&] { return !host.calls.ranges.empty(); }));
  EXPECT_NEAR(host.calls.ranges[0].xMin, 250, 1e-9);
  EXPECT_NEAR(host.calls.ranges[0].xMax, 500, 1e-9);
}

TEST(ZoomSelectionRectTest, SidesAreDashedFourOnThreeOff) {
  // 14 × 7: the top and bottom sides hold dashes at 0 and 7, the sides one at 0.
  const auto dashes = zoomSelectionDashes({0, 0}, {14, 7});
  // Dashes repeat every 7 pixels, and none begins at a side's far end: 2 + 1 + 2 + 1 = 6. The
  // order is top, right, bottom, left, which puts the bottom side at indices 3 and 4.
  ASSERT_EQ(dashes.size(), 6u);
  EXPECT_EQ(dashes[0], QLineF(0, 0, 4, 0));
  EXPECT_EQ(dashes[1], QLineF(7, 0, 11, 0));
  EXPECT_EQ(dashes[2], QLineF(14, 0, 14, 4));
  EXPECT_EQ(dashes[5], QLineF(0, 7, 0, 3));  // the left side runs upwards, back to the start
  // A selection without extent has no sides to walk and yields no dashes.
  EXPECT_EQ(zoomSelectionDashes({5, 5}, {5, 5}).size(), 0u);
}

// Each report keeps its load flag, which tells the steps of a drag from its release. With 430
// pixels for 1000 ms, 43 pixels are 100 ms.
struct PanHost {
  explicit PanHost(double visibleStart = 1000) {
    PanOverlay::Config config;
    config.visibleStart = visibleStart;
    config.visibleEnd = visibleStart + 1000;
    config.dataMin = 0;
    config.dataMax = 10000;
    config.onPanRange = [this](double s, double e, bool load) { reports.push_back({s, e, load}); };
    overlay.setConfig(config);
    overlay.resize(500, 200);  // estimated plot 60 .. 490: 430 pixels for 1000 ms
  }
  struct Report {
    double start, end;
    bool load;
  };
  std::vector<Report> reports;
  PanOverlay overlay;
};

TEST(PanOverlayTest, DraggingMovesTheRangeAgainstThePointerKeepingItsLength) {
  struct Case {
    double visibleStart, from, dx;
    double start;
  } cases[] = {
      {1000, 200, 43, 900},  // right by 100 ms: towards smaller X
      {1000, 200, -86, 1200},
      {200, 60, 430, 0},  // would pass the lower bound: stops at [0, 1000]
  };
  // In the last case 430 pixels ask for 1000 ms less than 200, which is -800. The start stops at 0
  // and the end at 1000, so the bound shifts the range and does not shorten it.
  for (const auto& c : cases) {
    PanHost host(c.visibleStart);
    drag(&host.overlay, {c.from, 100}, {c.from + c.dx, 100});
    ASSERT_GE(host.reports.size(), 2u);
    const auto& last = host.reports.back();
    EXPECT_TRUE(last.load) << "the release loads frames";
    EXPECT_FALSE(host.reports.front().load) << "steps of the drag do not";
    EXPECT_NEAR(last.start, c.start, 1e-6) << c.dx;
    EXPECT_NEAR(last.end - last.start, 1000, 1e-6);
  }
  // Pixel 60 is 12 % of 500, the left edge of the estimated plot, and so maps exactly to the
  // visible start.
  EXPECT_EQ(PanHost().overlay.positionToDataX({60, 0}), 1000);
}

TEST(PanOverlayTest, AReleaseWithoutMoveReportsTheDownRangeOnce) {
  PanHost host;
  sendToOverlay(&host.overlay, QEvent::MouseButtonPress, {200, 100}, Qt::LeftButton, Qt::LeftButton);
  sendToOverlay(&host.overlay, QEvent::MouseButtonRelease, {200, 100}, Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].start, 1000);
  EXPECT_EQ(host.reports[0].end, 2000);
  EXPECT_TRUE(host.reports[0].load);
  // The secondary button never pans.
  drag(&host.overlay, {200, 100}, {300, 100}, Qt::RightButton);
  // Still the single report of the press and release above; the secondary drag added none.
  EXPECT_EQ(host.reports.size(), 1u);
}

TEST(PositionScrubberOverlayTest, LetsEveryPointerEventThrough) {
  PositionScrubberOverlay overlay;
  // With this attribute Qt passes mouse events to the widget underneath, so a scrubber lying on
  // top does not swallow drags meant for it.
  EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
}

}  // namespace
}  // namespace quantorium
