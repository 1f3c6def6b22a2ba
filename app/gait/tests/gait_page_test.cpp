/*
 * Drives the gait analysis page as a visible widget, with the calculation replaced by a coroutine
 * that records its request and returns an outcome chosen by the test. The fixture shares the
 * settings, time frame and calculation holders with the page, so a test can act through either
 * side and check the other. A usual test opens the page, hands over results through calculate,
 * then reads labels, charts and the current view. State changes reach the widgets through the
 * event loop, so it has to be drained before the page is read.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "gait/gait_analysis_page.h"
#include "gait/gait_chart.h"
#include "mask_fixtures.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

// Point i lies at start + i * step and has the value i, so an expected value can be read off its
// index: seriesOf(3, 1000, 20000) gives 0, 1 and 2 at 1000, 21000 and 41000.
StepFeatureList seriesOf(int n, double start = 0, double step = 100) {
  StepFeatureList list;
  for (int i = 0; i < n; ++i) list.parameters.push_back({start + i * step, double(i)});
  return list;
}

// Results of a 60 s walk: 150 right steps, 49 left ones, one left first contact.
AnalysisResultsForBgaPage walkResults(AnalysisFileType type) {
  AnalysisResultsForBgaPage results;
  results.fileType = type;
  results.startTime = std::chrono::milliseconds(0);
  results.endTime = std::chrono::milliseconds(60000);
  // Half a millisecond over 10 ms on purpose: the overview is expected to show "10 ms" for it.
  results.framePeriods = {std::chrono::microseconds(10500)};
  results.measurementDuration = std::chrono::milliseconds(60000);
  for (auto* feature : {&results.peakForce, &results.cadence, &results.swingTime, &results.contactTime,
                        &results.strideTime, &results.loadingRate}) {
    // Both sides end inside the 60000 ms walk: the last right point is at 100 + 149 * 390 = 58210,
    // the last left one at 300 + 48 * 1200 = 57900. The counts differ because the charts smooth
    // 150 points but leave 49 as they are.
    feature->right = seriesOf(150, 100, 390);
    feature->left = seriesOf(49, 300, 1200);
  }
  // The order is right, left, both. The single left point at 2000 is the one the marker and tap
  // checks rely on.
  results.firstContactApDirection = {seriesOf(3, 1000, 20000), seriesOf(1, 2000), std::nullopt};
  results.firstContactMlDirection = {seriesOf(3, 1000, 20000), seriesOf(1, 2000), std::nullopt};
  // Filled for both file types, as are the two directions above, so a missing chart shows that the
  // page chose by file type and not by absent data.
  results.firstContactStrikeIndex = {seriesOf(3, 1000, 20000), seriesOf(1, 2000), std::nullopt};
  results.averageForceCurve = {seriesOf(60, 0, 10), seriesOf(60, 0, 10), seriesOf(60, 0, 10)};
  // Shown as "12.35 %", and the lower-case side below as "(R)", so the rounding and the
  // upper-casing are both covered.
  results.factorOfImbalance = 12.345;
  results.imbalanceSide = "r";
  results.numberOfSteps = 199;
  results.averageCadence = 110;
  return results;
}

// Runs the real report calculation on one mask part of device R1 instead of filling in a report by
// hand, so the page gets a report of the shape that calculation produces.
std::vector<MaskStepReport> oneReport() {
  using namespace testing;
  auto configuration = configurationOn("R1", squareGridGeometry(1, 2, 10, "right"));
  MaskResultSeries series(MaskResultChannel(TesmarArea({partOn(configuration, {0})}, "heel")));
  // Sample f is stamped f * 0.01 s, which agrees with the 10 ms frame period given for R1 below.
  for (std::int64_t f = 0; f < 100; ++f) series.samples.add({f, double(f) * 0.01, {double(f), 2.0 * f, 3, 4, 5}});
  TesmarStep step;
  step.stepNumber = 1;
  // Frames 10 to 40 inclusive, 31 in all, lie within the 100 samples. The frame number is what
  // ties the step to the mask samples.
  for (std::int64_t f = 10; f <= 40; ++f) step.frames.emplace_back(0, 0, Point3{}, 0, 0, 0, 0, f, AdjustedTesmarFrame());
  const MaskStepsByDevice steps{{TesmarOfflineDeviceInformation(configuration), {step}}};
  auto reports = calculateMaskStepReports({series}, steps, {{"R1", std::chrono::milliseconds(10)}});
  EXPECT_TRUE(reports.isSuccess());
  return reports.value();
}

// Holds what the page and the stub calculation share. The stub and the back callback capture this,
// so a page must not outlive the fixture; each test keeps its page in a local variable.
class GaitPageTest : public ::testing::Test {
 protected:
  std::vector<GaitCalculationRequest> requests;
  // Outcome of the next calculation. It is copied and not consumed, so it also answers later
  // requests until a test replaces it; while unset, a calculation fails with "none".
  std::optional<Result<std::string, AnalysisResultsForBgaPage>> next;
  // Declared after requests and next, which the stub uses, so the holders are destroyed before
  // them.
  GaitAnalysisHolders holders{
      std::make_shared<BasicGaitAnalysisCubit>(std::make_shared<InMemoryPersistedStateStore>()),
      std::make_shared<AnalysisPageCubit>(),
      BasicGaitAnalysisCalculationBloc::create(
          {}, [this](GaitCalculationRequest request) -> QCoro::Task<Result<std::string, AnalysisResultsForBgaPage>> {
            requests.push_back(request);
            // Nothing is awaited before the return, so the outcome is ready as soon as the stub
            // has run.
            auto outcome = next.value_or(Result<std::string, AnalysisResultsForBgaPage>(Failure(std::string("none"))));
            co_return outcome;
          })};
  bool wentBack = false;

  std::unique_ptr<BasicGaitAnalysisPage> open(const std::string& file = "walk.tesmar") {
    // The frame is set to 0 to 60000 before the page is built, so the page already finds it when
    // it is constructed.
    holders.timeFrame->updateTimeFrameToInitial(60000);
    auto page = std::make_unique<BasicGaitAnalysisPage>(file, std::shared_ptr<TesmarIoMagician>(), holders,
                                                        [this] { wentBack = true; });
    page->resize(1100, 720);
    page->show();
    testing::drainEvents();
    return page;
  }
  // Starts a calculation directly on the shared holder, without a click on the page. The outcome
  // has to be stored before the event is added, as the stub may read it at once. The event names
  // walk.tesmar whatever file the page was opened with; the file type in the results is what the
  // tests vary.
  void calculate(Result<std::string, AnalysisResultsForBgaPage> outcome) {
    next = std::move(outcome);
    holders.calculation->add(calculationOf("walk.tesmar", std::shared_ptr<TesmarIoMagician>(),
                                           holders.settings->state(), TimeSpan()));
    testing::drainEvents();
  }
  // Searches all descendants, including hidden ones and those in stacked views that are not
  // current. A label found here need not be visible, which is why the tests check the current view
  // separately.
  static QStringList labelsOf(QWidget* in) {
    QStringList texts;
    for (auto* label : in->findChildren<QLabel*>()) texts << label->text();
    return texts;
  }
  static std::vector<GaitChart*> chartsOf(QWidget* page) {
    // Widgets released with deleteLater stay children until their deferred deletion is delivered,
    // so replaced charts would otherwise be counted along with the new ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<GaitChart*> charts;
    for (auto* widget : page->findChildren<QWidget*>("gaitChart")) {
      if (auto* chart = dynamic_cast<GaitChart*>(widget)) charts.push_back(chart);
    }
    return charts;
  }
};

TEST_F(GaitPageTest, ProgressThenOverviewSummaryAndTheChartsOfAPressureFile) {
  auto page = open();
  // No outcome has been supplied yet, so the page is still on its progress view.
  EXPECT_EQ(page->views()->currentWidget()->objectName(), BasicGaitAnalysisPage::kProgress);
  EXPECT_TRUE(labelsOf(page.get()).contains("Detecting steps…"));
  EXPECT_TRUE(labelsOf(page.get()).contains("Basic gait analysis"));
  EXPECT_EQ(page->findChild<QToolButton*>(BasicGaitAnalysisPage::kSettingsButton)->toolTip(), "Step detection settings");
  auto results = walkResults(AnalysisFileType::tesmar);
  results.maskStepReports = oneReport();
  calculate(Success(results));
  ASSERT_EQ(page->views()->currentWidget()->objectName(), BasicGaitAnalysisPage::kContent);
  const auto texts = labelsOf(page.get());
  for (const char* expected : {"Data overview", "File name", "walk.tesmar", "Sample rate", "10 ms", "Measurement length",
                               "0:01:00.000", "Start", "0:00:00.000", "End", "Step summary", "Number of steps", "199",
                               "Factor of imbalance (R)", "12.35 %", "Average cadence (steps/min)", "110",
                               "Average force curve (N)", "Peak force (N)", "Cadence (steps/min)", "Swing time (ms)",
                               "Contact time (ms)", "Stride (ms)", "First contact Anterior-Posterior Direction (mm)",
                               "First contact Medio-Lateral Direction (mm)", "Loading rate (N/ms)"}) {
    EXPECT_TRUE(texts.contains(expected)) << expected;
  }
  // The results do hold a strike index series; the pressure file type is what keeps its chart
  // away.
  EXPECT_FALSE(texts.contains("First contact (A/P) (%)"));
  auto* maskSteps = page->findChild<QWidget*>("gait-mask-step-results");
  ASSERT_NE(maskSteps, nullptr);
  page->findChild<QScrollArea*>()->ensureWidgetVisible(maskSteps);
  testing::drainEvents();
  testing::saveScreenshot(page.get(), "gait_page_pressure_mask_steps");
  const auto charts = chartsOf(page.get());
  // The average force curve comes first, then peak force, cadence, swing, contact, stride, the two
  // first contact directions and loading rate. The indexes 0, 1 and 6 below depend on this order.
  ASSERT_EQ(charts.size(), 9u);
  // Peak force: the 150 right points smoothed with a window of 10, the last one alone; 49 left
  // points as they are.
  const auto* peak = charts[1];
  ASSERT_EQ(peak->series().size(), 2u);
  EXPECT_EQ(peak->series()[0].name, "Left");
  // A window of 10 would give the mean of 5 to 14, which is 9.5, so a value of 5 proves that the
  // left side is unsmoothed.
  EXPECT_EQ(peak->series()[0].points[5].value, 5);
  // The window looks forward: the first point becomes the mean of 0 to 9, which is 4.5, and its
  // length shrinks towards the end.
  EXPECT_DOUBLE_EQ(peak->series()[1].points[0].value, 4.5);
  EXPECT_DOUBLE_EQ(peak->series()[1].points.back().value, 149);
  EXPECT_EQ(peak->xMin(), 0);
  // The axis spans the time frame and not the data, which runs from 100 to 58210.
  EXPECT_EQ(peak->xMax(), 60000);
  // The average force curve runs from 0 to its average's last point, with three lines.
  EXPECT_EQ(charts[0]->series().size(), 3u);
  EXPECT_EQ(charts[0]->series()[2].name, "Average");
  EXPECT_EQ(charts[0]->xMax(), 590);
  // A series of one point shows its marker; longer ones do not.
  const auto* apDirection = charts[6];
  EXPECT_TRUE(apDirection->series()[0].markers);
  EXPECT_FALSE(apDirection->series()[1].markers);
  // A tap shows the nearest point's value.
  auto* shown = const_cast<GaitChart*>(apDirection);
  page->findChild<QScrollArea*>()->ensureWidgetVisible(shown);
  testing::drainEvents();
  // pixelOf turns the data point (2000, 0) into widget coordinates, so the click hits the single
  // left point whatever the chart's size. The nearest right point is at 1000.
  QTest::mouseClick(shown, Qt::LeftButton, {}, shown->pixelOf(2000, 0).toPoint());
  EXPECT_EQ(shown->trackballText(), "Left: 0.00");
  testing::saveScreenshot(page.get(), "gait_page_pressure");
  // The scroll bar limits the value to its maximum, so any large number scrolls to the end.
  page->findChild<QScrollArea*>()->verticalScrollBar()->setValue(100000);
  testing::drainEvents();
  testing::saveScreenshot(page.get(), "gait_page_pressure_charts");
  QTest::mouseClick(page->findChild<QToolButton*>(BasicGaitAnalysisPage::kBackButton), Qt::LeftButton);
  EXPECT_TRUE(wentBack);
}

TEST_F(GaitPageTest, AForceFileShowsThePercentFirstContactAndNoMaskPanel) {
  auto page = open("walk.load");
  calculate(Success(walkResults(AnalysisFileType::ombrilex)));
  const auto texts = labelsOf(page.get());
  EXPECT_TRUE(texts.contains("First contact (A/P) (%)"));
  EXPECT_FALSE(texts.contains("First contact Anterior-Posterior Direction (mm)"));
  EXPECT_FALSE(texts.contains("First contact Medio-Lateral Direction (mm)"));
  EXPECT_EQ(page->findChild<QWidget*>("gait-mask-step-results"), nullptr);
  // One fewer than for a pressure file, since a single percentage chart takes the place of the two
  // direction charts.
  EXPECT_EQ(chartsOf(page.get()).size(), 8u);
  testing::saveScreenshot(page.get(), "gait_page_force");
}

TEST_F(GaitPageTest, NoStepsSaysSoWithTheDetectionThatFoundNoneInsteadOfEmptyCharts) {
  auto page = open();
  AnalysisResultsForBgaPage none;
  none.fileType = AnalysisFileType::tesmar;
  none.endTime = std::chrono::milliseconds(60000);
  none.framePeriods = {std::chrono::milliseconds(10)};
  none.measurementDuration = std::chrono::milliseconds(60000);
  // A list that is present but empty, so the page cannot take the mere presence of a curve as a
  // reason to draw it.
  none.averageForceCurve.both = StepFeatureList{};
  none.imbalanceSide = "R";
  // These three differ from the default settings of 30, 200 and 3000, so the message below must
  // take its numbers from the results and not from the current settings.
  none.detection.lowerForceThreshold = 45;
  none.detection.minimumCycleDuration = 250;
  none.detection.maximumCycleDuration = 2000;
  calculate(Success(none));
  ASSERT_EQ(page->views()->currentWidget()->objectName(), BasicGaitAnalysisPage::kContent);
  auto* card = page->findChild<QWidget*>(BasicGaitAnalysisPage::kNoSteps);
  ASSERT_NE(card, nullptr);
  // Searching the card alone makes sure the message belongs to it and not to another part of the
  // page.
  const auto texts = labelsOf(card);
  EXPECT_TRUE(texts.contains("No steps found"));
  EXPECT_TRUE(texts.contains("No run of frames at or above the force threshold of 45 N lasted longer than 250 ms and "
                             "shorter than 2000 ms."))
      << texts.join(" | ").toStdString();
  ASSERT_NE(card->findChild<QPushButton*>("gait-no-steps-settings"), nullptr);
  EXPECT_EQ(card->findChild<QPushButton*>("gait-no-steps-settings")->text(), "Step detection settings");
  // The overview stays, to pick another time frame; no summary of nothing and no empty charts.
  EXPECT_NE(page->findChild<QWidget*>("gait-data-overview"), nullptr);
  EXPECT_FALSE(labelsOf(page.get()).contains("Number of steps"));
  EXPECT_TRUE(chartsOf(page.get()).empty());
  testing::saveScreenshot(page.get(), "gait_page_no_steps");
  page->resize(1600, 1000);
  testing::drainEvents();
  testing::saveScreenshot(page.get(), "gait_page_no_steps_full");
}

TEST_F(GaitPageTest, TheSliderChangesTheFrameOnlyOnSaveAndAFailureOffersRetry) {
  auto page = open();
  calculate(Success(walkResults(AnalysisFileType::tesmar)));
  const auto before = requests.size();
  auto* slider = dynamic_cast<TimeSliderWithSave*>(page->findChild<QWidget*>("TimeSliderWithSave"));
  ASSERT_NE(slider, nullptr);
  // Moves the handles without saving: the slider's own label follows, while the shared time frame
  // stays at 60000 and no request is made.
  slider->setValues(1500.7, 20000.2);
  testing::drainEvents();
  EXPECT_EQ(holders.timeFrame->state().timeFrameEnd, 60000);
  EXPECT_EQ(requests.size(), before);
  EXPECT_TRUE(labelsOf(page.get()).contains("00:00:20"));
  // Save with start equal to end changes nothing.
  slider->setValues(3000, 3000);
  QTest::mouseClick(page->findChild<QPushButton*>("gait-slider-save"), Qt::LeftButton);
  EXPECT_EQ(requests.size(), before);
  slider->setValues(1500.7, 20000.2);
  // Set before the click because saving starts the calculation that reads it.
  next = Result<std::string, AnalysisResultsForBgaPage>(Failure(std::string("MeasurementIoMagicianFailure.headerIsBroken")));
  QTest::mouseClick(page->findChild<QPushButton*>("gait-slider-save"), Qt::LeftButton);
  testing::drainEvents();
  ASSERT_EQ(requests.size(), before + 1);
  // Fractions of a millisecond are cut off: 1500.7 becomes 1500, where rounding would give 1501.
  EXPECT_EQ(requests.back().timeSpan, TimeSpan::fromMilliseconds(1500, 20000));
  ASSERT_EQ(page->views()->currentWidget()->objectName(), BasicGaitAnalysisPage::kError);
  EXPECT_TRUE(labelsOf(page.get()).contains("MeasurementIoMagicianFailure.headerIsBroken"));
  testing::saveScreenshot(page.get(), "gait_page_failure");
  next = Result<std::string, AnalysisResultsForBgaPage>(Success(walkResults(AnalysisFileType::tesmar)));
  QTest::mouseClick(page->findChild<QPushButton*>(BasicGaitAnalysisPage::kRetryButton), Qt::LeftButton);
  testing::drainEvents();
  // Retry asks for the whole measurement although 1500 to 20000 stays saved. The new results end
  // at 60000, so the 20 s label checked below has to come from the time frame holder.
  EXPECT_EQ(requests.back().timeSpan, TimeSpan());
  EXPECT_EQ(page->views()->currentWidget()->objectName(), BasicGaitAnalysisPage::kContent);
  // The tiles show the saved frame.
  EXPECT_TRUE(labelsOf(page.get()).contains("0:00:20.000"));
}

TEST_F(GaitPageTest, TheSettingsDialogKeepsEachInvalidFieldAndSavesTheOthers) {
  auto page = open();
  calculate(Success(walkResults(AnalysisFileType::tesmar)));
  const auto before = requests.size();
  // The callback stands in for the user: it edits the open dialog, and its result decides whether
  // the edits are saved. Fields 0 to 3 are threshold, minimum, maximum and percentage.
  page->openSettings([](GaitSettingsDialog& dialog) {
    dialog.resize(420, 360);
    testing::saveScreenshot(&dialog, "gait_settings_dialog");
    EXPECT_EQ(dialog.field(0)->text(), "30");
    dialog.field(0)->setText("0");
    dialog.field(1)->setText("abc");
    dialog.field(2)->setText("2500");
    dialog.field(3)->setText("150");
    return true;
  });
  const auto& settings = holders.settings->state();
  // The texts "0", "abc" and "150" are refused one by one, so threshold, minimum and percentage
  // keep 30, 200 and 0 while the valid 2500 goes through.
  EXPECT_EQ(settings.lowerForceThreshold, 30);
  EXPECT_EQ(settings.minimumCycleDuration, 200);
  EXPECT_EQ(settings.maximumCycleDuration, 2500);
  EXPECT_EQ(settings.averageMaximumForcePercentage, 0);
  testing::drainEvents();
  // All fields are saved in one update, so one save costs one calculation, again over the whole
  // measurement.
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().maximumCycleDuration, 2500);
  EXPECT_EQ(requests.back().timeSpan, TimeSpan());
  // "No" saves nothing.
  page->openSettings([](GaitSettingsDialog& dialog) {
    dialog.field(2)->setText("900");
    return false;
  });
  EXPECT_EQ(holders.settings->state().maximumCycleDuration, 2500);
}

TEST(GaitTextsTest, DurationAndSliderTexts) {
  EXPECT_EQ(gaitDurationText(1500), "0:00:01.500");
  // 3723004 ms is 3600000 + 120000 + 3000 + 4. The slider text of the same time drops the
  // milliseconds and pads the hours to two digits.
  EXPECT_EQ(gaitDurationText(3723004), "1:02:03.004");
  EXPECT_EQ(gaitSliderTimeText(3723004.9), "01:02:03");
  // A series of 49 points comes back unchanged, the same rule that leaves the left peak force line
  // raw.
  EXPECT_EQ(applyMovingAverageFilter(seriesOf(49)), seriesOf(49));
}

}  // namespace
}  // namespace quantorium
