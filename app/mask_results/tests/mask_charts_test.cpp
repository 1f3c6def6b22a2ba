// The mask chart widgets as a user drives them: the mean-pressure selector, the toolbar, the
// parameter chart (zoom, pan, playback following, frame picking, sampling) and the results chart.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <cmath>

#include "foundation/persisted_state_store.h"
#include "mask_fixtures.h"
#include "mask_results/mask_calculation_settings_cubit.h"
#include "mask_results/mask_chart_toolbar.h"
#include "mask_results/mask_parameter_chart.h"
#include "mask_results/mask_results_chart.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::configurationOn;
using testing::partOn;
using testing::squareGridGeometry;

// frames × 10 ms; force = frame, the other metrics constant.
MaskResultSeries series(const std::string& id, std::int64_t frames, std::vector<std::string> devices = {"D1"},
                        bool total = false) {
  // Every device contributes one part with cell 0 of a two-cell grid. A total is built for the
  // first device alone and does not use these parts.
  std::vector<TesmarAreaForDevice> parts;
  for (const auto& d : devices) parts.push_back(partOn(configurationOn(d, squareGridGeometry(1, 2)), {0}));
  MaskResultSeries out(total ? MaskResultChannel::forDevice(devices[0], configurationOn(devices[0], squareGridGeometry(1, 2)))
                             : MaskResultChannel(TesmarArea(parts, id, id)));
  for (std::int64_t f = 0; f < frames; ++f) {
    const double v = static_cast<double>(f);
    // Frame 7 becomes {7, 0.07 s, {7, 10, 20, 30, 40}}. The distinct constants let a test tell
    // from a displayed number which metric was read, and force tells the frame.
    out.samples.add({f, v * 0.01, {v, 10, 20, 30, 40}});
    out.statistics.add({f, v * 0.01, {v, 10, 20, 30, 40}});
  }
  // Called once all samples are in, so that the levels cover the full series.
  out.prepareChartLevels();
  return out;
}

// Each instance has its own in-memory store, so a mode chosen in one test does not carry over into
// the next. The store comes before the cubit because the cubit is constructed from it, and the
// cubit is closed before either goes away.
struct Settings {
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  MaskCalculationSettingsCubit cubit{store};
  ~Settings() { cubit.close(); }
};

TEST(MaskMeanPressureSelector, BothFormsWriteTheModeAndFollowIt) {
  Settings settings;
  QWidget page;
  provideMaskCalculationSettings(&page, &settings.cubit);
  // Both selectors are stack objects with the page as parent. They are declared after it and so
  // destroyed before it; otherwise the page would try to delete them as its children.
  MaskMeanPressureSelector toggles(true, &page);
  MaskMeanPressureSelector menu(false, &page);
  // Button 0 stands for all cells and button 1 for loaded cells, which is the mode with an empty
  // store.
  EXPECT_TRUE(toggles.toggles()->button(1)->isChecked());
  EXPECT_EQ(toggles.toggles()->button(1)->toolTip(), "Mean pressure: loaded cells (above cutoff)");
  EXPECT_EQ(menu.menuButton()->toolTip(), "Mean pressure: loaded cells (above cutoff)");

  toggles.toggles()->button(0)->click();
  EXPECT_EQ(settings.cubit.state(), MeanPressureMode::allCells);
  EXPECT_EQ(menu.menuButton()->toolTip(), "Mean pressure: all cells") << "the other selector follows";
  EXPECT_TRUE(menu.menuButton()->menu()->actions()[0]->isChecked());
  EXPECT_TRUE(toggles.toggles()->button(0)->isChecked());
  EXPECT_FALSE(toggles.toggles()->button(1)->isChecked());

  // The opposite direction: the menu writes the mode and the buttons follow, so neither form is
  // the master of the other.
  menu.menuButton()->menu()->actions()[1]->trigger();
  EXPECT_EQ(settings.cubit.state(), MeanPressureMode::loadedCells);
  EXPECT_TRUE(toggles.toggles()->button(1)->isChecked());
  toggles.resize(toggles.sizeHint());
  testing::saveScreenshot(&toggles, "mask_mean_pressure_selector");
}

