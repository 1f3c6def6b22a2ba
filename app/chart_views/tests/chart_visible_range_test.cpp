// The visible-range bookkeeping of linked charts, over real range controllers and a chart state
// of a 10 s measurement (1001 frames of 10 ms).

#include "chart_views/chart_visible_range.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tesmar_measurement_fixtures.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// Exercises the range bookkeeping without any chart widgets: Harness supplies four X and four Y
// controllers, a shared one, and hooks that record reads, viewports and jumps in lists. A test
// makes a request, runs event loop turns so that the deferred steps take place, then compares the
// controllers and the lists. The number of turns matters, since several tests also check what must
// not have happened yet. X is in milliseconds and a frame lasts 10 ms, so X 3000 is frame 300.
void oneTurn() { QCoreApplication::processEvents(); }
// One deferred step may post the next, so a request can need several turns before it has settled.
void turns(int n) {
  for (int i = 0; i < n; ++i) oneTurn();
}

// Both ends are included, so 0 to 500 gives 501 entries. Only the frame number differs between
// them; a last below first gives an empty list.
std::shared_ptr<const std::vector<TesmarResultsForFrame>> resultsOf(std::int64_t first, std::int64_t last) {
  auto results = std::make_shared<std::vector<TesmarResultsForFrame>>();
  for (std::int64_t f = first; f <= last; ++f) {
    results->emplace_back(0, 0, Point3{}, 0, 0, 0, 0, f, AdjustedTesmarFrame());
  }
  return results;
}

// The hooks read the public fields at the time of each call, so a test can change linked, yZoom or
// frame between two requests. Hooks and controller pointers refer into this object, which
// therefore must not move.
struct Harness {
  using Range = std::pair<std::int64_t, std::int64_t>;

  // By default the measurement spans X 0 to 10000 while only frames 0 to 500, X 0 to 5000, are
  // loaded. Views beyond 5000 therefore need a read.
  explicit Harness(std::int64_t frames = 1001, std::int64_t chunkFirst = 0, std::int64_t chunkLast = 500) {
    chart.sampleRate = 10ms;
    chart.minimumMeasurementLengthInFrames = frames;
    setChunk(chunkFirst, chunkLast);
    std::vector<DeferringRangeController*> xs, ys;
    for (auto& c : x) xs.push_back(&c);
    for (auto& c : y) ys.push_back(&c);
    ChartVisibleRange::Hooks hooks;
    hooks.chart = [this] { return &chart; };
    hooks.setNavigationViewport = [this](std::int64_t a, std::int64_t b) { viewports.emplace_back(a, b); };
    hooks.loadFrameRange = [this](std::int64_t a, std::int64_t b) { loads.emplace_back(a, b); };
    // This hook receives the last frame before the first; the pair is stored as first, last like
    // the other lists.
    hooks.retainLoadedFrameRange = [this](std::int64_t last, std::int64_t first) { retains.emplace_back(first, last); };
    hooks.playbackFrame = [this] { return frame; };
    hooks.pause = [this] { ++pauses; };
    hooks.goToFrame = [this](std::int64_t f) { goTos.push_back(f); };
    hooks.linked = [this] { return linked; };
    hooks.workMode = [this] { return mode; };
    hooks.stateUpdate = [this] { ++updates; };
    hooks.yZoomEnabled = [this] { return yZoom; };
    hooks.updateYRangeControllers = [this] { ++yUpdates; };
    range = std::make_unique<ChartVisibleRange>(std::move(hooks), xs, &shared, ys);
  }
  // The range goes first because it holds pointers to the controllers and hooks that use the
  // fields of this harness.
  ~Harness() { range.reset(); }

