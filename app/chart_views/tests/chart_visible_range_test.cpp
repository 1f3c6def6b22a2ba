// The visible-range bookkeeping of linked charts, over real range controllers and a chart state
// of a 10 s measurement (1001 frames of 10 ms).

#include "chart_views/chart_visible_range.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tesmar_measurement_fixtures.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

void oneTurn() { QCoreApplication::processEvents(); }
void turns(int n) {
  for (int i = 0; i < n; ++i) oneTurn();
}

std::shared_ptr<const std::vector<TesmarResultsForFrame>> resultsOf(std::int64_t first, std::int64_t last) {
  auto results = std::make_shared<std::vector<TesmarResultsForFrame>>();
  for (std::int64_t f = first; f <= last; ++f) {
    results->emplace_back(0, 0, Point3{}, 0, 0, 0, 0, f, AdjustedTesmarFrame());
  }
  return results;
}

struct Harness {
  using Range = std::pair<std::int64_t, std::int64_t>;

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
    hooks.retainLoadedFrameRange = [this](std::int64_t last, std::int64_t first) { retains.emplace_back(first, last); };
    hooks.playbackFrame = [this] { return frame; };
    hooks.pause = [this] { ++pauses; };
    hooks.goToFrame = [this](std::int64_t f) { goTos.push_back(f); };
    hooks.linked = [this] { return linked; };
    hooks.workMode = [this] { return mode; };
    hooks.stateUpdate = [this] { ++updates; };
    range = std::make_unique<ChartVisibleRange>(std::move(hooks), xs, &shared, ys);
  }
  ~Harness() { range.reset(); }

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
  EXPECT_EQ(h.retains.back(), (Harness::Range{300, 400}));
  EXPECT_EQ(h.range->committedXRange(), (XRange{3000, 4000}));
}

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
  h.range->setDisplayRange(1000, 5000);
  turns(1);
  ASSERT_EQ(h.range->echoIgnoreCount(), ChartVisibleRange::kLinkedEchoes);
  h.range->onVisibleRangeChanged(1001.5, 4998.5, 0);  // within 2 ms
  EXPECT_EQ(h.range->echoIgnoreCount(), ChartVisibleRange::kLinkedEchoes - 1);
  h.range->onVisibleRangeChanged(1003, 5003, 0);  // 3 ms off: a report of its own
  EXPECT_EQ(h.range->echoIgnoreCount(), 0);
}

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
  EXPECT_EQ(h.sharedRange(), (XRange{1500, 5500}));
}

TEST(ChartVisibleRangeTest, AToolkitZoomInsideTheChartsOwnRangeIsRefused) {
  Harness h;
  h.show(1000, 5000);
  h.range->onVisibleRangeChanged(2000, 3000, 0);  // strictly inside chart 0's (1000, 5000)
  EXPECT_EQ(h.range->echoIgnoreCount(), ChartVisibleRange::kUnlinkedEchoes);
  turns(4);
  EXPECT_EQ(h.sharedRange(), (XRange{1000, 5000}));
}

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
    if (c.moved < 20) EXPECT_EQ(h.chartRange(0), (XRange{1000, 3000}));
  }
}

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
    Harness h(1001, 0, 1000);
    h.show(500, 4500);
    for (auto f : c.frames) {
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
  EXPECT_EQ(h.range->committedXRange(), (XRange{0, 5000})) << "not committed while frames are missing";
  h.show(9000, 12000);
  EXPECT_EQ(h.loads.back(), (Harness::Range{900, 1000})) << "cut at the end of the measurement";
}

TEST(ChartVisibleRangeTest, ACancelledReadRestoresTheCommittedView) {
  Harness h;
  h.frame = 250;
  h.show(2000, 3000);  // inside the chunk: committed with frame 250
  h.range->yZoomFractions()[0] = {0.2, 0.4};
  h.range->rememberCommittedRange(2000, 3000);
  h.range->zoomStack().push_back({0, 10000});
  h.range->yZoomFractions()[0] = {0.0, 1.0};
  h.frame = 800;
  h.show(7000, 9000);  // outside: a read
  ASSERT_EQ(h.loads.back(), (Harness::Range{700, 900}));
  h.range->restoreCancelledRange();
  EXPECT_EQ(h.pauses, 1);
  turns(4);
  EXPECT_EQ(h.sharedRange(), (XRange{2000, 3000}));
  EXPECT_EQ(h.chartRange(3), (XRange{2000, 3000}));
  EXPECT_EQ(h.goTos, (std::vector<std::int64_t>{250}));
  EXPECT_TRUE(h.range->zoomStack().empty());
  EXPECT_EQ(h.range->yZoomFractions()[0], (YZoomFraction{0.2, 0.4}));
}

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
  EXPECT_EQ(h.range->maxTotalChartX(), 0);
}

TEST(ChartVisibleRangeTest, PendingStepsDieWithTheOwner) {
  auto h = std::make_unique<Harness>();
  h->range->setDisplayRange(1000, 2000);
  h->range->deferSetDisplayRange(3000, 4000);
  h->range.reset();
  turns(4);  // nothing runs on a destroyed owner
  EXPECT_EQ(h->sharedRange(), (XRange{0, 1}));
}

}  // namespace
}  // namespace quantorium