TEST(MaskMeanPressureSelector, WithoutSettingsShowsLoadedCellsAndChangesNothing) {
  QWidget page;
  MaskMeanPressureSelector toggles(true, &page);
  // The click would normally leave button 0 checked. With no settings to write to, the selector
  // has to put the check marks back to the mode that still holds.
  toggles.toggles()->button(0)->click();
  EXPECT_EQ(toggles.mode(), MeanPressureMode::loadedCells);
  EXPECT_TRUE(toggles.toggles()->button(1)->isChecked());
  EXPECT_FALSE(toggles.toggles()->button(0)->isChecked());
}

TEST(MaskChartToolbar, ChipsHideAndStatisticsKeepTheirMetric) {
  QWidget page;
  MaskChartControls controls;
  MaskChartToolbar full(&controls, false, &page);
  MaskChartToolbar header(&controls, true, &page);
  // The second constructor argument decides on the chips: the compact header form leaves them out,
  // and its accessors return null.
  EXPECT_NE(full.peakChip(), nullptr);
  EXPECT_EQ(header.peakChip(), nullptr);
  EXPECT_EQ(header.meanChip(), nullptr);

  header.linesBars()->button(1)->click();
  EXPECT_TRUE(controls.options().showBars);
  EXPECT_TRUE(full.linesBars()->button(1)->isChecked()) << "every toolbar over the controls follows";
  full.meanChip()->click();
  EXPECT_TRUE(controls.options().showMeanPressure);

  // The page is never shown, so isVisible() would be false throughout. isHidden() tells whether
  // the widget itself was hidden.
  EXPECT_TRUE(header.statisticsMetric()->isHidden());
  header.statistics()->click();
  EXPECT_TRUE(controls.options().showStatistics);
  EXPECT_FALSE(header.statisticsMetric()->isHidden());
  EXPECT_EQ(header.statisticsMetric()->count(), 4);
  EXPECT_EQ(header.statisticsMetric()->itemText(3), "Area (cm²)");
  header.statisticsMetric()->setCurrentIndex(3);
  // A combo box emits activated only for a choice made by the user, not for setCurrentIndex(), so
  // the test sends it itself. Q_EMIT is used because an emit macro would clash with the cubit's
  // method emit().
  Q_EMIT header.statisticsMetric()->activated(3);
  header.statistics()->click();
  EXPECT_FALSE(controls.options().showStatistics);
  EXPECT_TRUE(header.statisticsMetric()->isHidden());
  EXPECT_EQ(controls.options().statisticsMetric, 3) << "kept for the next time";
  header.statistics()->click();
  full.resize(900, 48);
  header.resize(700, 48);
  testing::saveScreenshot(&full, "mask_chart_toolbar");
  testing::saveScreenshot(&header, "mask_chart_toolbar_header");
  controls.dispose();
}

// An archive host: viewport, chart settings (10 ms frames) and a chart of force over it.
struct ArchiveChart {
  MaskChartViewportController viewport;
  MaskArchiveChartSettingsHolder settings;
  QWidget host;
  MaskResultSeries data;
  std::vector<std::int64_t> picked;
  MaskParameterChart* chart = nullptr;