  // The chunk bounds and the results are replaced together, so that they describe the same frames.
  void setChunk(std::int64_t first, std::int64_t last) {
    chart.minFrameNumberInChunk = first;
    chart.maxFrameNumberInChunk = last;
    chart.tesmarDeviceToResults.clear();
    chart.tesmarDeviceToResults.emplace_back(TesmarOfflineDeviceInformation(testing::calibratedGridConfiguration("L", 2, 2, "left")),
                                             resultsOf(first, last));
  }
  // Applies a range and lets it settle.
  void show(double start, double end) {
    range->setDisplayRange(start, end);
    turns(4);
  }
  XRange sharedRange() const { return {shared.start(), shared.end()}; }
  XRange chartRange(int i) const { return {x[static_cast<std::size_t>(i)].start(), x[static_cast<std::size_t>(i)].end()}; }

  TesmarChartLoaded chart;
  std::array<DeferringRangeController, 4> x;
  DeferringRangeController shared;
  std::array<DeferringRangeController, 4> y;
  std::vector<Range> viewports, loads, retains;
  std::vector<std::int64_t> goTos;
  std::int64_t frame = 0;
  int pauses = 0;
  int updates = 0;
  bool linked = true;
  bool yZoom = false;
  int yUpdates = 0;
  ChartWorkMode mode = ChartWorkMode::position;
  std::unique_ptr<ChartVisibleRange> range;
};

TEST(ChartVisibleRangeTest, RequestsAreClampedToTheMeasurementKeepingTheirSpan) {
  struct Case {
    double start, end;
    XRange shown;
  } cases[] = {
      {-500, 1500, {0, 2000}},      // moved to begin at 0
      {9500, 10500, {9500, 10000}},  // only running past the end: cut there
      {12000, 13000, {9000, 10000}},  // wholly past the end: moved to end there
      {-100, 20000, {0, 10000}},
      {3000, 3000.005, {0, 0}},  // too short: not applied
  };
  for (const auto& c : cases) {
    Harness h;
    h.show(c.start, c.end);
    // A span of 0 in the table marks a request that must be refused; the controllers then still
    // hold their initial 0 to 1.
    if (c.shown.span() > 0) {
      EXPECT_EQ(h.sharedRange(), c.shown) << c.start << ".." << c.end;
      for (int i = 0; i < 4; ++i) EXPECT_EQ(h.chartRange(i), c.shown);
    } else {
      EXPECT_EQ(h.sharedRange(), (XRange{0, 1})) << "nothing applied";
    }
  }
}

TEST(ChartVisibleRangeTest, ANewerRequestInTheSameTurnSupersedesTheOlder) {
  Harness h;
  std::vector<VisibleRange> seen;
  auto sub = h.shared.changes().listen([&](const VisibleRange& r) { seen.push_back(r); });
  h.range->setDisplayRange(1000, 2000);
  h.range->setDisplayRange(3000, 4000);
  // The request counts as being applied at once, although the controllers change only in a later
  // turn.
  EXPECT_TRUE(h.range->isApplyingRange());
  EXPECT_EQ(h.sharedRange(), (XRange{0, 1})) << "applied one turn later";
  turns(4);
  // The enforcement may re-apply the intended range; the superseded one never shows.
  ASSERT_FALSE(seen.empty());
  for (const auto& r : seen) EXPECT_EQ(r, (VisibleRange{3000, 4000}));
  EXPECT_FALSE(h.range->isApplyingRange());
  // The view lies inside the chunk (0 .. 5 s): no read, the frames are kept and the view committed.
  EXPECT_TRUE(h.loads.empty());
  ASSERT_FALSE(h.retains.empty());
  // X 3000 to 4000 at 10 ms a frame is frames 300 to 400.
  EXPECT_EQ(h.retains.back(), (Harness::Range{300, 400}));
  EXPECT_EQ(h.range->committedXRange(), (XRange{3000, 4000}));
}

// While unlinked, a request moves the controller of its chart index and leaves the shared one
// alone.
TEST(ChartVisibleRangeTest, UnlinkedOnlyTheTargetChartMoves) {
  Harness h;
  h.linked = false;
  h.range->setDisplayRange(1000, 2000, {.chartIndex = 2});
  turns(4);
  EXPECT_EQ(h.chartRange(2), (XRange{1000, 2000}));
  EXPECT_EQ(h.chartRange(0), (XRange{0, 1}));
  EXPECT_EQ(h.sharedRange(), (XRange{0, 1}));
}

