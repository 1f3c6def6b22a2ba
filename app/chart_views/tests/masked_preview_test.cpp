// A recorded measurement with a mask in the visualisation tile: the mask view reads the file in
// its worker under the overlay, cancel and retry, picking a frame moves the playback, the mask
// view keeps its zoom, and the mean-pressure mode travels both ways. Writes screenshots.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include "chart_page_fixtures.h"
#include "chart_views/archive_charts_pane.h"
#include "chart_views/chart_loaded_page.h"
#include "chart_views/tesmar_visualization_tile.h"
#include "foundation/persisted_state_store.h"
#include "mask_results/mask_calculation_settings_cubit.h"
#include "mask_results/mask_chart_toolbar.h"
#include "mask_results/mask_parameter_chart.h"
#include "pressure_charts/playback_bloc.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

// Runs a visualisation tile over a recorded measurement with a mask and drives it through its own
// buttons, cubits and mouse events. build() shows the tile and waits until the loaded page has its
// archive pane; the mask panel comes later, once the mask view has been selected. The helpers
// therefore look the widgets up afresh at each call instead of keeping pointers. Toolbar, settings
// cubit and playback are shared with the tile, so a test changes one side and checks that the
// other follows.
class MaskedPreviewTest : public ::testing::Test {
 protected:
  // The tile was handed the settings cubit, so it is destroyed and the pending events run before
  // the cubit closes.
  void TearDown() override {
    tile.reset();
    testing::drainEvents();
    settings->close();
  }
  void build() {
    auto ui = testing::ChartPageRecording::uiSettings();
    // The tile gets the test's own cubit, so a test can read what the tile wrote and emit changes
    // to it.
    ui.maskCalculationSettings = settings;
    tile = std::make_unique<TesmarVisualizationTile>(ui, recording.uiData(), "Preview", nullptr, TesmarChartPageParameters{},
                                                     nullptr, clock);
    tile->resize(1400, 900);
    tile->show();
    ASSERT_TRUE(testing::waitUntil([&] { return pane() != nullptr; }, 30'000));
  }
  // Null until the page has loaded. After build() has succeeded the tests use it unchecked.
  ArchiveChartsPane* pane() {
    auto* page = tile->page()->mediator()->loadedPage();
    return page ? page->archivePane() : nullptr;
  }
  // Null until the mask view has created its controls; needs a pane, so build() must have run.
  ArchiveMaskResultsPanel* panel() { return pane()->maskControls() ? pane()->maskControls()->panel() : nullptr; }
  // Loaded means that a results chart stands and the load controller has no status left. On a
  // timeout the pending status text is added as a failure, and the false result lets the caller's
  // ASSERT stop the test.
  bool maskLoaded() {
    const bool done = testing::waitUntil([&] {
      auto* p = panel();
      return p && p->resultsChart() && !p->loadController().status();
    }, 30'000);
    if (!done && panel() && panel()->loadController().status()) {
      ADD_FAILURE() << "still " << panel()->loadController().status()->text.toString();
    }
    return done;
  }

  testing::ChartPageRecording recording{2, 4, testing::ChartPageRecording::Mats::pressure, true};
  VirtualClock clock;
  std::shared_ptr<MaskCalculationSettingsCubit> settings =
      std::make_shared<MaskCalculationSettingsCubit>(std::make_shared<InMemoryPersistedStateStore>());
  // Declared last, so it would also be destroyed before the recording, clock and settings it was
  // built from.
  std::unique_ptr<TesmarVisualizationTile> tile;
};

TEST_F(MaskedPreviewTest, TheMaskViewLoadsCancelsRetriesAndFollowsThePlayback) {
  build();
  EXPECT_NE(pane()->views()->totalView(), nullptr);
  EXPECT_EQ(pane()->views()->maskView(), nullptr) << "built at its first showing";
  pane()->selector()->buttons()->button(1)->click();
  ASSERT_NE(panel(), nullptr);
  // Checked straight after the click with no event turn between, so the reading cannot have
  // finished unnoticed.
  ASSERT_NE(panel()->loadController().status(), nullptr) << "the reading runs in its worker, the UI goes on";
  panel()->loadController().cancel();
  ASSERT_NE(panel()->retryButton(), nullptr);
  EXPECT_EQ(panel()->retryButton()->text(), "Mask calculation cancelled. Retry");
  testing::saveScreenshot(tile.get(), "mask_preview_cancelled");
  // Retry starts from the cancelled state; maskLoaded() then waits for the second reading to end.
  panel()->retryButton()->click();
  ASSERT_TRUE(maskLoaded());

  const auto& series = *panel()->series();
  ASSERT_EQ(series.size(), 4u) << "two areas and two device totals";
  EXPECT_EQ(series[0].channel().id(), "toes");
  EXPECT_EQ(series[0].samples.size(), static_cast<std::size_t>(testing::ChartPageRecording::kFrames));
  auto* chart = panel()->resultsChart();
  ASSERT_FALSE(chart->charts().empty());
  EXPECT_EQ(chart->charts()[0]->objectName(), "force");
  EXPECT_NE(chart->legend(), nullptr);

  // A press on the force chart picks the frame under the pointer (the window is whatever the
  // total charts last showed); the playback follows and the chart shows it.
  auto* force = chart->charts()[0];
  const auto plot = force->plotRect();
  const QPoint at(static_cast<int>(plot.left() + plot.width() * 0.75), static_cast<int>(plot.center().y()));
  // The time is taken from the whole pixel actually pressed, not from the exact 75 % position.
  // Times 100 gives the frame number: a time of 1.5 is frame 150.
  const auto expected = static_cast<std::int64_t>(std::lround(force->timeAtX(at.x()) * 100));
  ASSERT_GT(expected, 0) << force->timeAxis().minimum << " … " << force->timeAxis().maximum;
  QTest::mousePress(force, Qt::LeftButton, {}, at);
  QTest::mouseRelease(force, Qt::LeftButton, {}, at);
  // One frame of difference is allowed, as time, pixel and frame are each rounded.
  ASSERT_TRUE(testing::waitUntil([&] { return std::abs(tile->playback()->state().frameNumber - expected) <= 1; }))
      << tile->playback()->state().frameNumber << " instead of " << expected;
  // From here the frame really reached counts, so the chart must match the playback exactly.
  const auto frame = tile->playback()->state().frameNumber;
  ASSERT_TRUE(testing::waitUntil([&] { return force->config().frame == frame; }));

  auto toolbar = tile->page()->toolbarCubit();
  // The changes start from the current state, so the other toolbar settings stay as they are.
  toolbar->setToolbarState(toolbar->state().withShowAreaChart(true).withShowMeanPressureChart(true));
  ASSERT_TRUE(testing::waitUntil([&] { return panel()->resultsChart()->charts().size() == 4u; }));
  testing::drainEvents();
  testing::saveScreenshot(tile.get(), "mask_preview_lines");
  pane()->controls().update([](MaskChartControls::Options& o) { o.showBars = true; });
  testing::drainEvents();
  testing::saveScreenshot(tile.get(), "mask_preview_bars");
  // Both options change in one update, so the picture shows the statistics without the bars.
  pane()->controls().update([](MaskChartControls::Options& o) {
    o.showBars = false;
    o.showStatistics = true;
  });
  testing::drainEvents();
  testing::saveScreenshot(tile.get(), "mask_preview_statistics");
}

TEST_F(MaskedPreviewTest, TheMaskViewKeepsItsZoomAndTheMeanModeTravelsBothWays) {
  build();
  auto toolbar = tile->page()->toolbarCubit();
  EXPECT_EQ(toolbar->state().meanPressureMode, MeanPressureMode::loadedCells) << "the settings' mode reached the toolbar";
  // Toolbar to settings first, then settings to toolbar. Both checks follow without a wait, so the
  // mode has to travel within the call.
  toolbar->setToolbarState(toolbar->state().withMeanPressureMode(MeanPressureMode::allCells));
  EXPECT_EQ(settings->state(), MeanPressureMode::allCells);
  settings->emit(MeanPressureMode::loadedCells);
  EXPECT_EQ(toolbar->state().meanPressureMode, MeanPressureMode::loadedCells);

  pane()->selection().set(1);
  ASSERT_TRUE(maskLoaded());
  auto& viewport = pane()->views()->viewport();
  viewport.setRange(0, {5, 10, 0, 500});
  // Read back from the viewport, so the later comparison is with the range as it was stored.
  const auto zoomed = viewport.forMetric(0);
  // Leaving the mask view and coming back must not reset the zoom.
  pane()->selection().set(0);
  pane()->selection().set(1);
  EXPECT_EQ(viewport.forMetric(0), zoomed);
  EXPECT_EQ(pane()->maskToolbar()->peakChip(), nullptr) << "the header's toolbar has no chart chips";
  EXPECT_TRUE(pane()->maskToolbar()->isVisible());
  pane()->selection().set(0);
  EXPECT_FALSE(pane()->maskToolbar()->isVisible());
  // Flipped from its present value, so there is a real change whichever way the switch stood.
  toolbar->setToolbarState(toolbar->state().withLinkCharts(!toolbar->state().isLinkChartsEnabled));
  EXPECT_EQ(viewport.linked, toolbar->state().isLinkChartsEnabled) << "the toolbar's link switch reaches the mask charts";
}

}  // namespace
}  // namespace quantorium