  // A negative settingsFrames means "as many as the series has"; an explicit 0 is kept and makes
  // settings that know no frames.
  explicit ArchiveChart(std::int64_t frames = 1000, std::int64_t settingsFrames = -1) : data(series("a", frames)) {
    // Viewport and settings are provided before the chart is created, so that it finds them from
    // the start.
    MaskChartViewportScope::provide(&host, &viewport);
    MaskArchiveChartSettingsScope::provide(&host, &settings);
    // The last frame's time ends the base window: 1000 frames of 10 ms run from 0 to 9.99 s, not
    // 10 s.
    viewport.baseRanges[0] = {0, (frames - 1) * 0.01, 0, 1000};
    settings.set({TesmarChartToolbarState(), 10ms, settingsFrames < 0 ? frames : settingsFrames});
    MaskParameterChart::Config config;
    // The chart gets a pointer to the series, so data must outlive it.
    config.series = {&data};
    config.onFrameSelected = [this](std::int64_t f) { picked.push_back(f); };
    chart = new MaskParameterChart(config, &host);
    host.resize(800, 300);
    chart->resize(800, 300);
  }
  // The chart is deleted by hand because the host, which would do so as its parent, is destroyed
  // only after data. It also has to go before the viewport and settings it uses are disposed of.
  ~ArchiveChart() {
    delete chart;
    viewport.dispose();
    settings.dispose();
  }
  // Frame length and count are carried over from the present settings. Y zoom is not: a call
  // without the second argument switches it off.
  void setMode(ChartWorkMode mode, bool yZoom = false) {
    auto next = settings.settings();
    next.toolbarState = next.toolbarState.withWorkMode(mode).withYZoom(yZoom);
    settings.set(next);
  }
  MaskChartRange window() const { return *viewport.forMetric(0); }
  // Maps a point of the data to a pixel of the plot, with values growing upwards from the bottom
  // edge. It uses the window at the time of the call, so the same seconds land elsewhere after a
  // zoom or pan. In the full window, 0.5 s lies 5 % of the width from the left. Cutting to whole
  // pixels is why the tests allow a small tolerance.
  QPoint at(double seconds, double value) const {
    const auto plot = chart->plotRect();
    const auto w = window();
    return QPoint(static_cast<int>(plot.left() + (seconds - w.timeMinimum) / (w.timeMaximum - w.timeMinimum) * plot.width()),
                  static_cast<int>(plot.bottom() - (value - w.valueMinimum) / (w.valueMaximum - w.valueMinimum) * plot.height()));
  }
};

TEST(MaskParameterChart, WheelStepsZoomAroundThePointerWithinTheDataAndUndo) {
  ArchiveChart a;
  ASSERT_TRUE(a.chart->isInteractive());
  a.chart->scroll(1, {});
  EXPECT_EQ(a.window(), (MaskChartRange{0, 9.99, 0, 1000})) << "undo with no history";
  EXPECT_TRUE(a.viewport.history().empty());

  a.chart->scroll(-1, a.at(0.5, 100));
  const auto first = a.window();
  // One wheel step keeps 95 % of the span, here 9.4905 s. The pointer stays 5 % from the left,
  // 0.475 s into the new window, which therefore starts near 0.025 s.
  EXPECT_NEAR(first.timeMaximum - first.timeMinimum, 0.95 * 9.99, 1e-9);
  EXPECT_GE(first.timeMinimum, 0);
  EXPECT_NEAR(first.timeMinimum, 0.5 - 0.5 / 9.99 * 0.95 * 9.99, 0.05) << "the anchor keeps its place";
  EXPECT_EQ(first.valueMaximum, 1000) << "y zoom off: the value window stays";

  // At 5 % a step the limit of 0.1 % is reached after about 135 steps, so 300 go well past it.
  for (int i = 0; i < 300; ++i) a.chart->scroll(-1, a.at(first.timeMinimum, 0));
  const auto deepest = a.window();
  EXPECT_NEAR(deepest.timeMaximum - deepest.timeMinimum, 0.001 * 9.99, 1e-9) << "never below 0.1 % of the span";
  EXPECT_GE(deepest.timeMinimum, 0);
  // Steps made at the limit must not pile up in the history, or this one undo would still show the
  // narrowest window.
  a.chart->scroll(1, {});
  EXPECT_GT(a.window().timeMaximum - a.window().timeMinimum, 0.001 * 9.99) << "one step back";
}

TEST(MaskParameterChart, YZoomAtTheBottomKeepsTheLowerValues) {
  ArchiveChart a;
  a.setMode(ChartWorkMode::position, true);
  const auto plot = a.chart->plotRect();
  // The pointer at the bottom edge anchors value 0, so the whole 5 % comes off the top: 1000
  // becomes 950.
  a.chart->scroll(-1, QPointF(plot.center().x(), plot.bottom()));
  EXPECT_NEAR(a.window().valueMinimum, 0, 1e-6);
  EXPECT_NEAR(a.window().valueMaximum, 950, 1e-6);
}