TEST(ChartVisibleRangeTest, EchoesOfTheIntendedRangeAreIgnoredOthersResetTheCount) {
  Harness h;
  h.show(1000, 5000);
  // The same range is requested again and given a single turn, so the count is read just after the
  // request was applied and not after the turns inside show.
  h.range->setDisplayRange(1000, 5000);
  turns(1);
  ASSERT_EQ(h.range->echoIgnoreCount(), ChartVisibleRange::kLinkedEchoes);
  // Both ends are 1.5 ms off the intended range, which still counts as an echo and uses up one of
  // the expected reports.
  h.range->onVisibleRangeChanged(1001.5, 4998.5, 0);  // within 2 ms
  EXPECT_EQ(h.range->echoIgnoreCount(), ChartVisibleRange::kLinkedEchoes - 1);
  h.range->onVisibleRangeChanged(1003, 5003, 0);  // 3 ms off: a report of its own
  EXPECT_EQ(h.range->echoIgnoreCount(), 0);
}

// The intended span is 4000 ms. A report of 1500 ms is below the half, 2000, and is refused;
// exactly 2000 is taken; 4500 exceeds 4040 and is refused.
TEST(ChartVisibleRangeTest, ALinkedChartsReportIsAPanOrARefusedZoom) {
  struct Case {
    XRange report;
    XRange after;
  } cases[] = {
      {{1000, 2500}, {1000, 5000}},  // below half the span: refused, the intended range comes back
      {{1000, 3000}, {1000, 3000}},  // exactly half: a pan
      {{1500, 5500}, {1500, 5500}},  // all charts follow
      {{500, 5000}, {1000, 5000}},   // wider than 1.01 times: refused
  };
  for (const auto& c : cases) {
    Harness h;
    h.show(1000, 5000);
    turns(4);
    // The reporting chart's toolkit moved it; the others still show the intended range.
    h.x[1].setRange(c.report.start, c.report.end);
    h.range->onVisibleRangeChanged(c.report.start, c.report.end, 1);
    turns(8);
    EXPECT_EQ(h.sharedRange(), c.after) << c.report.start << ".." << c.report.end;
    EXPECT_EQ(h.chartRange(0), c.after);
    // The lock must be free again after a pan and after a refusal, or later reports of other
    // charts would stay ignored.
    EXPECT_FALSE(h.range->isPanSyncActive());
  }
}

TEST(ChartVisibleRangeTest, APanLocksOutOtherChartsUntilItIsSpread) {
  Harness h;
  h.show(1000, 5000);
  h.x[1].setRange(1500, 5500);
  h.range->onVisibleRangeChanged(1500, 5500, 1);
  EXPECT_TRUE(h.range->isPanSyncActive());
  h.range->onVisibleRangeChanged(200, 300, 2);  // ignored while the pan spreads
  turns(8);
  // The second report, 200 to 300 from chart 2, has left no trace.
  EXPECT_EQ(h.sharedRange(), (XRange{1500, 5500}));
}

TEST(ChartVisibleRangeTest, AToolkitZoomInsideTheChartsOwnRangeIsRefused) {
  Harness h;
  h.show(1000, 5000);
  // Chart 0's controller was not moved here, so it still holds 1000 to 5000 when the narrower
  // report arrives. The refusal arms the echo count at once, and with the unlinked number although
  // the charts are linked.
  h.range->onVisibleRangeChanged(2000, 3000, 0);  // strictly inside chart 0's (1000, 5000)
  EXPECT_EQ(h.range->echoIgnoreCount(), ChartVisibleRange::kUnlinkedEchoes);
  turns(4);
  EXPECT_EQ(h.sharedRange(), (XRange{1000, 5000}));
}

