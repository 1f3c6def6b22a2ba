// The archive preview's total and mask views: building the mask view once, ranges from the total
// charts, the mean-pressure exchange and the drawer actions on the mask viewport.

#include <gtest/gtest.h>

#include <QToolButton>

#include <nlohmann/json.hpp>

#include "chart_views/archive_chart_views.h"
#include "foundation/persisted_state_store.h"
#include "mask_results/mask_calculation_settings_cubit.h"
#include "mask_results/mask_chart_toolbar.h"

namespace quantorium {
namespace {

// The builders capture this, so a Views must stay where it was constructed. The selection is
// declared before the views because they hold a pointer to it.
struct Views {
  ArchiveChartViewSelection selection;
  int maskBuilds = 0;
  std::unique_ptr<ArchiveChartViews> views;
  QWidget* total = nullptr;
  Views() {
    ArchiveChartViews::Config config;
    config.totalBuilder = [this](QWidget* parent) { return total = new QWidget(parent); };
    config.maskBuilder = [this](QWidget* parent) {
      ++maskBuilds;
      return new QWidget(parent);
    };
    // Each range reads time minimum, time maximum, value minimum, value maximum, keyed by metric
    // number.
    config.initialRanges = {{0, {0, 10, 0, 100}}, {1, {0, 10, 0, 300}}};
    config.selection = &selection;
    config.framePeriod = std::chrono::milliseconds(10);
    views = std::make_unique<ArchiveChartViews>(config);
  }
  ~Views() {
    // The views go while the selection they point to is still usable; only then is it disposed.
    views.reset();
    selection.dispose();
  }
};

TEST(ArchiveChartViews, TheMaskViewIsBuiltOnceAndKeptWhileHidden) {
  Views v;
  // isVisible() is true only when the ancestors are shown too, so without this the visibility
  // checks below would mean nothing.
  v.views->show();
  EXPECT_EQ(v.views->maskView(), nullptr);
  EXPECT_EQ(v.maskBuilds, 0);
  v.selection.set(1);
  ASSERT_NE(v.views->maskView(), nullptr);
  EXPECT_TRUE(v.views->maskView()->isVisible());
  EXPECT_FALSE(v.total->isVisible());
  auto* mask = v.views->maskView();
  // A range that differs from the initial 0 to 10 shows whether switching away and back resets the
  // viewport.
  v.views->viewport().setRange(0, {2, 3, 0, 100});
  v.selection.set(0);
  EXPECT_FALSE(mask->isVisible());
  v.selection.set(1);
  EXPECT_EQ(v.views->maskView(), mask);
  EXPECT_EQ(v.maskBuilds, 1);
  EXPECT_EQ(v.views->viewport().forMetric(0), (MaskChartRange{2, 3, 0, 100})) << "the zoom survived the switches";
}

// Feeds axis events as the total charts would send them: the parameter, whether it is the time
// axis, then minimum and maximum. Every call returns true, even where the range is dropped, so the
// result alone does not tell whether it was applied.
TEST(ArchiveChartViews, RangesOfTheTotalChartsBecomeMaskRangesOnlyWhileTheTotalViewShows) {
  Views v;
  v.views->setLinkCharts(false);
  EXPECT_TRUE(v.views->onChartAxisRange({PhysicalParameter::pressure, false, 0, 250}));
  // Chart time is in milliseconds and mask time in seconds, so 1000 to 4000 becomes 1 to 4. The
  // value range 0 to 250 set just before stays.
  EXPECT_TRUE(v.views->onChartAxisRange({PhysicalParameter::pressure, true, 1000, 4000}));
  EXPECT_EQ(v.views->viewport().forMetric(1), (MaskChartRange{1, 4, 0, 250})) << "pressure is the peak pressure metric";
  // 0 to 1 ms is less than the 10 ms frame period given in Views, so the time range stays at 1 to
  // 4.
  EXPECT_TRUE(v.views->onChartAxisRange({PhysicalParameter::pressure, true, 0, 1}));
  EXPECT_EQ(v.views->viewport().forMetric(1)->timeMaximum, 4) << "a placeholder narrower than a frame is no view";
  // Mean pressure lands on metric 2, which had no initial range; this value event is enough to
  // give it one.
  EXPECT_TRUE(v.views->onChartAxisRange({PhysicalParameter::meanPressure, false, 5, 50}));
  EXPECT_EQ(v.views->viewport().valueRanges().at(2), (std::pair<double, double>{5, 50}));
  // From here the mask view shows, so the 999 below must not replace the 250.
  v.selection.set(1);
  EXPECT_TRUE(v.views->onChartAxisRange({PhysicalParameter::pressure, false, 0, 999})) << "stopped, not applied";
  EXPECT_EQ(v.views->viewport().forMetric(1)->valueMaximum, 250);
}

// Counts the states each side emits, because an echo between the two would leave the right final
// mode and show only as an extra state. The expected counts run 1 and 0 at the start, 2 and 1
// after the toolbar's change, 3 and 2 after the settings' change.
TEST(ArchiveMeanPressureSettings, TheModeFollowsBothWaysAndTheExchangeEnds) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  MaskCalculationSettingsCubit settings(store);
  auto toolbar = std::make_shared<TesmarChartToolbarCubit>();
  ASSERT_EQ(toolbar->state().meanPressureMode, MeanPressureMode::allCells);
  int toolbarStates = 0;
  int settingsStates = 0;
  // Both counters listen before the exchange exists, so the toolbar state it sets on construction
  // is counted.
  auto countToolbar = toolbar->stream().listen([&](const TesmarChartToolbarState&) { ++toolbarStates; });
  auto countSettings = settings.stream().listen([&](MeanPressureMode) { ++settingsStates; });
  {
    ArchiveMeanPressureSettings exchange(toolbar, &settings);
    EXPECT_EQ(toolbar->state().meanPressureMode, MeanPressureMode::loadedCells) << "the settings' mode at the start";
    EXPECT_EQ(toolbarStates, 1);
    EXPECT_EQ(settingsStates, 0);

    toolbar->setToolbarState(toolbar->state().withMeanPressureMode(MeanPressureMode::allCells));
    EXPECT_EQ(settings.state(), MeanPressureMode::allCells);
    EXPECT_EQ(toolbarStates, 2) << "no echo back into the toolbar";
    EXPECT_EQ(settingsStates, 1);

    settings.emit(MeanPressureMode::loadedCells);
    EXPECT_EQ(toolbar->state().meanPressureMode, MeanPressureMode::loadedCells);
    EXPECT_EQ(toolbarStates, 3);
    EXPECT_EQ(settingsStates, 2) << "one step each way, then the exchange ends";

    // The toolbar stream carries every toolbar change; one that keeps the mean pressure mode must
    // not reach the settings.
    toolbar->setToolbarState(toolbar->state().withYZoom(true));
    EXPECT_EQ(settingsStates, 2) << "other toolbar changes leave the settings alone";
  }
  // The exchange has been destroyed with its block, so the toolbar keeps loadedCells while the
  // settings move to allCells.
  settings.emit(MeanPressureMode::allCells);
  EXPECT_EQ(toolbar->state().meanPressureMode, MeanPressureMode::loadedCells) << "gone with its owner";
  {
    ArchiveMeanPressureSettings none(toolbar, nullptr);
    EXPECT_EQ(toolbar->state().meanPressureMode, MeanPressureMode::loadedCells) << "without settings nothing is touched";
  }
  toolbar->close();
  settings.close();
}

// The viewport, controls and toolbar are declared outside the wrapper's block, so they outlive it
// and are disposed only after it is gone. The viewport is provided on the page before the wrapper
// is built as its child.
TEST(MaskArchiveChartControls, FitAllDataAndSetRangeAreOneUndoStepEach) {
  QWidget page;
  MaskChartViewportController viewport;
  MaskChartViewportScope::provide(&page, &viewport);
  auto toolbar = std::make_shared<TesmarChartToolbarCubit>();
  MaskChartControls controls;
  MaskArchiveChartControls::Config config;
  config.sampleRate = std::chrono::milliseconds(10);
  config.minimumMeasurementLengthInFrames = 501;
  config.controls = &controls;
  config.toolbar = toolbar;
  // The read yields no series and the mask has no areas, so the ranges come only from what the
  // test sets.
  config.panel.read = [](std::shared_ptr<ChartReadTask>, ArchiveMaskResultsArguments, ChartProgress,
                         std::function<void(std::vector<MaskResultSeries>)>) -> QCoro::Task<std::vector<MaskResultSeries>> {
    co_return std::vector<MaskResultSeries>{};
  };
  config.panel.mask = std::make_shared<const TesmarMask>("m", DateTime::local(0), std::vector<TesmarArea>{});
  {
    MaskArchiveChartControls wrapper(config, &page);
    EXPECT_EQ(MaskChartControlsScope::of(wrapper.panel()), &controls);
    EXPECT_EQ(MaskArchiveChartSettingsScope::of(wrapper.panel())->settings().minimumMeasurementLengthInFrames, 501);
    // The scope's settings follow the toolbar cubit: a state set after construction is visible
    // through the panel at once.
    toolbar->setToolbarState(toolbar->state().withWorkMode(ChartWorkMode::pan));
    EXPECT_EQ(MaskArchiveChartSettingsScope::of(wrapper.panel())->settings().toolbarState.workMode, ChartWorkMode::pan);

    wrapper.fitAllData();
    EXPECT_TRUE(viewport.history().empty()) << "no base ranges: nothing, no undo step";
    wrapper.setRange();  // no windows known yet: nothing to fill the dialog with

    viewport.baseRanges = {{0, {1, 2, 0, 100}}, {1, {1, 2, 0, 300}}, {3, {1, 2, 0, 30}}};
    // The time range becomes the whole measurement: frames 0 to 500 at 10 ms end at 5 s. The value
    // ranges stay those of the base ranges, 0 to 100 for metric 0 and 0 to 30 for metric 3.
    wrapper.fitAllData();
    EXPECT_EQ(viewport.history().size(), 1u);
    EXPECT_EQ(viewport.forMetric(0), (MaskChartRange{0, 5, 0, 100}));
    EXPECT_EQ(viewport.forMetric(3), (MaskChartRange{0, 5, 0, 30}));

    // Starts with the shared time range 1 to 3, followed by the value pairs. Metric 2 takes the
    // second pair, 10 to 200, and metric 3 the last, 0 to 20.
    wrapper.applyBorders({1, 3, {0, 50}, {10, 200}, {0, 20}});
    EXPECT_EQ(viewport.history().size(), 2u);
    EXPECT_EQ(viewport.forMetric(2), (MaskChartRange{1, 3, 10, 200})) << "peak and mean pressure share the pressure pair";
    EXPECT_EQ(viewport.forMetric(3), (MaskChartRange{1, 3, 0, 20}));
    wrapper.undo();
    EXPECT_EQ(viewport.forMetric(0), (MaskChartRange{0, 5, 0, 100})) << "one undo restores all four together";
    EXPECT_EQ(viewport.forMetric(3), (MaskChartRange{0, 5, 0, 30}));

    // One infinite bound rejects the whole set, including the finite pairs. The history stays at
    // the one step that undo left, the fit.
    wrapper.applyBorders({1, 3, {0, INFINITY}, {10, 200}, {0, 20}});
    EXPECT_EQ(viewport.history().size(), 1u) << "an invalid range changes nothing";
  }
  controls.dispose();
  viewport.dispose();
  toolbar->close();
}

TEST(ArchiveChartViewSelector, TogglesFollowTheSelection) {
  ArchiveChartViewSelection selection;
  QWidget page;
  ArchiveChartViewSelector selector(&selection, &page);
  EXPECT_EQ(selector.buttons()->button(0)->text(), "Total");
  EXPECT_EQ(selector.buttons()->button(1)->text(), "Mask");
  EXPECT_TRUE(selector.buttons()->button(0)->isChecked());
  // A real click goes through the button to the selection, and the checked states must then swap
  // so that exactly one is on.
  selector.buttons()->button(1)->click();
  EXPECT_EQ(selection.value(), 1);
  EXPECT_TRUE(selector.buttons()->button(1)->isChecked());
  EXPECT_FALSE(selector.buttons()->button(0)->isChecked());
  selection.dispose();
}

}  // namespace
}  // namespace quantorium