TEST(MaskParameterChart, APanMovesTheWindowWithoutAnUndoStepAndZoomModeClicksStepIn) {
  ArchiveChart a;
  // This is the one undo step in the history; the pan that follows must not add to it.
  a.viewport.setRange(0, {2, 4, 0, 1000});
  ASSERT_EQ(a.viewport.history().size(), 1u);
  a.setMode(ChartWorkMode::pan);
  QTest::mousePress(a.chart, Qt::LeftButton, {}, a.at(3, 500));
  // Dragging half a second to the left pulls later data into view, so the window start goes from 2
  // to 2.5 s.
  QTest::mouseMove(a.chart, a.at(2.5, 500));
  QTest::mouseRelease(a.chart, Qt::LeftButton, {}, a.at(2.5, 500));
  EXPECT_NEAR(a.window().timeMinimum, 2.5, 0.02);
  EXPECT_EQ(a.viewport.history().size(), 1u) << "a pan adds no undo step";
  a.chart->scroll(1, {});
  EXPECT_EQ(a.window(), (MaskChartRange{0, 9.99, 0, 1000})) << "undo goes back over the zoom, not the pan";

  a.setMode(ChartWorkMode::zoomIn);
  // In this mode a left click zooms in by the same 5 % as a wheel step, and a right click takes it
  // back exactly.
  QTest::mouseClick(a.chart, Qt::LeftButton, {}, a.at(5, 500));
  EXPECT_NEAR(a.window().timeMaximum - a.window().timeMinimum, 0.95 * 9.99, 1e-6);
  QTest::mouseClick(a.chart, Qt::RightButton, {}, a.at(5, 500));
  EXPECT_EQ(a.window(), (MaskChartRange{0, 9.99, 0, 1000}));
  // A dragged rectangle zooms to its time span.
  QTest::mousePress(a.chart, Qt::LeftButton, {}, a.at(1, 900));
  // The drag runs from 1 to 3 s, and those two times become the edges of the window.
  QTest::mouseMove(a.chart, a.at(3, 100));
  QTest::mouseRelease(a.chart, Qt::LeftButton, {}, a.at(3, 100));
  EXPECT_NEAR(a.window().timeMinimum, 1, 0.02);
  EXPECT_NEAR(a.window().timeMaximum, 3, 0.02);
}

TEST(MaskParameterChart, PointerAndTrackballPickFramesAndNoFramesPickNothing) {
  {
    ArchiveChart a;
    a.host.show();
    QTest::mousePress(a.chart, Qt::LeftButton, {}, a.at(1.234, 10));
    ASSERT_EQ(a.picked.size(), 1u);
    // 1.234 s at 10 ms a frame is frame 123; two frames either way allow for the pixel rounding.
    EXPECT_NEAR(static_cast<double>(a.picked[0]), 123, 2);
    QTest::mouseRelease(a.chart, Qt::LeftButton, {}, a.at(1.234, 10));
    QTest::mouseDClick(a.chart, Qt::LeftButton, {}, a.at(1, 10));
    ASSERT_TRUE(a.chart->trackballActive());
    // The double click may pick frames of its own, so the move is measured against the count at
    // this point. No button is held during the move: the trackball alone picks.
    const auto before = a.picked.size();
    QTest::mouseMove(a.chart, a.at(2, 10));
    ASSERT_GT(a.picked.size(), before);
    EXPECT_NEAR(static_cast<double>(a.picked.back()), 200, 2);
  }
  {
    // The settings know no frames: neither pointer nor trackball selects anything.
    ArchiveChart a(1000, 0);
    a.host.show();
    // The series still has its 1000 samples here, so it is the frame count in the settings that
    // keeps anything from being picked.
    QTest::mousePress(a.chart, Qt::LeftButton, {}, a.at(1, 10));
    QTest::mouseDClick(a.chart, Qt::LeftButton, {}, a.at(1, 10));
    QTest::mouseMove(a.chart, a.at(2, 10));
    EXPECT_TRUE(a.picked.empty());
  }
}