// Half a percent of the 2000 ms span is 10, so the lower limit of 20 decides: 15 ms is drift and
// is undone, 30 ms becomes the new intended range.
TEST(ChartVisibleRangeTest, DriftWithinTheToleranceIsCorrectedAMoveBeyondIsAdopted) {
  struct Case {
    double moved;
    XRange intended;
  } cases[] = {
      {15, {1000, 3000}},  // tolerance clamp(0.005 × 2000, 20, 500) = 20
      {30, {1030, 3030}},
  };
  for (const auto& c : cases) {
    Harness h;
    h.show(1000, 3000);
    h.x[0].setRange(1000 + c.moved, 3000 + c.moved);
    h.range->enforceIntendedXRange();
    turns(4);
    EXPECT_EQ(h.range->intendedXRange(), c.intended) << c.moved;
    // Only a corrected drift puts the controller back; after an adopted move it keeps its new
    // place.
    if (c.moved < 20) EXPECT_EQ(h.chartRange(0), (XRange{1000, 3000}));
  }
}

// The view is 4000 ms wide. Frame 450 lies at 4500, exactly the view's end, and already moves it.
// Frame 800 then 50 is a step backwards: with 500 at the right edge the view would be -3500 to
// 500, so it is moved to 0 to 4000. Frame 900 would give 9000 to 13000; unlike a plain request,
// which is cut at the end, this view keeps its width and becomes 6000 to 10000.
TEST(ChartVisibleRangeTest, PlaybackLeavingTheViewMovesItToTheFrame) {
  struct Case {
    std::vector<std::int64_t> frames;
    XRange view;
  } cases[] = {
      {{0, 450}, {4500, 8500}},  // forward: the frame at the left edge
      {{800, 50}, {0, 4000}},    // backward before the view... clamped to the start
      {{0, 900}, {6000, 10000}},  // near the end: the view ends at the end
  };
  for (const auto& c : cases) {
    // The whole measurement is loaded, so no missing frames play a part in where the view goes.
    Harness h(1001, 0, 1000);
    h.show(500, 4500);
    for (auto f : c.frames) {
      // The hook reports the same frame as the notification, so both sources agree.
      h.frame = f;
      h.range->onPlaybackFrame(f);
      turns(4);
    }
    EXPECT_EQ(h.sharedRange(), c.view) << c.frames.back();
  }
}

TEST(ChartVisibleRangeTest, StepsBackwardPutTheFrameAtTheRightEdge) {
  Harness h(1001, 0, 1000);
  h.show(6000, 8000);
  // Frame 700 lies inside the view and moves nothing, but it makes the following 500 a step
  // backwards. X 5000 then becomes the right edge of a 2000 ms view.
  h.range->onPlaybackFrame(700);
  h.range->onPlaybackFrame(500);
  turns(4);
  EXPECT_EQ(h.sharedRange(), (XRange{3000, 5000}));
}

TEST(ChartVisibleRangeTest, PanningOutsideTheChunkReadsExactlyTheViewsFrames) {
  Harness h;  // chunk 0 .. 500
  h.show(4000, 7000);
  ASSERT_FALSE(h.loads.empty());
  EXPECT_EQ(h.loads.back(), (Harness::Range{400, 700}));
  // The committed range is still that of the first chunk, which is what a cancelled read would go
  // back to.
  EXPECT_EQ(h.range->committedXRange(), (XRange{0, 5000})) << "not committed while frames are missing";
  // The request starts inside the measurement, so it is cut to 9000 to 10000 before the frames are
  // worked out.
  h.show(9000, 12000);
  EXPECT_EQ(h.loads.back(), (Harness::Range{900, 1000})) << "cut at the end of the measurement";
}

