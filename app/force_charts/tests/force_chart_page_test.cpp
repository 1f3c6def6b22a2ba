/*
 * Drives the force chart page, its preview, the toolbar drawer and some helpers as a user would,
 * with real widgets and generated files. Two kinds of time are at work: loading runs in real time
 * and is awaited by pumping events, while the page fixture's gesture delays run on a virtual clock
 * that moves when a test advances it. Gestures change the visible range at once; the viewport
 * controller follows after a commit, so tests check the range first, then advance the clock,
 * settle and check the viewport. Previews are destroyed before the logging archive is disposed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <fstream>

#include "core/app_config.h"
#include "core/logging_archive.h"
#include "force_chart_load_files.h"
#include "force_charts/ombrilex_chart_file_reader.h"
#include "force_charts/one_source_chart_page.h"
#include "foundation/detached_task.h"
#include "temp_dir.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// A 3-minute file of two insoles with two notes, opened through the real force file front end.
class ForceChartPageTest : public ::testing::Test {
 protected:
  // The order matters: the file must exist before the page opens it, and the page needs the
  // toolbar. Configuration and the first series are awaited before a window is requested, so the
  // request meets a controller that knows its data. The 18,000 frames cover 180 s.
  void SetUp() override {
    file = dir.path() / "2024-05-06_07-08-09-000.load";
    writeChartTestLoad(file, 2, 18'000, {{12'500, "second jump landing, a long note of more than thirty"}, {90'000, "rest"}},
                       "chart test", withImu());
    toolbar = std::make_unique<ChartToolbarCubit>(std::make_shared<InMemoryPersistedStateStore>());
    // The page gets the virtual clock, so gesture delays such as 140 ms or 500 ms can be tested to
    // the millisecond without real waiting.
    page = std::make_unique<ZelvoOneSourceChart>(
        file, ChartInput{false, 60s},
        OneSourceDependencies{ombrilexChartFileReaders(), std::make_shared<MeminfoMemoryProbe>(),
                              FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", dir.path().string(), false}),
                                                    dir.path())},
        *toolbar, visibleSeries, clock);
    page->resize(1200, 700);
    page->show();
    ASSERT_TRUE(pumpUntil([&] { return page->cubit()->viewportController().state().isConfigured; }, 30s));
    ASSERT_TRUE(pumpUntil([&] { return !page->cubit()->seriesData().empty(); }, 30s));
    // The first window, loaded through the viewport.
    runDetached(page->cubit()->viewportController().setWindow(DisplayUnitFormat::newton, 60s,
                                                              LoadViewportChangeSource::initialization, 0s, 8000));
    settle();
  }
  // Asked in SetUp and not in a constructor, so an override in a derived fixture takes effect.
  virtual bool withImu() const { return false; }
  // The page goes first because it was built on the toolbar. Pumping then lets detached work come
  // to its end before the logging archive is disposed.
  void TearDown() override {
    page.reset();
    toolbar->close();
    pumpFor(100ms);
    (void)loggingArchive().dispose();
  }

  // Waits for loading to end and then handles the remaining events, so the widgets show the new
  // state. It does not move the virtual clock: a pending gesture commit has to be released with
  // clock.advance first. A timeout records a fatal failure but returns from this helper alone.
  void settle() {
    ASSERT_TRUE(pumpUntil([&] { return !page->cubit()->viewportController().state().isLoading; }, 30s));
    drainEvents();
  }
  // The child found at the middle of the plot, which is the widget that gets the mouse there. Plot
  // coordinates are passed to the chart and to this layer unchanged, so the helpers count on all
  // of them sharing one origin.
  QWidget* layer() const { return page->chart()->childAt(page->chart()->plot()->plotRect().center().toPoint()); }
  // Turns a fraction of the plot's width into a point at half its height. The result is cut to
  // whole pixels, which is why times derived from it are compared with a tolerance.
  QPoint at(double fraction) const {
    const auto plot = page->chart()->plot()->plotRect();
    return QPoint(static_cast<int>(plot.left() + fraction * plot.width()), static_cast<int>(plot.center().y()));
  }
  // One wheel notch is 120; positive values zoom in and negative ones zoom out. The event is
  // delivered before this returns.
  void wheel(QPoint position, int delta) {
    QWheelEvent event(position, layer()->mapToGlobal(position), {}, {0, delta}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(layer(), &event);
  }
  const LoadViewportState& viewport() const { return page->cubit()->viewportController().state(); }
  // Points into the plot's own list, so look the line up again after anything that rebuilds the
  // series. It gives null when no drawn line has that name.
  const ChartSeries* line(const std::string& name) const {
    for (const auto& series : page->chart()->plot()->series()) {
      if (series.name == name) return &series;
    }
    return nullptr;
  }
  // Height in the plot from 0 at the bottom to 1 at the top; it is measured from the bottom
  // because pixel rows grow downwards.
  static double fraction(const QRectF& plot, QPoint p) { return (plot.bottom() - p.y()) / plot.height(); }

  TempDir dir;
  std::filesystem::path file;
  // Declared before the page, so it is still alive while the page is destroyed.
  VirtualClock clock;
  std::unique_ptr<ChartToolbarCubit> toolbar;
  std::shared_ptr<PersistentVisibleSeriesCubit> visibleSeries =
      std::make_shared<PersistentVisibleSeriesCubit>(std::make_shared<InMemoryPersistedStateStore>());
  std::unique_ptr<ZelvoOneSourceChart> page;
};

TEST_F(ForceChartPageTest, OpensTheFileAndShowsItsFirstWindow) {
  const auto& loaded = std::get<OneSourceLoaded>(page->cubit()->state());
  EXPECT_EQ(loaded.measurementLength, 180s);
  EXPECT_EQ(loaded.sensorsCount, 2);
  EXPECT_EQ(viewport().windowEnd, 60s);
  // The chart's x axis counts milliseconds, while the viewport holds microsecond durations;
  // comparisons between the two therefore divide by 1000.
  EXPECT_EQ(page->xRange().end(), 60'000);
  EXPECT_EQ(page->cubit()->series().front()->name(), "Insole1_L_total");
  EXPECT_TRUE(toolbar->sliderAvailable());
  EXPECT_EQ(toolbar->state().maxYForce, 1200);
  // The file had no summary: its notes were gathered and stored beside it and renamed.
  EXPECT_EQ(loaded.report.notes.size(), 2u);
  EXPECT_FALSE(page->chart()->plot()->series().empty());
  toolbar->toggle(ChartToolbarType::notes);
  drainEvents();
  EXPECT_EQ(page->notes()->count(), 2);
  ASSERT_FALSE(page->chart()->plotBands().empty());
  // The band text is cut after 30 characters, which here falls inside the word "long" plus "no" of
  // "note".
  EXPECT_EQ(page->chart()->plotBands()[0].text, "second jump landing, a long no");
  // Without IMU series the plot keeps its one load axis and its whole width.
  EXPECT_FALSE(page->chart()->plot()->config().rightAxis);
  EXPECT_TRUE(page->chart()->plot()->rightAxisLabels().empty());
  saveScreenshot(page.get(), "force_chart_page");
}

TEST_F(ForceChartPageTest, WheelZoomCommitsOnce160msAfterTheLastNotch) {
  const double before = page->xRange().end() - page->xRange().start();
  wheel(at(0.5), 120);
  wheel(at(0.5), 120);
  drainEvents();
  // Each notch multiplies the span by 0.85, so 60,000 ms becomes 43,350 ms after two. The visible
  // range has changed although nothing is committed yet.
  EXPECT_NEAR(page->xRange().end() - page->xRange().start(), before * 0.85 * 0.85, 1);
  // One millisecond short of the delay, so the commit must still be missing; the next millisecond
  // completes the 160.
  clock.advance(159ms);
  EXPECT_FALSE(page->chart()->lastCommit());
  clock.advance(1ms);
  ASSERT_TRUE(page->chart()->lastCommit());
  settle();
  // 0.7225 is 0.85 squared. The viewport has now taken over the span that the chart showed before
  // the commit.
  EXPECT_NEAR(static_cast<double>(viewport().windowDuration().count()) / 1000.0, before * 0.7225, 2);
  // Four notches at most at once: +600 zooms out like +480.
  const double span = page->xRange().end() - page->xRange().start();
  wheel(at(0.5), -600);
  drainEvents();
  const double wider = page->xRange().end() - page->xRange().start();
  // A delta of -600 is five notches and counts as four: 43,350 / 0.85^4 is about 83,045 ms, still
  // below the 180,000 ms of the whole file that caps the span.
  EXPECT_NEAR(wider, std::min(180'000.0, span / std::pow(0.85, 4)), 1);
  // Over the axes and while the button is down the wheel does nothing.
  const QRectF plot = page->chart()->plot()->plotRect();
  wheel(QPoint(static_cast<int>(plot.left()) - 20, static_cast<int>(plot.center().y())), 120);
  wheel(QPoint(static_cast<int>(plot.center().x()), static_cast<int>(plot.bottom()) + 10), 120);
  QTest::mousePress(layer(), Qt::LeftButton, {}, at(0.5));
  wheel(at(0.5), 120);
  QTest::mouseRelease(layer(), Qt::LeftButton, {}, at(0.5));
  drainEvents();
  // Compared with a tiny tolerance, since none of the three wheel events may move the range at
  // all.
  EXPECT_NEAR(page->xRange().end() - page->xRange().start(), wider, 1e-6);
}

TEST_F(ForceChartPageTest, ATrackpadPinchZoomsAroundTheFingersAndCommitsAfter140ms) {
  const double before = page->xRange().end() - page->xRange().start();
  const double under = page->xRange().start() + 0.25 * before;
  // The gesture value is the relative change of scale, so 1.0 means a factor of 1 + 1 = 2 and the
  // 60,000 ms span shrinks to 30,000 ms.
  QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at(0.25), at(0.25),
                            layer()->mapToGlobal(at(0.25)), 1.0, QPointF());  // fingers spread to twice their distance
  QApplication::sendEvent(layer(), &pinch);
  drainEvents();
  const double span = page->xRange().end() - page->xRange().start();
  EXPECT_NEAR(span, before / 2, 1);
  // Works out the time under the same pixel again. With the fingers at a quarter, 15,000 ms stays
  // in place, so the range becomes about 7,500 to 37,500 ms.
  EXPECT_NEAR(page->xRange().start() + (at(0.25).x() - page->chart()->plot()->plotRect().left()) /
                                           page->chart()->plot()->plotRect().width() * span,
              under, 50);
  // A pinch waits 140 ms, less than the 160 ms of the mouse wheel.
  clock.advance(139ms);
  EXPECT_FALSE(page->chart()->lastCommit());
  clock.advance(1ms);
  ASSERT_TRUE(page->chart()->lastCommit());
}

TEST_F(ForceChartPageTest, DragPansAndCommitsAfter140ms) {
  toolbar->toggle(ChartToolbarType::trackball);  // off: a drag pans
  // The window's end comes before its start in this call: 90 s and 30 s ask for 30 s to 90 s.
  // Starting away from zero leaves room to pan towards earlier times.
  runDetached(page->cubit()->viewportController().setWindow(DisplayUnitFormat::newton, 90s,
                                                            LoadViewportChangeSource::external, 30s, 8000));
  settle();
  drainEvents();
  ASSERT_NEAR(page->xRange().start(), 30'000, 1);
  QTest::mousePress(layer(), Qt::LeftButton, {}, at(0.5));
  QTest::mouseMove(layer(), at(0.6));
  QTest::mouseMove(layer(), at(0.75));
  QTest::mouseRelease(layer(), Qt::LeftButton, {}, at(0.75));
  // The gesture is over on release, although its commit is still waiting for the clock.
  EXPECT_EQ(page->chart()->mode(), FenwaraChartWidget::Mode::idle);
  // Dragging right by a quarter of the width brings earlier times into view: 30,000 - 0.25 *
  // 60,000 = 15,000 ms.
  EXPECT_NEAR(page->xRange().start(), 30'000 - 0.25 * 60'000, 300);
  clock.advance(139ms);
  EXPECT_FALSE(page->chart()->lastCommit());
  clock.advance(1ms);
  settle();
  EXPECT_NEAR(static_cast<double>(viewport().windowStart.count()) / 1000.0, 15'000, 300);
  // The source tells this change apart from one by the slider, a note or fit-all.
  EXPECT_EQ(viewport().lastSource, LoadViewportChangeSource::chartPanZoom);
}

TEST_F(ForceChartPageTest, ALongPressDrawsARectangleThatZoomsAtOnce) {
  QTest::mousePress(layer(), Qt::LeftButton, {}, at(0.25));
  // The pointer rests until the long press is recognised at 500 ms; before that the press is still
  // undecided.
  clock.advance(499ms);
  EXPECT_EQ(page->chart()->mode(), FenwaraChartWidget::Mode::pending);
  clock.advance(1ms);
  EXPECT_EQ(page->chart()->mode(), FenwaraChartWidget::Mode::select);
  QTest::mouseMove(layer(), at(0.5));
  ASSERT_TRUE(page->chart()->selection());
  saveScreenshot(page.get(), "force_chart_rectangle");
  QTest::mouseRelease(layer(), Qt::LeftButton, {}, at(0.5));
  // No clock advance comes before this check: unlike a pan or a wheel zoom, the rectangle commits
  // on release.
  ASSERT_TRUE(page->chart()->lastCommit());
  settle();
  // The corners at a quarter and a half of 60 s give 15,000 and 30,000 ms.
  EXPECT_NEAR(static_cast<double>(viewport().windowStart.count()) / 1000.0, 15'000, 200);
  EXPECT_NEAR(static_cast<double>(viewport().windowEnd.count()) / 1000.0, 30'000, 200);
}

TEST_F(ForceChartPageTest, TheTrackballPopupIsPinnedAndSurvivesARebuild) {
  QTest::mousePress(layer(), Qt::LeftButton, {}, at(0.2));
  QTest::mouseMove(layer(), at(0.3));
  QTest::mouseMove(layer(), at(0.4));
  QTest::mouseRelease(layer(), Qt::LeftButton, {}, at(0.4));
  ASSERT_TRUE(page->chart()->trackballX());
  // 0.4 of the 60,000 ms window is 24,000 ms; the viewport's cursor takes the same time.
  EXPECT_NEAR(*page->chart()->trackballX(), 24'000, 100);
  EXPECT_NEAR(static_cast<double>(viewport().cursorTime.count()) / 1000.0, 24'000, 100);
  // Pinned 10 px right of the line, centred in the plot's height; values with 3 decimals and the unit.
  const QRect popup = page->chart()->popupRect();
  const QRectF plot = page->chart()->plot()->plotRect();
  EXPECT_EQ(popup.width(), 210);
  EXPECT_NEAR(popup.left(), at(0.4).x() + 10, 2);
  EXPECT_NEAR(popup.center().y(), plot.center().y(), 2);
  const auto lines = page->chart()->popupLines();
  ASSERT_GE(lines.size(), 3u);
  // The series start at index 1 of the popup's lines; the first line is not one of them.
  EXPECT_THAT(lines[1], ::testing::MatchesRegex("Insole1_L_total: [0-9]+\\.[0-9]{3} N"));
  saveScreenshot(page.get(), "force_chart_trackball");

  toolbar->toggle(ChartToolbarType::showAsPressure);  // a rebuild in kPa
  settle();
  // The rebuild may replace the series and their unit, but the trackball must keep its time.
  ASSERT_TRUE(page->chart()->trackballX());
  EXPECT_NEAR(*page->chart()->trackballX(), 24'000, 100);
  EXPECT_NE(page->chart()->popupLines()[1].find(" kPa"), std::string::npos);

  // Near the right edge the popup slides left and stays inside the plot.
  QTest::mousePress(layer(), Qt::LeftButton, {}, at(0.9));
  QTest::mouseMove(layer(), at(0.95));
  QTest::mouseMove(layer(), at(0.99));
  QTest::mouseRelease(layer(), Qt::LeftButton, {}, at(0.99));
  // QRect::right() is the last pixel inside the rectangle, left + width - 1, so one is added to
  // compare it with the plot's edge. At 0.99 a popup 210 px wide cannot fit to the right of the
  // line.
  EXPECT_NEAR(page->chart()->popupRect().right() + 1, plot.right(), 2);
}

TEST_F(ForceChartPageTest, ALegendTapHidesItsSeriesEverywhereAndIsKeptForTheFile) {
  EXPECT_FALSE(page->chart()->legend()->isVisible());
  toolbar->toggle(ChartToolbarType::legend);
  drainEvents();
  ASSERT_TRUE(page->chart()->legend()->isVisible());
  // The plot gives the legend its rows below it.
  EXPECT_LE(page->chart()->plot()->geometry().bottom(), page->chart()->legend()->geometry().top());
  // Reads the names of the lines actually drawn on every call, so the same helper serves before
  // and after a change.
  const auto lineNames = [&] {
    std::vector<std::string> names;
    for (const auto& line : page->chart()->plot()->series()) names.push_back(line.name);
    return names;
  };
  ASSERT_EQ(lineNames().front(), "Insole1_L_total");
  const std::size_t before = lineNames().size();
  // The item's rectangle is used in the legend's own coordinates. The line has to be gone straight
  // after the click, without waiting or draining events.
  QTest::mouseClick(page->chart()->legend(), Qt::LeftButton, {}, page->chart()->legendItemRect(0).center());
  EXPECT_EQ(lineNames().size(), before - 1);
  EXPECT_NE(lineNames().front(), "Insole1_L_total");
  // The choice is stored under the file's path, as an explicit false for the hidden series.
  EXPECT_EQ(visibleSeries->visibleSeriesFor(file.string()), (VisibleSeriesMap{{"Insole1_L_total", false}}));
  // Hidden over a new window too, and out of the trackball popup.
  runDetached(page->cubit()->viewportController().setWindow(DisplayUnitFormat::newton, 90s,
                                                            LoadViewportChangeSource::external, 30s, 8000));
  settle();
  EXPECT_EQ(lineNames().size(), before - 1);
  QTest::mousePress(layer(), Qt::LeftButton, {}, at(0.2));
  QTest::mouseMove(layer(), at(0.3));
  QTest::mouseRelease(layer(), Qt::LeftButton, {}, at(0.3));
  for (const auto& line : page->chart()->popupLines()) EXPECT_EQ(line.find("Insole1_L_total"), std::string::npos);
  saveScreenshot(page.get(), "force_chart_legend");
  QTest::mouseClick(page->chart()->legend(), Qt::LeftButton, {}, page->chart()->legendItemRect(0).center());
  EXPECT_EQ(lineNames().size(), before);
  // Showing the series again leaves its entry in the map with true; the entry is not removed.
  EXPECT_EQ(visibleSeries->visibleSeriesFor(file.string()), (VisibleSeriesMap{{"Insole1_L_total", true}}));
}

TEST_F(ForceChartPageTest, TheLoadAxisEndsAtTheToolbarMaximum) {
  const auto* plot = page->chart()->plot();
  EXPECT_EQ(plot->visibleYRange(), (std::pair{0.0, 1200.0}));
  // A maximum between the plot's round steps is still the axis' end, with Y zoom and without.
  for (const bool zoomY : {false, true}) {
    SCOPED_TRACE(zoomY);
    if (zoomY) toolbar->toggle(ChartToolbarType::zoomY);
    toolbar->changeMaxYForce(1250);
    drainEvents();
    EXPECT_EQ(plot->visibleYRange(), (std::pair{0.0, 1250.0}));
    // Scrolling without Y zoom leaves the load axis whole.
    wheel(at(0.5), 120);
    drainEvents();
    // With Y zoom one notch leaves 1250 * 0.85 = 1062.5 of the axis; without it the same notch
    // changes the time span and the height stays 1250.
    EXPECT_EQ(plot->visibleYRange().second - plot->visibleYRange().first, zoomY ? 1250 * 0.85 : 1250);
    toolbar->changeMaxYForce(1200);
    drainEvents();
    // A new maximum also undoes the zoom of the second round: the whole axis from zero is back.
    EXPECT_EQ(plot->visibleYRange(), (std::pair{0.0, 1200.0}));
  }
}

TEST_F(ForceChartPageTest, WithYZoomTheWheelAndTheRectangleZoomTheLoadAxisUntilAReset) {
  toolbar->toggle(ChartToolbarType::zoomY);
  drainEvents();
  // A reference to the chart's live range, so the later checks see its current values without
  // fetching it again.
  const auto& y = page->chart()->yRange();
  ASSERT_EQ(y.start(), 0);
  ASSERT_EQ(y.end(), 1200);
  const QRectF plot = page->chart()->plot()->plotRect();
  const auto atY = [&](double x, double fromBottom) {
    return QPoint(at(x).x(), static_cast<int>(plot.bottom() - fromBottom * plot.height()));
  };
  // The load under the pointer stays where it is.
  const double under = fraction(plot, atY(0.5, 0.25)) * 1200;
  wheel(atY(0.5, 0.25), 120);
  drainEvents();
  // 1200 * 0.85 = 1020. With the pointer exactly at 300, the axis would run from 300 - 0.25 * 1020
  // = 45 to 1065.
  EXPECT_NEAR(y.end() - y.start(), 1020, 1e-6);
  settle();
  EXPECT_NEAR(page->chart()->plot()->visibleYRange().second - page->chart()->plot()->visibleYRange().first, 1020, 1e-6);
  EXPECT_NEAR(y.start() + fraction(plot, atY(0.5, 0.25)) * (y.end() - y.start()), under, 1e-6);
  // Another unit shows its whole axis, and so does fit-all.
  toolbar->toggle(ChartToolbarType::showAsPressure);
  drainEvents();
  EXPECT_EQ(y.start(), 0);
  // Shown as pressure, the axis ends at 12 where the force axis ends at 1200, so a zoom made in
  // one unit cannot be carried over to the other.
  EXPECT_EQ(y.end(), 12);
  toolbar->toggle(ChartToolbarType::showAsPressure);
  settle();
  wheel(atY(0.5, 0.5), 120);
  drainEvents();
  // Zooming around the middle lifts the lower end to about 600 - 510 = 90. This proves that there
  // is a zoom for fit-all to undo.
  EXPECT_GT(y.start(), 0);
  toolbar->requestFitAllData();
  settle();
  EXPECT_EQ(y.start(), 0);
  EXPECT_EQ(y.end(), 1200);
  // The rectangle takes both corners: a quarter to three quarters of the height.
  QTest::mousePress(layer(), Qt::LeftButton, {}, atY(0.25, 0.25));
  // Brings the virtual clock to the long press, so the following move draws a rectangle instead of
  // moving the trackball.
  clock.advance(500ms);
  QTest::mouseMove(layer(), atY(0.5, 0.75));
  ASSERT_TRUE(page->chart()->selection());
  EXPECT_NEAR(page->chart()->selection()->height(), plot.height() / 2, 2);
  QTest::mouseRelease(layer(), Qt::LeftButton, {}, atY(0.5, 0.75));
  // A quarter and three quarters of 1200 are 300 and 900; the tolerance covers whole pixels.
  EXPECT_NEAR(y.start(), 300, 3);
  EXPECT_NEAR(y.end(), 900, 3);
}

TEST_F(ForceChartPageTest, SliderNotesAndFitAllMoveTheViewport) {
  auto* slider = page->slider()->slider();
  // Marked as held, the slider can be moved as in a drag. The viewport is checked after the
  // release, which ends the drag.
  slider->setSliderDown(true);
  slider->setSliderPosition(65'300);
  // The text keeps the two largest units, so the 300 ms of 65,300 ms are not shown.
  EXPECT_EQ(page->slider()->tooltipText(), "1min, 5s");
  slider->setSliderDown(false);
  settle();
  EXPECT_EQ(viewport().cursorTime, 65'300'000us);
  EXPECT_EQ(viewport().lastSource, LoadViewportChangeSource::slider);
  // The window keeps its 60 s and is centred on the cursor: 65.3 s - 30 s = 35.3 s.
  EXPECT_EQ(viewport().windowStart, 35'300'000us);

  toolbar->toggle(ChartToolbarType::notes);
  drainEvents();
  auto* list = page->notes();
  // A tap on the row's trailing inspection icon is a tap on the row.
  const auto* icon = list->itemWidget(list->item(0))->findChild<QLabel*>("noteInspectIcon");
  ASSERT_TRUE(icon);
  ASSERT_FALSE(icon->pixmap().isNull());
  // Mapped to the list's viewport, because that is the widget which receives clicks on the rows.
  const QPoint iconCentre = icon->mapTo(list->viewport(), icon->rect().center());
  EXPECT_GT(iconCentre.x(), list->visualItemRect(list->item(0)).center().x());
  saveScreenshot(page.get(), "force_chart_notes");
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, iconCentre);
  settle();
  // The file's note key of 12,500 counts milliseconds and becomes the cursor time.
  EXPECT_EQ(viewport().cursorTime, 12'500ms);
  EXPECT_EQ(viewport().lastSource, LoadViewportChangeSource::note);

  toolbar->requestFitAllData();
  settle();
  EXPECT_EQ(viewport().windowStart, 0s);
  EXPECT_EQ(viewport().windowEnd, 180s);
  EXPECT_EQ(viewport().lastSource, LoadViewportChangeSource::fitAll);
}

// Created once and shared by the touch tests, so press, move and release of a gesture come from
// the same device.
QPointingDevice* touchScreen() {
  static QPointingDevice* device = QTest::createTouchDevice();
  return device;
}

TEST_F(ForceChartPageTest, TwoFingersZoomAroundThemPerAxisAndCommitAfter140ms) {
  toolbar->toggle(ChartToolbarType::zoomY);
  drainEvents();
  const QRectF plot = page->chart()->plot()->plotRect();
  // Uses the chart's current range on each call, so the same pixel can be asked for its time
  // before and after the pinch.
  const auto timeAt = [&](QPoint p) {
    return page->xRange().start() + (p.x() - plot.left()) / plot.width() * (page->xRange().end() - page->xRange().start());
  };
  const auto atY = [&](double x, double fromBottom) {
    return QPoint(at(x).x(), static_cast<int>(plot.bottom() - fromBottom * plot.height()));
  };
  const auto& y = page->chart()->yRange();
  // Side by side, spread to twice their distance: the span halves around the fingers and, as they
  // started less than 18 px apart vertically, the load axis stays whole.
  const double before = page->xRange().end() - page->xRange().start();
  const double under = timeAt(at(0.5));
  // A touch sequence is sent when its temporary object ends, so each statement delivers one event
  // holding both fingers.
  QTest::touchEvent(layer(), touchScreen()).press(0, at(0.4)).press(1, at(0.6));
  QTest::touchEvent(layer(), touchScreen()).move(0, at(0.3)).move(1, at(0.7));
  drainEvents();
  // The fingers' distance grows from 0.2 to 0.4 of the width, which halves 60,000 ms to 30,000 ms.
  // Their middle stays at half the width, so the time there must stay too.
  EXPECT_NEAR(page->xRange().end() - page->xRange().start(), before / 2, before * 0.01);
  EXPECT_NEAR(timeAt(at(0.5)), under, before * 0.01);
  EXPECT_EQ(y.start(), 0);
  EXPECT_EQ(y.end(), 1200);
  // A mouse wheel while the fingers are down zooms nothing.
  const double pinched = page->xRange().end() - page->xRange().start();
  wheel(at(0.5), 120);
  EXPECT_EQ(page->xRange().end() - page->xRange().start(), pinched);
  QTest::touchEvent(layer(), touchScreen()).release(0, at(0.3)).release(1, at(0.7));
  // The delay is counted from lifting the fingers, as the clock has not moved during the pinch.
  clock.advance(139ms);
  EXPECT_FALSE(page->chart()->lastCommit());
  clock.advance(1ms);
  ASSERT_TRUE(page->chart()->lastCommit());
  settle();
  EXPECT_NEAR(static_cast<double>((viewport().windowEnd - viewport().windowStart).count()) / 1000.0, pinched, 1);

  // One above the other, spread vertically: the load axis halves, the time span stays.
  const double span = page->xRange().end() - page->xRange().start();
  // The fingers are 0.005 of the width apart, at most 6 px on a page 1200 px wide, so the time
  // axis is left alone. A small offset is closer to real fingers than two points on one column.
  QTest::touchEvent(layer(), touchScreen()).press(0, atY(0.5, 0.4)).press(1, atY(0.505, 0.6));
  QTest::touchEvent(layer(), touchScreen()).move(0, atY(0.5, 0.3)).move(1, atY(0.505, 0.7));
  drainEvents();
  EXPECT_NEAR(page->xRange().end() - page->xRange().start(), span, 1e-6);
  // Spreading from 0.2 to 0.4 of the height halves 1200 to 600. The middle stays at 600, giving an
  // axis from about 300 to 900.
  EXPECT_NEAR(y.end() - y.start(), 600, 12);
  EXPECT_NEAR(y.start() + 0.5 * (y.end() - y.start()), 600, 12);
  QTest::touchEvent(layer(), touchScreen()).release(0, atY(0.5, 0.3)).release(1, atY(0.505, 0.7));
}

TEST_F(ForceChartPageTest, AFingerPansAtOnceAndACancelledDragPutsTheWindowBack) {
  toolbar->toggle(ChartToolbarType::trackball);  // off: a drag pans
  runDetached(page->cubit()->viewportController().setWindow(DisplayUnitFormat::newton, 90s,
                                                            LoadViewportChangeSource::external, 30s, 8000));
  settle();
  ASSERT_NEAR(page->xRange().start(), 30'000, 1);
  QTest::touchEvent(layer(), touchScreen()).press(0, at(0.5));
  EXPECT_EQ(page->chart()->mode(), FenwaraChartWidget::Mode::pan);  // no long press for a finger
  QTest::touchEvent(layer(), touchScreen()).move(0, at(0.75));
  EXPECT_NEAR(page->xRange().start(), 15'000, 300);
  // A cancelled touch is not a release: the range returns to where the finger went down, and no
  // commit may follow.
  QTouchEvent cancel(QEvent::TouchCancel, touchScreen());
  QApplication::sendEvent(layer(), &cancel);
  EXPECT_EQ(page->chart()->mode(), FenwaraChartWidget::Mode::idle);
  EXPECT_NEAR(page->xRange().start(), 30'000, 1e-6);
  EXPECT_NEAR(page->xRange().end(), 90'000, 1e-6);
  // Longer than both the 140 ms and the 160 ms delay, so a commit left pending by mistake would
  // show up here.
  clock.advance(300ms);
  settle();
  EXPECT_FALSE(page->chart()->lastCommit());
  EXPECT_EQ(viewport().windowStart, 30s);

  // The same drag lifted normally commits where it ended.
  QTest::touchEvent(layer(), touchScreen()).press(0, at(0.5));
  QTest::touchEvent(layer(), touchScreen()).move(0, at(0.75));
  QTest::touchEvent(layer(), touchScreen()).release(0, at(0.75));
  clock.advance(140ms);
  settle();
  EXPECT_NEAR(static_cast<double>(viewport().windowStart.count()) / 1000.0, 15'000, 300);
}

// The same file with gyroscope and acceleration samples in every frame.
class ForceChartImuPageTest : public ForceChartPageTest {
 protected:
  // SetUp asks for this before it writes the file, so the inherited loading steps run unchanged on
  // a file with IMU samples.
  bool withImu() const override { return true; }
};

TEST_F(ForceChartImuPageTest, ImuSeriesAreDrawnAgainstTheirOwnRightAxisWithTheirUnits) {
  const auto* plot = page->chart()->plot();
  ASSERT_TRUE(plot->config().rightAxis);
  EXPECT_EQ(plot->config().rightAxis->title, "IMU");
  EXPECT_EQ(plot->visibleRightRange(), (std::pair{-30.0, 30.0}));
  EXPECT_EQ(plot->rightAxisLabels().front().second, "-30");
  EXPECT_EQ(plot->rightAxisLabels().back().second, "30");
  ASSERT_TRUE(line("Insole1_L_total"));
  EXPECT_FALSE(line("Insole1_L_total")->onRightAxis);
  // Every IMU channel of both insoles, on the right axis, with its samples' values.
  const struct {
    const char* name;
    int axis;
  } channels[] = {{"Insole1_L_gyroX", 3}, {"Insole1_L_gyroZ", 5}, {"Insole1_R_accX", 0}, {"Insole1_R_accZ", 2}};
  for (const auto& channel : channels) {
    SCOPED_TRACE(channel.name);
    const auto* imu = line(channel.name);
    ASSERT_TRUE(imu);
    EXPECT_TRUE(imu->onRightAxis);
    ASSERT_GT(imu->xs.size(), 1000u);
    // Checks a sample at intervals of 997 points instead of all of them. The x value is in
    // milliseconds, so dividing by 10 gives the frame number from which the expected value is
    // computed.
    for (std::size_t i = 0; i < imu->xs.size(); i += 997) {
      EXPECT_NEAR(imu->ys[i], testing::chartTestImu(std::llround(imu->xs[i] / 10), channel.axis), 1e-4);
    }
  }
  EXPECT_EQ(line("Insole1_L_gyroX")->dashPattern, (std::vector<double>{2, 3}));
  EXPECT_EQ(line("Insole1_L_accX")->dashPattern, (std::vector<double>{8, 4}));

  // The popup gives IMU values in their units, load values in N.
  QTest::mousePress(layer(), Qt::LeftButton, {}, at(0.2));
  QTest::mouseMove(layer(), at(0.3));
  QTest::mouseMove(layer(), at(0.4));
  QTest::mouseRelease(layer(), Qt::LeftButton, {}, at(0.4));
  ASSERT_TRUE(page->chart()->trackballX());
  // The trackball's time in milliseconds divided by 10 ms per frame, rounded to the nearest frame.
  const std::int64_t frame = std::llround(*page->chart()->trackballX() / 10);
  const auto row = [&](const std::string& name) {
    for (const auto& text : page->chart()->popupLines()) {
      // Compares from position 0, so the name must start the line; what follows "name: " is
      // returned, such as a number with its unit. The "(none)" answer for a missing row matches
      // none of the patterns below.
      if (text.rfind(name + ": ", 0) == 0) return text.substr(name.size() + 2);
    }
    return std::string("(none)");
  };
  EXPECT_THAT(row("Insole1_L_total"), ::testing::MatchesRegex("[0-9]+\\.[0-9]{3} N"));
  EXPECT_THAT(row("Insole1_L_accY"), ::testing::MatchesRegex("-?[0-9]+\\.[0-9]{3} g"));
  EXPECT_THAT(row("Insole1_R_gyroX"), ::testing::MatchesRegex("-?[0-9]+\\.[0-9]{3} rad/s"));
  // std::stod reads the leading number and stops at the unit.
  EXPECT_NEAR(std::stod(row("Insole1_L_accY")), testing::chartTestImu(frame, 1), 0.25);
  saveScreenshot(page.get(), "force_chart_imu");

  // With Y zoom the wheel zooms the IMU axis around the value under the pointer; fit-all shows it whole.
  toolbar->toggle(ChartToolbarType::zoomY);
  drainEvents();
  const QRectF area = plot->plotRect();
  const QPoint high(at(0.5).x(), static_cast<int>(area.bottom() - 0.75 * area.height()));
  // Maps the height to the axis from -30 to 30: at 0.75 the value is -30 + 45 = 15.
  const double imuUnder = -30 + fraction(area, high) * 60;
  wheel(high, 120);
  drainEvents();
  const auto& imu = page->chart()->imuRange();
  // 60 * 0.85 = 51. Around the value 15 at three quarters of the height, the axis would run from
  // -23.25 to 27.75.
  EXPECT_NEAR(imu.end() - imu.start(), 51, 1e-6);
  EXPECT_NEAR(imu.start() + fraction(area, high) * 51, imuUnder, 1e-6);
  settle();
  EXPECT_EQ(plot->visibleRightRange(), (std::pair{imu.start(), imu.end()}));
  toolbar->requestFitAllData();
  settle();
  EXPECT_EQ(plot->visibleRightRange(), (std::pair{-30.0, 30.0}));
}

TEST(ForceMeasurementPreviewTest, ShowsTheFirstWindowOnceLoadedAndGoesBack) {
  TempDir dir;
  const auto file = dir.path() / "2024-05-06_07-08-09-000.load";
  writeChartTestLoad(file, 2, 18'000);
  int backs = 0;
  {
    // The inner block destroys the preview before the pumping and the disposal below, so work it
    // started can still finish while the archive exists.
    ForceMeasurementPreview preview(
        file,
        OneSourceDependencies{ombrilexChartFileReaders(), std::make_shared<MeminfoMemoryProbe>(),
                              FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", dir.path().string(), false}),
                                                    dir.path()),
                              std::make_shared<InMemoryPersistedStateStore>()},
        [&] { ++backs; });
    preview.resize(1200, 800);
    preview.show();
    // Opening reads only the first second; the preview asks for the whole first window itself.
    const auto& viewport = preview.page()->cubit()->viewportController();
    // Both conditions are needed: loading may pause between the short opening read and the request
    // for the whole window, and the data's end shows that the second one has arrived.
    ASSERT_TRUE(pumpUntil([&] { return viewport.state().dataEnd == 180s && !viewport.state().isLoading; }, 30s));
    EXPECT_EQ(viewport.state().windowEnd, 180s);
    const auto& lines = preview.page()->chart()->plot()->series();
    ASSERT_FALSE(lines.empty());
    // The last point lies near the end of the 180,000 ms, so the line covers the whole file and
    // not just its first second.
    EXPECT_GT(lines.front().xs.back(), 170'000);
    // The slider panel gets the room it asks for.
    EXPECT_GE(preview.page()->slider()->height(), preview.page()->slider()->sizeHint().height());
    QTest::mouseClick(preview.findChild<QToolButton*>("forcePreviewBack"), Qt::LeftButton);
    EXPECT_EQ(backs, 1);
  }
  pumpFor(100ms);
  (void)loggingArchive().dispose();
}

TEST(ForceMeasurementPreviewTest, AFileThatCannotBeOpenedIsReportedInASnackBar) {
  TempDir dir;
  const auto file = dir.path() / "2024-05-06_07-08-09-000.load";
  {
    std::ofstream out(file, std::ios::binary);
    // 4096 equal bytes: the file exists and can be read, but its content is no measurement.
    out << std::string(4096, '\x5a');
  }
  {
    QWidget host;
    SnackBarOverlay snackBars(&host);
    SnackBarMessenger::provide(&host, &snackBars);
    // The preview is given the host as its parent, and a Qt parent deletes its children, so
    // nothing deletes it by hand. The messenger is provided on the host first, so it is there when
    // opening fails.
    auto* preview = new ForceMeasurementPreview(
        file,
        OneSourceDependencies{ombrilexChartFileReaders(), std::make_shared<MeminfoMemoryProbe>(),
                              FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", dir.path().string(), false}),
                                                    dir.path()),
                              std::make_shared<InMemoryPersistedStateStore>()},
        [] {}, &host);
    host.resize(1000, 700);
    preview->resize(1000, 700);
    host.show();
    ASSERT_TRUE(pumpUntil([&] { return snackBars.label()->isVisible(); }, 30s));
    EXPECT_EQ(snackBars.label()->text(), "There was an unexpected error");
    // The holder went on from its error to its initial state: the page stays empty, with its way back.
    EXPECT_TRUE(std::holds_alternative<OneSourceInitial>(preview->page()->cubit()->state()));
  }
  pumpFor(100ms);
  (void)loggingArchive().dispose();
}

TEST(ChartToolbarDrawerTest, TheEditDialogTakesOnlyFiniteMaximaAboveZero) {
  ChartToolbarCubit toolbar(std::make_shared<InMemoryPersistedStateStore>());
  toolbar.init(true, true);
  ChartToolbarDrawer drawer(toolbar);
  drawer.show();
  // The cases cover text that is no number, zero, a negative value, a number beyond the range of a
  // double, and infinity.
  for (const char* text : {"abc", "0", "-5", "1e400", "inf"}) {
    drawer.editMaximum();
    auto* dialog = drawer.findChild<QDialog*>("editMaxYDialog");
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<QLineEdit*>("maxYField");
    field->setText(text);
    QTest::mouseClick(dialog->findChild<QPushButton*>("maxYOk"), Qt::LeftButton);
    // A refused value keeps the dialog open with its error and leaves the maximum at 1200, so it
    // has to be cancelled before the next round.
    EXPECT_TRUE(dialog->isVisible()) << text;
    EXPECT_TRUE(dialog->findChild<QLabel*>("maxYError")->isVisible()) << text;
    EXPECT_EQ(toolbar.state().maxYForce, 1200) << text;
    dialog->findChild<QPushButton*>("maxYCancel")->click();
    // Handles the closing of this dialog before the next round looks one up under the same name.
    drainEvents();
  }
  drawer.editMaximum();
  auto* dialog = drawer.findChild<QDialog*>("editMaxYDialog");
  dialog->findChild<QLineEdit*>("maxYField")->setText("850.5");
  QTest::mouseClick(dialog->findChild<QPushButton*>("maxYOk"), Qt::LeftButton);
  EXPECT_EQ(toolbar.state().maxYForce, 850.5);
  saveScreenshot(&drawer, "force_chart_drawer");
}

TEST(ForceChartHelpersTest, TimeTextsBandsAndContrast) {
  struct Case {
    double ms;
    const char* text;
  };
  // The text joins the two largest units that are not zero: 3,600,500 ms skips minutes and seconds
  // and gives "1h, 500ms", while 7,322,000 ms is 2 h, 2 min and 2 s and loses its seconds.
  for (const auto& c : {Case{0, "0ms"}, Case{65'300, "1min, 5s"}, Case{3'600'500, "1h, 500ms"}, Case{999, "999ms"},
                        Case{7'322'000, "2h, 2min"}}) {
    EXPECT_EQ(sliderTimeText(c.ms), c.text) << c.ms;
  }
  OmbrilexMeasurementReport report;
  report.notes = {{1000, std::string(45, 'x')}, {2000, "short"}};
  const auto bands = createPlotBands(report);
  ASSERT_EQ(bands.size(), 2u);
  // A band reaches 5 ms to either side of its note, so 1000 becomes 995 to 1005, and a text of 45
  // characters is cut to 30.
  EXPECT_EQ(bands[0], (PlotBand{995, 1005, std::string(30, 'x')}));
  EXPECT_EQ(bands[1].text, "short");
  // The colours are written as alpha, red, green, blue. White, yellow and light grey call for
  // black on top; black, dark grey and navy below call for white.
  for (const std::uint32_t light : {0xFFFFFFFFu, 0xFFFFFF00u, 0xFFD3D3D3u}) EXPECT_EQ(highContrastColor(light), 0xFF000000u);
  for (const std::uint32_t dark : {0xFF000000u, 0xFF424242u, 0xFF000080u}) EXPECT_EQ(highContrastColor(dark), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Binary mode keeps the bytes as they are, so two results can be compared for any change of the
// file. A file that cannot be opened gives an empty string.
std::string readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are handed over
  // before the caller goes on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

OneSourceDependencies previewDependencies(const std::filesystem::path& dir) {
  return OneSourceDependencies{
      ombrilexChartFileReaders(), std::make_shared<MeminfoMemoryProbe>(),
      FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", dir.string(), false}), dir),
      std::make_shared<InMemoryPersistedStateStore>()};
}

// A converter whose conversions the test ends.
class ScriptedAsciiConverter final : public OmbrilexAsciiConverterCubit {
 public:
  // Publishes the running state and returns at once; the conversion then seems to go on until the
  // test calls finish with the state it wants.
  QCoro::Task<> convertMeasurementFileToAsciiFile(std::filesystem::path file, std::optional<OmbrilexMeasurementReport>) override {
    converted.push_back(file);
    publish({OmbrilexAsciiConverterState::Kind::inProgress, file});
    co_return;
  }
  // Just records the request. No state is published, so the preview's button keeps its first text
  // until a conversion starts.
  void checkAsciiFileExists(std::filesystem::path file, std::optional<OmbrilexMeasurementReport>) override {
    checked.push_back(file);
  }
  Stream<double> progress() const override { return _progress.stream(); }
  void finish(OmbrilexAsciiConverterState state) { publish(std::move(state)); }
  std::vector<std::filesystem::path> converted, checked;

 private:
  StreamController<double> _progress;
};

// Declared first in a test, it is destroyed last: the preview is gone by then, the pumping lets
// its leftover work end, and the archive is disposed. The directory, being a member, is released
// after that.
struct PreviewFixture {
  ~PreviewFixture() {
    pumpFor(100ms);
    (void)loggingArchive().dispose();
  }
  TempDir dir;
};

TEST(ForceMeasurementPreviewTest, TheFirstWindowIsTheSettingsLengthOrTheWholeMeasurementWhenItIsShorter) {
  PreviewFixture fixture;
  const auto file = fixture.dir.path() / "2024-05-06_07-08-09-000.load";
  writeChartTestLoad(file, 1, 18'000);  // 180 s
  struct Case {
    std::optional<std::chrono::microseconds> window;
    std::chrono::microseconds shownEnd;
  };
  // 60 s fits into the 180 s file and is used as it is, 600 s is cut to 180 s, and no setting
  // means the whole measurement.
  for (const auto& [window, shownEnd] : {Case{60s, 60s}, Case{600s, 180s}, Case{std::nullopt, 180s}}) {
    ForcePreviewActions actions;
    actions.initialWindow = window;
    ForceMeasurementPreview preview(file, previewDependencies(fixture.dir.path()), [] {}, actions);
    preview.resize(1200, 800);
    preview.show();
    const auto& viewport = preview.page()->cubit()->viewportController();
    // The end is awaited together with the end of loading, since the opening read passes through a
    // state with another window.
    ASSERT_TRUE(pumpUntil([&] { return viewport.state().windowEnd == shownEnd && !viewport.state().isLoading; }, 30s))
        << (window ? window->count() : -1) << " shows up to " << viewport.state().windowEnd.count();
    EXPECT_EQ(viewport.state().windowStart, 0s);
    if (window == 60s) saveScreenshot(&preview, "force_preview_first_window");
  }
}

TEST(ForceMeasurementPreviewTest, TheNoteIsRewrittenOnlyWhenChangedAndTheIndexReadsTheFileAgain) {
  PreviewFixture fixture;
  const auto file = fixture.dir.path() / "2024-05-06_07-08-09-000.load";
  writeChartTestLoad(file, 2, 3'000, {{500, "heel"}}, "first note");
  const auto io = OmbrilexIoMagician::create();
  std::vector<std::string> refreshed;
  ForcePreviewActions actions;
  actions.io = io;
  actions.refreshIndex = [&refreshed](std::string path) -> QCoro::Task<> {
    refreshed.push_back(std::move(path));
    co_return;
  };
  QWidget host;
  std::vector<QString> shown;
  // Collects the messages instead of showing them, so the test can check their text and that none
  // came.
  struct Messages final : SnackBarMessenger {
    std::vector<QString>* shown;
    void showSnackBar(const QString& message) override { shown->push_back(message); }
  } messages;
  messages.shown = &shown;
  SnackBarMessenger::provide(&host, &messages);
  auto* preview = new ForceMeasurementPreview(file, previewDependencies(fixture.dir.path()), [] {}, actions, &host);
  host.resize(1200, 800);
  host.show();
  // Opens the note dialog, optionally replaces the text, presses the named button and returns the
  // text found on opening. A null QString leaves the field as it is; an empty but non-null one
  // would clear it.
  const auto answer = [&](const QString& text, const char* button) {
    // Run detached, because editNote goes on only after the dialog is answered, and that happens
    // further down in this helper.
    runDetached(preview->editNote());
    QDialog* dialog = nullptr;
    EXPECT_TRUE(pumpUntil([&] { return (dialog = preview->findChild<QDialog*>("forcePreviewNoteDialog")) && dialog->isVisible(); }));
    if (!dialog) return std::string();
    auto* field = dialog->findChild<QPlainTextEdit*>("forcePreviewNoteField");
    const auto before = field->toPlainText().toStdString();
    if (!text.isNull()) field->setPlainText(text);
    if (button == std::string("forcePreviewNoteSave")) saveScreenshot(dialog, "force_preview_note");
    dialog->findChild<QPushButton*>(button)->click();
    return before;
  };
  const auto bytes = [&] { return readFileBytes(file); };
  const auto original = bytes();

  // Saved unchanged, and a changed note cancelled: nothing is written.
  EXPECT_EQ(answer(QString(), "forcePreviewNoteSave"), "first note");
  EXPECT_EQ(answer("never kept", "forcePreviewNoteCancel"), "first note");
  // Gives an unwanted write the time to happen, as the checks below would otherwise pass too
  // early.
  pumpFor(200ms);
  EXPECT_EQ(bytes(), original);
  EXPECT_TRUE(refreshed.empty());
  EXPECT_TRUE(shown.empty());

  // Changed and saved: the file carries it, its frames and notes as they were.
  answer("second note", "forcePreviewNoteSave");
  // The message is the sign that the rewrite has ended; the file and the index are checked after
  // it.
  ASSERT_TRUE(pumpUntil([&] { return !shown.empty(); }, 30s));
  EXPECT_EQ(shown, std::vector<QString>{"Converted"});
  EXPECT_EQ(refreshed, std::vector<std::string>{file.string()});
  EXPECT_EQ(runTask(forceFileNote(io, file)), "second note");
  const auto read = runTask(io->readMeasurementFromFile(file));
  ASSERT_TRUE(read.isSuccess());
  ASSERT_EQ(read.value().data().size(), 2u);
  for (const auto& [device, frames] : read.value().data()) EXPECT_EQ(frames.size(), 3000u);
  EXPECT_EQ(read.value().notes(), (std::map<std::int64_t, std::string>{{500, "heel"}}));
  std::vector<std::string> left;
  // Lists the whole directory, so a temporary file left over from the rewrite would be noticed.
  for (const auto& entry : std::filesystem::directory_iterator(fixture.dir.path())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{file.filename().string()}) << "nothing stays beside it";

  // A file that can no longer be rewritten stays as it is and says so.
  shown.clear();
  writeFileBytes(file, std::string(4096, '\x5a'));
  // The bytes were changed behind the front end's back, so what it remembers of this path is
  // dropped before the next edit.
  io->invalidateCache(file.string());
  answer("third note", "forcePreviewNoteSave");
  ASSERT_TRUE(pumpUntil([&] { return !shown.empty(); }, 30s));
  EXPECT_EQ(shown, std::vector<QString>{"Failed"});
  EXPECT_EQ(bytes(), std::string(4096, '\x5a'));
}

TEST(ForceMeasurementPreviewTest, ANarrowPageKeepsTheBarsLabelsWhole) {
  PreviewFixture fixture;
  const auto file = fixture.dir.path() / "2024-05-06_07-08-09-000.load";
  writeChartTestLoad(file, 1, 1'000);
  ForcePreviewActions actions;
  actions.ascii = std::make_shared<ScriptedAsciiConverter>();
  actions.openGaitAnalysis = [](QWidget*, const std::filesystem::path&) {};
  // Placed by its host, as in the program's pages, narrower than the bar's items side by side.
  QWidget host;
  auto* preview = new ForceMeasurementPreview(file, previewDependencies(fixture.dir.path()), [] {}, actions, &host);
  host.resize(420, 600);
  // The host has no layout, so the preview must be given its size directly; resizing the host
  // alone would not narrow it.
  preview->resize(420, 600);
  host.show();
  auto* bar = preview->findChild<QWidget*>("ForcePreviewAppBar");
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return bar->width() > 0; }));
  const auto items = bar->findChildren<QToolButton*>();
  ASSERT_GE(items.size(), 4);
  for (auto* item : items) {
    // Hidden items take no part in the bar's layout, so their width says nothing.
    if (!item->isVisible()) continue;
    EXPECT_GE(item->width(), item->sizeHint().width()) << item->objectName().toStdString();
  }
  saveScreenshot(&host, "force_preview_narrow");
}

TEST(ForceMeasurementPreviewTest, TheAsciiItemFollowsTheConverterAndTheFolderOpens) {
  PreviewFixture fixture;
  const auto file = fixture.dir.path() / "2024-05-06_07-08-09-000.load";
  writeChartTestLoad(file, 1, 1'000);
  auto converter = std::make_shared<ScriptedAsciiConverter>();
  std::vector<QUrl> opened;
  int gait = 0;
  ForcePreviewActions actions;
  actions.ascii = converter;
  actions.openUrl = [&opened](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  // Counts a call only if it names the previewed file, so the later check covers the argument as
  // well as the click.
  actions.openGaitAnalysis = [&gait, &file](QWidget*, const std::filesystem::path& of) { gait += of == file; };
  ForceMeasurementPreview preview(file, previewDependencies(fixture.dir.path()), [] {}, actions);
  preview.resize(1200, 800);
  preview.show();
  EXPECT_EQ(converter->checked, std::vector<std::filesystem::path>{file}) << "an existing text is looked for on opening";
  auto* ascii = preview.asciiAction();
  ASSERT_NE(ascii, nullptr);
  EXPECT_EQ(ascii->text(), "Save as ASCII");
  ascii->click();
  ASSERT_TRUE(pumpUntil([&] { return ascii->text() == "Converting…"; }));
  // Disabled while converting, so a second click cannot start another conversion.
  EXPECT_FALSE(ascii->isEnabled());
  EXPECT_EQ(converter->converted, std::vector<std::filesystem::path>{file});
  const auto text = fixture.dir.path() / "2024-05-06_07-08-09-000_ASCII.txt";
  // The state carries the path of the finished text, from which the button's next click finds the
  // folder.
  converter->finish({OmbrilexAsciiConverterState::Kind::fileExists, text});
  ASSERT_TRUE(pumpUntil([&] { return ascii->text() == "Share ASCII"; }));
  saveScreenshot(&preview, "force_preview_actions");
  ascii->click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toLocalFile().toStdString(), fixture.dir.path().string()) << "the text is revealed in its folder";
  converter->finish({OmbrilexAsciiConverterState::Kind::failure, {}});
  ASSERT_TRUE(pumpUntil([&] { return ascii->text() == "Failure"; }));
  EXPECT_FALSE(ascii->isEnabled());

  // Opens the same folder as the sharing click did, so the list of opened addresses grows to two.
  preview.findChild<QToolButton*>("forcePreviewOpenFolder")->click();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].toLocalFile().toStdString(), fixture.dir.path().string());
  preview.findChild<QToolButton*>("forcePreviewGaitAnalysis")->click();
  EXPECT_EQ(gait, 1);
  EXPECT_EQ(preview.findChild<QToolButton*>("forcePreviewEditNote"), nullptr) << "no front end: no note edit";
  // Closed at the end, after the last state has been published and checked.
  converter->close();
}

}  // namespace
}  // namespace quantorium