TEST(MaskParameterChart, PlaybackPastTheWindowMovesItToTheCursor) {
  ArchiveChart a;
  a.host.show();
  a.viewport.setRange(0, {1, 3, 0, 1000});
  // Taken after setRange(), which records a step itself, so that the final comparison sees only
  // what following adds.
  const auto history = a.viewport.history().size();
  auto config = a.chart->config();
  config.frame = 500;  // 5 s, right of the window
  a.chart->setConfig(config);
  QTest::qWait(1);
  // The window is checked only after pending events have run, since the move need not happen
  // inside setConfig().
  QCoreApplication::processEvents();
  // The two-second width is kept. Moving forwards, the cursor lands on the left edge: frame 500
  // gives 5 to 7 s. Moving back to frame 300 puts 3 s on the right edge: 1 to 3 s.
  EXPECT_NEAR(a.window().timeMinimum, 5, 1e-9);
  EXPECT_NEAR(a.window().timeMaximum, 7, 1e-9);
  config.frame = 300;  // backwards past the left edge: the frame sits at the right edge
  a.chart->setConfig(config);
  QCoreApplication::processEvents();
  EXPECT_NEAR(a.window().timeMinimum, 1, 1e-9);
  EXPECT_NEAR(a.window().timeMaximum, 3, 1e-9);
  // Frame 50 on the right edge would mean -1.5 to 0.5 s, so the window stops at 0.
  config.frame = 50;
  a.chart->setConfig(config);
  QCoreApplication::processEvents();
  EXPECT_NEAR(a.window().timeMinimum, 0, 1e-9) << "clamped at the start";
  EXPECT_EQ(a.viewport.history().size(), history) << "following adds no undo step";
}