TEST(ChartVisibleRangeTest, ACancelledReadRestoresTheCommittedView) {
  Harness h;
  h.frame = 250;
  h.show(2000, 3000);  // inside the chunk: committed with frame 250
  h.range->yZoomFractions()[0] = {0.2, 0.4};
  // Commits the Y fraction just written along with the view and frame 250. The stack entry and the
  // full fraction set below come after this commit, so the cancel has to undo them.
  h.range->rememberCommittedRange(2000, 3000);
  h.range->zoomStack().push_back(ZoomStackEntry{});
  h.range->yZoomFractions()[0] = {0.0, 1.0};
  h.frame = 800;
  h.show(7000, 9000);  // outside: a read
  ASSERT_EQ(h.loads.back(), (Harness::Range{700, 900}));
  // Brings back the whole committed state: playback pauses, then the view, the frame, the zoom
  // stack and the Y fractions return to what they were before the view left the chunk.
  h.range->restoreCancelledRange();
  EXPECT_EQ(h.pauses, 1);
  turns(4);
  EXPECT_EQ(h.sharedRange(), (XRange{2000, 3000}));
  EXPECT_EQ(h.chartRange(3), (XRange{2000, 3000}));
  EXPECT_EQ(h.goTos, (std::vector<std::int64_t>{250}));
  EXPECT_TRUE(h.range->zoomStack().empty());
  EXPECT_EQ(h.range->yZoomFractions()[0], (YZoomFraction{0.2, 0.4}));
}

// Frame 437 ends at X 4370, which is rounded up to 4500. A lone frame has no width to show, hence
// the fixed view of 10 s.
TEST(ChartVisibleRangeTest, AFreshColumnShowsTheLoadedChunkRoundedUp) {
  struct Case {
    std::int64_t chunkLast;
    XRange view;
  } cases[] = {
      {437, {0, 4500}},  // the chunk's end rounded up to a nice value
      {0, {0, 10000}},   // a single frame: a 10 s view, clamped to the measurement
  };
  for (const auto& c : cases) {
    Harness h(1001, 0, c.chunkLast);
    h.range->runBuildChecks();
    turns(1);
    EXPECT_EQ(h.sharedRange(), (XRange{0, 1})) << "waits two turns";
    turns(6);
    EXPECT_EQ(h.sharedRange(), c.view) << c.chunkLast;
  }
}

TEST(ChartVisibleRangeTest, WithoutFramesNothingIsRead) {
  Harness h(0, 0, 0);
  h.show(0, 5000);
  EXPECT_TRUE(h.loads.empty());
  // 1001 frames end at X 10000, one frame less than their number; with no frames the end must be 0
  // and not -10.
  EXPECT_EQ(h.range->maxTotalChartX(), 0);
}

TEST(ChartVisibleRangeTest, PendingStepsDieWithTheOwner) {
  auto h = std::make_unique<Harness>();
  h->range->setDisplayRange(1000, 2000);
  h->range->deferSetDisplayRange(3000, 4000);
  // One request and one deferred request are still queued here. The controllers live on in the
  // harness, so a step that ran after all would show up in the shared range.
  h->range.reset();
  turns(4);  // nothing runs on a destroyed owner
  EXPECT_EQ(h->sharedRange(), (XRange{0, 1}));
}

// The zoom commands, over a view of (1000, 3000) in the loaded chunk (0, 5000).
struct ZoomHarness : Harness {
  // Lies inside the loaded chunk, so the view is committed and the zoom stack is empty when a test
  // begins.
  ZoomHarness() { show(1000, 3000); }
  // A negative wheel delta zooms in. The pointer sits at the middle of chart 0 and counts only
  // where the data X or the Y fraction is not given.
  void wheelIn(std::optional<double> dataX, std::optional<double> yFraction = std::nullopt) {
    range->onChartScroll(0, -120, QPointF(500, 100), QSizeF(1000, 400), dataX, yFraction);
  }
  // Wheel steps multiply by 0.95, so their results are compared with a small tolerance and not
  // exactly.
  bool near(XRange a, XRange b) const { return std::abs(a.start - b.start) < 1e-9 && std::abs(a.end - b.end) < 1e-9; }
};

