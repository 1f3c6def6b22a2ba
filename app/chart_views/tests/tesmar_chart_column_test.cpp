// The linked chart column on a real 2-device recording: zoom, pan, scrub, wheel, playback and the
// reads of frames that come into view.

#include "chart_views/tesmar_chart_column.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QWheelEvent>

#include "chart_fixtures.h"
#include "chart_views/tesmar_chart_toolbar_views.h"
#include "foundation/clock.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// Drives the linked chart column with synthetic mouse and wheel events over a recorded
// measurement. build() opens the recording, gives its loaded chunk to the playback and creates the
// column on the same recording cubit, playback and toolbar; a test then acts on one of them and
// waits until the others follow. The time axis counts milliseconds and frames are 10 ms apart, so
// frame 700 stands at 7000. Many reactions arrive in later event turns, which is why most checks
// poll with waitUntil.
void sendToColumn(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// Four moves at 25, 50, 75 and 100 % of the way, so the target is reached before the release.
// Moves carry no changed button but report the left one as held, as Qt does in a real drag.
void dragColumn(QWidget* w, QPointF from, QPointF to) {
  sendToColumn(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  for (int k = 1; k <= 4; ++k) sendToColumn(w, QEvent::MouseMove, from + (to - from) * k / 4, Qt::NoButton, Qt::LeftButton);
  sendToColumn(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

TEST(ChartColumnLayoutTest, ChartsShownAndTheirAxisMaxima) {
  struct Case {
    TesmarChartToolbarState state;
    // In display order: chart 3 (mean pressure) stands before chart 2 (area). Force and pressure
    // are on by default, so hiding force and adding area gives 1 and 2; with both hidden and
    // nothing added, chart 0 still shows.
    std::vector<int> indexes;
  } cases[] = {
      {TesmarChartToolbarState().withShowForceChart(false).withShowPressureChart(false), {0}},
      {TesmarChartToolbarState().withShowAreaChart(true).withShowMeanPressureChart(true), {0, 1, 3, 2}},
      {TesmarChartToolbarState().withShowForceChart(false).withShowAreaChart(true), {1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(visibleChartIndexes(c.state), c.indexes);
  TesmarChartLoaded chart;
  // The area axis is capped: a maximum of 500 becomes 350, while 120 is below the cap and stays.
  chart.maxYareaCm2 = 500;
  EXPECT_EQ(chartAxisSetups(chart)[2].maxY, 350);
  chart.maxYareaCm2 = 120;
  EXPECT_EQ(chartAxisSetups(chart)[2].maxY, 120);
  EXPECT_EQ(chartAxisSetups(chart)[2].parameter, PhysicalParameter::area);
  EXPECT_EQ(chartAxisSetups(chart)[3].parameter, PhysicalParameter::meanPressure);
}

class ChartColumnTest : public ::testing::Test {
 protected:
  // The column goes before the playback and toolbar it uses are closed. Both can still be null
  // when build() stopped early.
  void TearDown() override {
    column.reset();
    if (playback) playback->close();
    if (toolbar) toolbar->close();
    testing::drainEvents();
  }

  // Without firstWindow the recording is opened as a whole. With one, such as 10 s, only the first
  // part is loaded, so a test can watch later frames being read.
  void build(TesmarChartToolbarState toolbarState, bool drawerOpen = false,
             std::optional<std::chrono::microseconds> firstWindow = std::nullopt) {
    const auto loaded = recording.open(!firstWindow, firstWindow);
    playback = PlaybackBloc::create(clock, {}, false);
    // The playback knows the loaded chunk before the column is built on it.
    playback->add(playback::Initialize{*loaded});
    toolbar = std::make_shared<TesmarChartToolbarCubit>(toolbarState);
    TesmarChartColumn::Config config;
    config.isToolbarDrawerOpen = drawerOpen;
    // Plays the owner's part: the drawer state that the column reports is handed back to it.
    config.onToolbarDrawerChanged = [this](bool open) { column->setToolbarDrawerOpen(open); };
    window.resize(1000, 700);
    // The window is the Qt parent while the unique_ptr owns the column. Deleting the column first
    // takes it off the window's child list, so it is not deleted twice.
    column = std::make_unique<TesmarChartColumn>(config, recording.cubit, playback, toolbar, &window);
    column->resize(1000, 700);
    window.show();
    // The fresh column shows the loaded chunk once the charts have settled.
    ASSERT_TRUE(testing::waitUntil([&] {
      // Chart 0 is missing when force is hidden, and chart 1 then stands in for it.
      auto* chart = column->chartAt(0) ? column->chartAt(0) : column->chartAt(1);
      return view().end > 1.5 && chart && chart->hasSeriesController();
    }));
  }
  XRange view() const { return column->range().visibleXRange(0); }
  // The topmost chart shown; null while its deferred place is still empty.
  ChartColumnChart* first() const { return column->chartAt(column->shownChartIndexes().front()); }
  // Uses the chart's present range, so the same time lies at another pixel after a zoom. The chart
  // must be able to map the point, since the result is dereferenced unchecked.
  QPointF pixelAt(double xMs) const { return *first()->pointToPixel(xMs, 0) + QPointF(0, 40); }
  // Polls until both ends match; the small tolerance allows for floating-point conversion between
  // pixels and times.
  bool settledAt(XRange expected) {
    return testing::waitUntil([&] {
      return std::abs(view().start - expected.start) < 1e-6 && std::abs(view().end - expected.end) < 1e-6;
    });
  }

  testing::RecordedChartFixture recording;
  SystemClock clock;
  QWidget window;
  std::shared_ptr<PlaybackBloc> playback;
  std::shared_ptr<TesmarChartToolbarCubit> toolbar;
  std::unique_ptr<TesmarChartColumn> column;
};

TEST_F(ChartColumnTest, OneAndFourChartsShowTheWholeRecording) {
  build(TesmarChartToolbarState().withShowPressureChart(false));
  EXPECT_EQ(column->shownChartIndexes(), (std::vector<int>{0}));
  // The last frame is 2999, at 10 ms each 29,990 ms.
  EXPECT_EQ(view(), (XRange{0, 29'990})) << "the chunk rounded up, cut at the last frame";
  EXPECT_EQ(column->timeAxisTitle(), "Time (sec.ms)");
  ASSERT_NE(column->legend(), nullptr) << "the legend is on by default";
  EXPECT_EQ(column->legend()->rowCount(), 3);
  testing::saveScreenshot(&window, "chart_column_1");
  toolbar->setToolbarState(TesmarChartToolbarState().withShowAreaChart(true).withShowMeanPressureChart(true));
  // The new charts are built in later turns, so the wait asks for chart 2 and its series as well
  // as the list of indexes.
  ASSERT_TRUE(testing::waitUntil([&] { return column->shownChartIndexes().size() == 4 && column->chartAt(2) && column->chartAt(2)->hasSeriesController(); }));
  EXPECT_EQ(column->shownChartIndexes(), (std::vector<int>{0, 1, 3, 2}));
  for (int i = 0; i < 4; ++i) {
    // Compares the controller itself, not its values: one shared object is what makes a zoom reach
    // all the charts.
    EXPECT_EQ(column->chartAt(i)->config().rangeController, column->chartAt(0)->config().rangeController) << "linked";
    EXPECT_EQ(column->chartAt(i)->series().size(), 3u);
  }
  testing::saveScreenshot(&window, "chart_column_4");
}

// Every chart stands in a deferred place of the column: a chart shown later gets a new place that
// stays empty until the next turn, and is then built with the column's current frame.
TEST_F(ChartColumnTest, EveryChartIsBuiltInADeferredPlace) {
  build(TesmarChartToolbarState().withShowPressureChart(false));
  auto* place = column->findChild<DeferredWidget*>("chartPlace0");
  ASSERT_NE(place, nullptr);
  EXPECT_EQ(place->child(), column->chartAt(0));
  EXPECT_EQ(column->chartAt(0)->parentWidget(), place);

  // Moves off the first frame before the new chart exists, so the 300 checked below can only come
  // from the column's current frame.
  playback->add(playback::GoToFrame{300});
  ASSERT_TRUE(testing::waitUntil([&] { return column->chartAt(0)->config().currentFrame == 300; }));
  toolbar->setToolbarState(TesmarChartToolbarState().withShowPressureChart(false).withShowAreaChart(true));
  ASSERT_TRUE(testing::waitUntil([&] { return column->findChild<DeferredWidget*>("chartPlace2") != nullptr; }));
  auto* later = column->findChild<DeferredWidget*>("chartPlace2");
  // The place is found before its content is built, so readiness needs a wait of its own.
  ASSERT_TRUE(testing::waitUntil([&] { return later->isReady() && column->chartAt(2) != nullptr; }));
  EXPECT_EQ(column->chartAt(2)->parentWidget(), later);
  EXPECT_EQ(column->chartAt(2)->config().currentFrame, 300) << "built with the frame shown then";
  EXPECT_EQ(column->chartAt(2)->config().parameter, PhysicalParameter::area);
}

TEST_F(ChartColumnTest, ZoomRectangleWheelAndPlaybackFollow) {
  build(TesmarChartToolbarState().withWorkMode(ChartWorkMode::zoomIn));
  auto* overlay = first()->overlay();
  // The overlay can exist before it has its pixel mapping, and without that a drag could not be
  // turned into a time range.
  ASSERT_TRUE(testing::waitUntil([&] { return static_cast<bool>(dynamic_cast<ZoomInSelectionOverlay*>(overlay)->config().xRangeToPixels); }));
  dragColumn(overlay, pixelAt(4000), pixelAt(12'000) + QPointF(0, 60));
  ASSERT_TRUE(settledAt({4000, 12'000}));
  EXPECT_NEAR(column->chartAt(1)->config().rangeController->start(), 4000, 1e-6) << "both charts";
  EXPECT_NEAR(column->chartAt(1)->config().rangeController->end(), 12'000, 1e-6);
  testing::drainEvents();
  testing::saveScreenshot(&window, "chart_column_zoomed");

  // A wheel step up keeps 95 % of the span around the pointer.
  const QPointF at = pixelAt(8000);
  // An angle delta of 120 is one notch of an ordinary wheel. The event goes to the overlay, which
  // lies over the chart.
  QWheelEvent wheel(at, overlay->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(overlay, &wheel);
  ASSERT_TRUE(settledAt({4200, 11'800}));  // 2.5 % of 8000 off each side of the middle

  // Playback inside the zoomed view leaves it; past its end the view moves to the frame.
  playback->add(playback::GoToFrame{600});
  ASSERT_TRUE(testing::waitUntil([&] { return first()->config().currentFrame == 600; }));
  // Frame 600 is at 6000 ms, inside 4200 to 11,800. Draining the events gives a wrong move the
  // chance to show before the view is compared.
  testing::drainEvents();
  EXPECT_NEAR(view().start, 4200, 1e-6);
  EXPECT_NEAR(view().end, 11'800, 1e-6);
  playback->add(playback::GoToFrame{1500});
  // Frame 1500 is at 15,000 ms, past the end. The view starts there and keeps its span of 7600,
  // which ends it at 22,600.
  ASSERT_TRUE(settledAt({15'000, 22'600}));
}

TEST_F(ChartColumnTest, ScrubbingSetsThePlaybackFrame) {
  build(TesmarChartToolbarState());
  ASSERT_TRUE(testing::waitUntil([&] { return first()->hasSeriesController(); }));
  // In the default work mode the chart itself takes the drag, not an overlay. It ends at 7000 ms,
  // which is frame 700.
  dragColumn(first(), pixelAt(5000), pixelAt(7000));
  ASSERT_TRUE(testing::waitUntil([&] { return playback->state().frameNumber == 700; }));
  ASSERT_TRUE(testing::waitUntil([&] { return first()->config().currentFrame == 700; }));
  EXPECT_EQ(column->chartAt(1)->config().currentFrame, 700);
}

TEST_F(ChartColumnTest, APanPastTheLoadedChunkReadsTheFramesThatComeIntoView) {
  build(TesmarChartToolbarState().withWorkMode(ChartWorkMode::pan), false, 10s);
  // 10 s hold about 1000 frames, so most of the recording is still unread.
  ASSERT_LE(column->chart()->maxFrameNumberInChunk, 1001);
  std::vector<bool> statuses;
  auto sub = recording.cubit->navigationLoadController().changes().listen(
      [&](const ChartLoadController::StatusPtr& s) { statuses.push_back(s != nullptr); });
  // Taken before the drag, as the expected shift is a share of this span.
  const XRange before = view();
  auto* overlay = first()->overlay();
  ASSERT_NE(dynamic_cast<PanOverlay*>(overlay), nullptr);
  // Dragging left moves the view to later times by 0.6 of its span: a view of 10,000 ms moves on
  // by 6000, beyond the loaded chunk.
  dragColumn(overlay, pixelAt(before.start + 0.9 * before.span()), pixelAt(before.start + 0.3 * before.span()));
  const double moved = 0.6 * before.span();
  ASSERT_TRUE(testing::waitUntil([&] { return std::abs(view().start - (before.start + moved)) < 50; }));
  // Frame numbers times 10 give milliseconds, so the chunk must now reach the end of the view.
  ASSERT_TRUE(testing::waitUntil([&] { return column->chart()->maxFrameNumberInChunk * 10 >= view().end; }, 30'000))
      << "the frames of the new view are read";
  EXPECT_LE(column->chart()->minFrameNumberInChunk * 10, view().start);
  EXPECT_FALSE(statuses.empty()) << "the read shows on the navigation load controller";
  // The visible range moves first; the committed one has to catch up with it once the pan is over.
  ASSERT_TRUE(testing::waitUntil([&] { return column->range().committedXRange() == view(); }));
}

TEST_F(ChartColumnTest, TheDrawerOpensOverTheColumnAndClosesOnATapOutside) {
  build(TesmarChartToolbarState(), true);
  ASSERT_TRUE(testing::waitUntil([&] { return column->drawer()->panel() != nullptr; }));
  testing::saveScreenshot(&window, "chart_column_drawer_open");
  QWidget* layer = column->drawer()->overlayContent();
  // The point near the top left corner lies on the layer outside the drawer's panel. The content
  // must be gone when the press returns, with no event turn between.
  sendToColumn(layer, QEvent::MouseButtonPress, QPointF(50, 50), Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(column->drawer()->overlayContent(), nullptr);
}

TEST_F(ChartColumnTest, EditBordersReadsTheFramesShowsTheExactRangeAndTurnsYZoomOn) {
  build(TesmarChartToolbarState(), true, 10s);
  ASSERT_TRUE(testing::waitUntil([&] { return column->drawer()->panel() != nullptr; }));
  // Needs an open drawer, whose panel holds the button. EXPECT is used because a gtest ASSERT
  // cannot stand in a lambda that returns a value; the callers assert on the returned dialog
  // instead.
  const auto openDialog = [&] {
    auto* button = column->drawer()->panel()->findChild<QPushButton*>("actionSetRange");
    EXPECT_NE(button, nullptr);
    if (button) button->click();
    return column->editBordersDialog();
  };
  const XRange before = view();
  auto* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  // The dialog works in seconds and the range in milliseconds, hence the division by 1000.
  EXPECT_EQ(dialog->field(EditBordersDialog::xMin)->text(), EditBordersDialog::formatNum(before.start / 1000));
  EXPECT_EQ(dialog->field(EditBordersDialog::forceMin)->text(), "0.000");
  // An edit made before Cancel, so the unchanged view shows that it was dropped.
  dialog->field(EditBordersDialog::xMin)->setText("12");
  dialog->cancelButton()->click();
  testing::drainEvents();
  EXPECT_EQ(column->editBordersDialog(), nullptr);
  EXPECT_EQ(view(), before) << "Cancel leaves the ranges";
  EXPECT_TRUE(column->range().zoomStack().empty());

  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->field(EditBordersDialog::xMin)->setText("12");
  // The blanks around the number must be ignored: 14.5 s becomes 14,500 ms.
  dialog->field(EditBordersDialog::xMax)->setText(" 14.5 ");
  dialog->field(EditBordersDialog::forceMax)->setText("40");
  dialog->applyButton()->click();
  ASSERT_TRUE(settledAt({12'000, 14'500}));
  // Only the first 10 s were loaded, so 12 to 14.5 s needs a read up to frame 1450.
  ASSERT_TRUE(testing::waitUntil([&] { return column->chart()->maxFrameNumberInChunk >= 1450; }, 30'000))
      << "the frames of the exact range are read";
  EXPECT_EQ(column->editBordersDialog(), nullptr) << "the column closes the dialog";
  EXPECT_TRUE(column->toolbarState().isYZoomEnabled);
  EXPECT_FALSE(toolbar->state().isYZoomEnabled) << "only the column's copy";
  // Cancel left the stack empty, so the single entry comes from Apply.
  EXPECT_EQ(column->range().zoomStack().size(), 1u);
  // The force maximum typed above is the top of the visible range now that the column zooms in Y.
  EXPECT_NEAR(first()->visibleYRange().second, 40, 1e-9);
  testing::saveScreenshot(&window, "chart_column_edit_borders");
}

}  // namespace
}  // namespace quantorium