TEST(MaskParameterChart, LinesAreSampledOncePerWindowWithOneBucketPerPixel) {
  ArchiveChart a(180'000);  // 30 min at 100 Hz
  a.host.show();
  // Painting needs an exposed window, and the sampling under test happens while painting.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&a.host));
  a.chart->repaint();
  const int first = a.chart->samplings();
  // The paint on showing and the explicit repaint together sample once.
  EXPECT_EQ(first, 1);
  const auto& drawn = a.chart->lineSamples(0);
  // For a width of 700 pixels this allows 2804 samples, against 180,000 in the series.
  EXPECT_LE(drawn.size(), static_cast<std::size_t>(4 * a.chart->pixelWidth() + 4)) << "bounded by the width, not the series";
  a.chart->repaint();
  EXPECT_EQ(a.chart->samplings(), first) << "an unchanged window is not sampled again";
  a.viewport.setRange(0, {10, 20, 0, 1000});
  a.chart->repaint();
  EXPECT_EQ(a.chart->samplings(), first + 1);
}

TEST(MaskParameterChart, BarsAndTheFallbackTimeAxis) {
  QWidget host;
  MaskResultSeries full = series("a", 10);
  MaskResultSeries shorter = series("b", 3);
  MaskParameterChart::Config config;
  config.series = {&full, &shorter};
  config.bars = true;
  config.frame = 5;
  MaskParameterChart bars(config, &host);
  const auto values = bars.barValues();
  ASSERT_EQ(values.size(), 2u);
  // The longer series has force 5 at frame 5. The shorter one ends at frame 2, and its last value
  // is not carried forward: the bar is empty.
  EXPECT_EQ(values[0].value, 5.0);
  EXPECT_FALSE(values[1].value.has_value()) << "no sample at frame 5";
  // This host provides neither viewport nor settings, so there is no window to zoom or pan.
  EXPECT_FALSE(bars.isInteractive());

  MaskResultSeries atZero = series("z", 1);
  config.series = {&atZero};
  config.bars = false;
  MaskParameterChart lines(config, &host);
  // A single sample at time 0 gives no span, and an axis from 0 to 0 could not be scaled, so it
  // falls back to 0 to 1.
  EXPECT_EQ(lines.timeAxis().minimum, 0);
  EXPECT_EQ(lines.timeAxis().maximum, 1);
  EXPECT_FALSE(lines.showEntireButton()->isHidden());
}

struct ResultsHost {
  Settings settings;
  QWidget page;
  std::shared_ptr<std::vector<MaskResultSeries>> data = std::make_shared<std::vector<MaskResultSeries>>();
  ResultsHost() {
    provideMaskCalculationSettings(&page, &settings.cubit);
    // Four series for four cases: an area on one mat, one over two mats, one that the
    // configuration leaves switched off, and a device total whose samples are emptied below so
    // that it has no value at any frame.
    data->push_back(series("heel", 10, {"D1"}));
    data->push_back(series("both", 10, {"D1", "D2"}));
    data->push_back(series("off", 10, {"D1"}));
    data->push_back(series("", 10, {"D1"}, true));
    data->back().samples = {};
    data->back().statistics = {};
  }
  MaskResultsChart::Config config() {
    MaskResultsChart::Config c;
    // The configuration is uneven on purpose of the grouping: "off" is missing from the active
    // ids, D9 is ordered but has no series, and D2 has a series but neither a name nor a place in
    // the order.
    c.series = data;
    c.activeAreaIds = {"heel", "both"};
    c.deviceNames = {{"D1", "Left mat"}};
    c.deviceOrder = {"D9", "D1"};
    c.frame = 4;
    return c;
  }
};

// Returns the charts' object names in display order, so one comparison checks both which charts
// exist and how they are arranged.
std::vector<std::string> chartKeys(const MaskResultsChart& chart) {
  std::vector<std::string> keys;
  for (auto* c : chart.charts()) keys.push_back(c->objectName().toStdString());
  return keys;
}

TEST(MaskResultsChart, DefaultChartsLegendGroupsAndTheMeanMode) {
  ResultsHost h;
  MaskResultsChart chart(h.config(), &h.page);
  ASSERT_NE(chart.toolbar(), nullptr) << "no controls above: its own toolbar";
  EXPECT_EQ(chartKeys(chart), (std::vector<std::string>{"force", "peakPressure", "area"}));
  EXPECT_NE(chart.legend(), nullptr);
  ASSERT_EQ(chart.shownSeries().size(), 3u) << "heel, both and the device total; not the switched-off area";

  const auto groups = chart.legendGroups();
  ASSERT_EQ(groups.size(), 2u) << "D9 covers nothing; D2 comes after the listed devices";
  EXPECT_EQ(groups[0].deviceId, "D1");
  EXPECT_EQ(groups[0].name, "Left mat");
  // The area over two mats appears in both groups, so D1 has heel, both and the total.
  ASSERT_EQ(groups[0].columns.size(), 3u);
  EXPECT_EQ(groups[0].columns[2].name, "Total");
  EXPECT_FALSE(groups[0].columns[2].values.has_value()) << "no sample: the legend shows —";
  EXPECT_EQ(MaskChartLegend::cellText(std::nullopt, 0, {}), QString::fromUtf8("—"));
  EXPECT_EQ(groups[1].deviceId, "D2");
  EXPECT_EQ(groups[1].name, "D2");
  EXPECT_FALSE(groups[1].columns[0].values.has_value()) << "an area over two devices reads its per-device samples";
  EXPECT_EQ(groups[0].columns[0].values->at(0), 4);
  // The pointer is kept to show that a change of frame reuses the same widget.
  auto* legend = chart.legend();
  EXPECT_EQ(legend->valueText(0, 0, 0), "4.00");
  chart.setFrame(7);
  EXPECT_EQ(chart.legend(), legend) << "a new frame writes the cells, it builds no new legend";
  EXPECT_EQ(legend->valueText(0, 0, 0), "7.00");
  EXPECT_EQ(legend->valueText(0, 2, 0), QString::fromUtf8("—"));

  chart.controls().update([](MaskChartControls::Options& o) { o.showMeanPressure = true; });
  // The mode decides which metric the mean chart reads: 4 for all cells instead of 2. Its key
  // stays "meanPressure", so only the metric tells the two apart.
  h.settings.cubit.emit(MeanPressureMode::allCells);
  EXPECT_EQ(chart.shownMetrics(), (std::vector<int>{0, 1, 4, 3}));
  EXPECT_EQ(chartKeys(chart), (std::vector<std::string>{"force", "peakPressure", "meanPressure", "area"}));
  EXPECT_EQ(chart.charts()[2]->config().metric, 4);
}

TEST(MaskResultsChart, TheToolbarStateDecidesTheChartsAndTheLegend) {
  ResultsHost h;
  MaskArchiveChartSettingsHolder settings;
  MaskArchiveChartSettingsScope::provide(&h.page, &settings);
  settings.set({TesmarChartToolbarState().withShowForceChart(false).withShowAreaChart(true).withShowMeanPressureChart(true), 10ms, 10});
  MaskResultsChart chart(h.config(), &h.page);
  EXPECT_EQ(chart.toolbar()->peakChip(), nullptr) << "the chips hide when the toolbar state decides";
  // Without effect here: the peak chart stays in the list below because the toolbar state, not the
  // controls, decides which charts are shown.
  chart.controls().update([](MaskChartControls::Options& o) { o.showPeakPressure = false; });
  EXPECT_EQ(chartKeys(chart), (std::vector<std::string>{"peakPressure", "meanPressure", "area"}));
  settings.set({TesmarChartToolbarState().withShowLegend(false), 10ms, 10});
  EXPECT_EQ(chart.legend(), nullptr);
  // The handle divides charts from legend, so it goes together with the legend.
  EXPECT_EQ(chart.resizeHandle(), nullptr);
  settings.dispose();
}

TEST(MaskResultsChart, TheHandleResizesTheLegendWithinItsBounds) {
  ResultsHost h;
  MaskResultsChart chart(h.config(), &h.page);
  chart.resize(800, 600);
  h.page.resize(800, 600);
  chart.show();
  QCoreApplication::processEvents();
  auto* handle = chart.resizeHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->objectName(), "mask-legend-resize-handle");
  EXPECT_EQ(handle->toolTip(), "Drag to resize charts vs legend");
  // Dragging up enlarges the legend. Both drags go far beyond the chart's height, so they end at
  // the limits 0.65 and 0.15.
  chart.dragHandle(-5000);
  EXPECT_DOUBLE_EQ(chart.controls().options().legendFraction, 0.65);
  EXPECT_EQ(chart.resizeHandle(), handle) << "a drag moves the split, it rebuilds nothing";
  chart.dragHandle(5000);
  EXPECT_DOUBLE_EQ(chart.controls().options().legendFraction, 0.15);
  QTest::mouseDClick(handle, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(chart.controls().options().legendFraction, 0.3);
  // The fraction applies to the height left below the toolbar, less 12 pixels, not to the whole
  // chart.
  EXPECT_NEAR(chart.legendViewport()->height(), (chart.height() - chart.toolbar()->height() - 12) * 0.3, 3);
}

TEST(MaskResultsChart, StatisticsTableColumnsAndCells) {
  ResultsHost h;
  MaskResultsChart chart(h.config(), &h.page);
  // The table is asked for anew on each use, so the checks hold even if a change of options
  // replaces it.
  const auto table = [&] { return chart.statisticsTable(); };
  const auto headers = [&] {
    QStringList out;
    for (int c = 0; c < table()->columnCount(); ++c) out << table()->horizontalHeaderItem(c)->text();
    return out;
  };
  chart.controls().update([](MaskChartControls::Options& o) { o.showStatistics = true; });
  ASSERT_NE(table(), nullptr);
  EXPECT_EQ(headers(), (QStringList{"Name", "Current", "Min", "Max", "Mean", "SD", "Impulse (N·s)"}));
  EXPECT_EQ(table()->item(0, 0)->text(), "heel");
  EXPECT_EQ(table()->item(0, 1)->text(), "4.00");
  // Force runs from 0 to 9 over the ten frames, so the maximum differs from the current value at
  // frame 4.
  EXPECT_EQ(table()->item(0, 3)->text(), "9.00");
  EXPECT_EQ(table()->item(2, 1)->text(), QString::fromUtf8("—")) << "the empty total has no current value";
  EXPECT_EQ(table()->item(2, 4)->text(), QString::fromUtf8("—"));
  chart.controls().update([](MaskChartControls::Options& o) { o.statisticsMetric = 3; });
  // The area metric has no integral column, which leaves six of the seven headers.
  EXPECT_EQ(headers().size(), 6);
  chart.controls().update([](MaskChartControls::Options& o) { o.statisticsMetric = 2; });
  h.settings.cubit.emit(MeanPressureMode::allCells);
  EXPECT_EQ(headers().last(), "Integral (kPa·s)");
  // The distinct constants decide it: metric 2 would give 20.00, metric 4 gives 40.00.
  EXPECT_EQ(table()->item(0, 1)->text(), "40.00") << "S = 2 reads metric 4 in all-cells mode";
}

}  // namespace
}  // namespace quantorium