TEST(ChartZoomTest, TenWheelStepsInAndTenZoomOutsReturnToTheFirstView) {
  ZoomHarness h;
  h.yZoom = true;
  const XRange first = h.sharedRange();
  for (int k = 0; k < 10; ++k) {
    h.wheelIn(1500.0 + 10 * k, 0.3);
    // Letting each step settle makes the next one start from the narrowed range. After ten steps
    // the span is 2000 × 0.95^10, about 1197.
    turns(4);
  }
  EXPECT_NEAR(h.sharedRange().span(), 2000 * std::pow(0.95, 10), 1e-6);
  EXPECT_NEAR(h.range->linkedYZoomFraction().high - h.range->linkedYZoomFraction().low, std::pow(0.95, 10), 1e-9);
  ASSERT_EQ(h.range->zoomStack().size(), 10u);
  for (int k = 0; k < 10; ++k) {
    // The toolbar's zoom out, or a wheel step down / secondary zoom click.
    if (k % 2) h.range->zoomOut();
    else h.range->onChartScroll(0, 120, QPointF(500, 100), QSizeF(1000, 400), std::nullopt, std::nullopt);
    turns(4);
  }
  // Exact equality holds because zooming out restores the stored ranges; dividing by 0.95 ten
  // times would leave rounding errors.
  EXPECT_EQ(h.sharedRange(), first);
  EXPECT_EQ(h.range->linkedYZoomFraction(), (YZoomFraction{0, 1}));
  for (const auto& f : h.range->yZoomFractions()) EXPECT_EQ(f, (YZoomFraction{0, 1}));
  h.range->zoomOut();  // an empty stack: nothing
  turns(4);
  EXPECT_EQ(h.sharedRange(), first);
}

TEST(ChartZoomTest, WheelStepsInOneFrameMoveTheViewOneStep) {
  ZoomHarness h;
  h.yZoom = true;
  // The controllers do not change until a later turn, so each of the three steps computes 1050 to
  // 2950 from 1000 to 3000. The Y fraction and the stack are updated at once and do add up, to
  // 0.95^3 and three entries.
  for (int k = 0; k < 3; ++k) h.wheelIn(2000.0, 0.5);
  turns(4);
  EXPECT_TRUE(h.near(h.sharedRange(), {1050, 2950})) << "each step started from the same controller range";
  EXPECT_EQ(h.range->zoomStack().size(), 3u);
  EXPECT_NEAR(h.range->linkedYZoomFraction().high - h.range->linkedYZoomFraction().low, std::pow(0.95, 3), 1e-9);
}

// A step leaves 95 % of the span and holds the anchor's relative place: 2000 becomes 1900. Pixel
// 120 of 1000 is the estimated left plot edge and so keeps the start. The narrowest span is 0.1 %
// of the loaded 5000 ms, which is 5. The data X of 1990 lies outside its view, so the pointer at
// the far right decides and the end is kept.
TEST(ChartZoomTest, AWheelStepKeepsItsAnchorAndItsBounds) {
  struct Case {
    const char* name;
    XRange view;
    std::optional<XRange> explicitRange;
    std::optional<double> dataX;
    QPointF position;
    XRange shown;
  } cases[] = {
      {"left edge keeps the start", {1000, 3000}, {}, 1000, {}, {1000, 2900}},
      {"right edge keeps the end", {1000, 3000}, {}, 3000, {}, {1100, 3000}},
      {"middle: 2.5 % off each side", {1000, 3000}, {}, 2000, {}, {1050, 2950}},
      {"pointer position without data X", {1000, 3000}, {}, {}, QPointF(120, 0), {1000, 2900}},
      {"0.1 % of the chunk: no narrower", {2000, 2005}, {}, 2002.5, {}, {2000, 2005}},
      {"inside the explicit range", {2000, 4000}, XRange{2000, 4000}, 1990, QPointF(1000, 0), {2100, 4000}},
      {"the chunk's end bounds the window", {4000, 5000}, {}, 5000, {}, {4050, 5000}},
  };
  for (const auto& c : cases) {
    ZoomHarness h;
    // Set before the view is shown, so the wheel step already finds its limits in place.
    h.range->explicitXRange() = c.explicitRange;
    h.show(c.view.start, c.view.end);
    // Only the sign of the delta counts: -1 makes the same step as -120.
    h.range->onChartScroll(0, -1, c.position, QSizeF(1000, 400), c.dataX, std::nullopt);
    turns(4);
    EXPECT_TRUE(h.near(h.sharedRange(), c.shown)) << c.name << ": " << h.sharedRange().start << " " << h.sharedRange().end;
  }
  ZoomHarness h;  // no pointer data and a chart of no width
  h.range->onChartScroll(0, -1, QPointF(10, 10), QSizeF(0, 0), std::nullopt, std::nullopt);
  // Chart index 7 is outside the four charts. Like the call without any anchor, it must change
  // nothing and push no stack entry.
  h.range->onChartScroll(7, -1, QPointF(10, 10), QSizeF(100, 100), 2000.0, std::nullopt);
  turns(4);
  EXPECT_EQ(h.sharedRange(), (XRange{1000, 3000}));
  EXPECT_TRUE(h.range->zoomStack().empty());
}

TEST(ChartZoomTest, TheYFractionNarrowsAroundThePointer) {
  ZoomHarness h;
  h.yZoom = true;
  h.wheelIn(2000.0, 0.5);
  // 95 % of the full height remains, with 2.5 % taken off on each side of a pointer in the middle.
  EXPECT_NEAR(h.range->linkedYZoomFraction().low, 0.025, 1e-12);
  EXPECT_NEAR(h.range->linkedYZoomFraction().high, 0.975, 1e-12);
  EXPECT_EQ(h.yUpdates, 1);
  h.linked = false;
  // Without a Y fraction it is estimated from the pointer: 82 % of the height is the bottom of the
  // plot, fraction 0. As the charts are unlinked, chart 2's own fraction changes.
  h.range->onChartScroll(2, -1, QPointF(0, 0.82 * 400), QSizeF(1000, 400), std::nullopt, std::nullopt);
  EXPECT_NEAR(h.range->yZoomFractions()[2].low, 0, 1e-12) << "the pointer at the plot's bottom keeps the low end";
  EXPECT_NEAR(h.range->yZoomFractions()[2].high, 0.95, 1e-12);
  h.yZoom = false;
  h.range->onChartScroll(1, -1, QPointF(0, 0), QSizeF(1000, 400), 2000.0, 0.5);
  EXPECT_EQ(h.range->yZoomFractions()[1], (YZoomFraction{0, 1})) << "no Y zoom while it is off";
}

TEST(ChartZoomTest, EachZoomInCommandPushesOneEntryAndShowAllEmptiesTheStack) {
  ZoomHarness h;
  h.yZoom = true;
  // The Y end of 1.7 is limited to 1, the top of the full range.
  h.range->onZoomToRange(0, 12000, 13000, 0.2, 1.7);
  turns(4);
  EXPECT_EQ(h.sharedRange(), (XRange{9000, 10000})) << "moved to end at the measurement's end, keeping its span";
  EXPECT_EQ(h.range->linkedYZoomFraction(), (YZoomFraction{0.2, 1}));
  ASSERT_EQ(h.range->zoomStack().size(), 1u);
  // The entry keeps the X range of each chart from before the zoom, which is what a zoom out goes
  // back to.
  EXPECT_EQ(h.range->zoomStack()[0].xs[3], (XRange{1000, 3000}));

  h.range->onPanRange(0, 8000, 9000, false);
  turns(4);
  EXPECT_EQ(h.sharedRange(), (XRange{8000, 9000}));
  EXPECT_EQ(h.range->zoomStack().size(), 1u) << "a pan is no zoom";
  const auto loadsBefore = h.loads.size();
  h.range->onPanRange(0, 8500, 9500, false);
  // The zeros are no target: the closing call reads the frames of the last step's view, 8500 to
  // 9500, even though that step may not have reached the controllers yet.
  h.range->onPanRange(0, 0, 0, true);  // released right after the last step
  turns(1);
  EXPECT_EQ(h.loads.size(), loadsBefore + 1) << "the end of a pan reads the frames of the view";
  EXPECT_EQ(h.loads.back(), (Harness::Range{850, 950}));

  // The X borders are given in seconds, so 1.0 and 2.5 become 1000 and 2500. The third pair goes
  // to the Y controller at index 2 and the second to index 3.
  h.range->applyEditBorders({1.0, 2.5, {0, 50}, {0, 100}, {-5, 20}}, {100, 200, 40});
  turns(4);
  EXPECT_EQ(h.range->zoomStack().size(), 2u);
  EXPECT_EQ(h.sharedRange(), (XRange{1000, 2500}));
  EXPECT_EQ(h.range->explicitXRange(), (XRange{1000, 2500}));
  // The view before the exact range is remembered, so that zooming back out to it can drop the
  // limit.
  EXPECT_EQ(h.range->preExplicitXRange(), (XRange{8500, 9500}));
  EXPECT_EQ(h.y[2].start(), -5);
  EXPECT_EQ(h.y[2].end(), 20);
  EXPECT_EQ(h.y[3].end(), 100) << "mean pressure takes the pressure bounds";

  h.range->showAllData();
  turns(4);
  EXPECT_EQ(h.sharedRange(), (XRange{0, 10000}));
  EXPECT_TRUE(h.range->zoomStack().empty());
  EXPECT_FALSE(h.range->explicitXRange());
  EXPECT_EQ(h.range->linkedYZoomFraction(), (YZoomFraction{0, 1}));
  for (const auto& f : h.range->yZoomFractions()) EXPECT_EQ(f, (YZoomFraction{0, 1}));
}

TEST(ChartZoomTest, AZoomOutBackToTheViewBeforeTheExactRangeDropsIt) {
  ZoomHarness h;
  h.range->applyEditBorders({2.0, 4.0, {0, 50}, {0, 100}, {0, 20}}, {100, 200, 40});
  turns(4);
  // The step narrows 2000 to 4000 around its middle and gives 2050 to 3950.
  h.wheelIn(3000.0);
  turns(4);
  EXPECT_GE(h.sharedRange().start, 2000) << "the wheel stays inside the exact range";
  // Returns to 2000 to 4000, which equals the exact range and so does not leave it. The next zoom
  // out reaches 1000 to 3000, the view from before, and both remembered ranges go.
  h.range->zoomOut();
  turns(4);
  EXPECT_EQ(h.range->explicitXRange(), (XRange{2000, 4000})) << "still inside the exact range";
  h.range->zoomOut();
  turns(4);
  EXPECT_EQ(h.sharedRange(), (XRange{1000, 3000}));
  EXPECT_FALSE(h.range->explicitXRange());
  EXPECT_FALSE(h.range->preExplicitXRange());
}

// Periods of 0 or less cannot be divided by, and converting NaN or infinity to an integer is
// undefined in C++, so these inputs give frame 0. 0.0149 s is 1.49 periods and gives frame 1.
TEST(ChartZoomTest, SecondsToFrameRefusesWhatIsNoTime) {
  const struct {
    std::chrono::microseconds period;
    double seconds;
    std::int64_t frame;
  } cases[] = {
      {10ms, 1.0, 100}, {10ms, 2.5, 250}, {10ms, 0.0149, 1}, {0ms, 2.0, 0}, {-5ms, 2.0, 0},
      {10ms, std::numeric_limits<double>::quiet_NaN(), 0}, {10ms, std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ChartVisibleRange::secondsToFrame(c.period, c.seconds), c.frame) << c.seconds;
}

TEST(ChartZoomTest, ACancelledReadPutsBackTheCommittedStack) {
  ZoomHarness h;  // (1000, 3000) committed
  h.wheelIn(2000.0);
  turns(4);
  // A copy, since the stack itself changes with the next zoom. The wheel step stayed inside the
  // chunk, so this stack was committed with the view 1050 to 2950.
  const auto committed = h.range->zoomStack();
  ASSERT_EQ(committed.size(), 1u);
  h.range->onZoomToRange(0, 7000, 9000, std::nullopt, std::nullopt);  // outside the chunk: a read
  turns(4);
  // The second entry is there while the read is pending, though it is not committed; the cancel
  // has to take it off again.
  ASSERT_EQ(h.range->zoomStack().size(), 2u);
  h.range->restoreCancelledRange();
  turns(4);
  EXPECT_EQ(h.range->zoomStack(), committed);
  EXPECT_TRUE(h.near(h.sharedRange(), {1050, 2950}));
}

}  // namespace
}  // namespace quantorium
