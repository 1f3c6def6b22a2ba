// The mask step results card as a user reads it: choices, summary, curve, statistics and the
// paged step table, and the group labels in every form.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>

#include <cmath>

#include "foundation/persisted_state_store.h"
#include "mask_results/mask_calculation_settings_cubit.h"
#include "mask_results/mask_chart_toolbar.h"
#include "mask_results/mask_step_results.h"
#include "texts/app_localizations.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

// A step record of n samples whose values are `base` + sample index; complete unless gaps.
MaskStepRecord record(int number, double base, int n = 3, int gaps = 0) {
  // The statistics come from real samples, so the expected table texts can be worked out by hand:
  // base 40 with three samples gives 40, 41 and 42.
  MaskStepRecord r;
  r.number = number;
  r.startSeconds = number * 1.5;
  for (int i = 0; i < n; ++i) {
    const double v = base + i;
    // The last metric is ten times the others, so a test can tell from a text alone whether
    // all-cells or loaded-cells values are shown.
    r.statistics.add({i, i * 0.01, {v, v, v, v, 10 * v}});
  }
  // Consecutive frames with rising times produce no gaps of their own, so the count ends up
  // exactly as passed in.
  r.statistics.gaps += gaps;
  // A record with gaps keeps its curves unfilled, as calculateMaskStepReports does for incomplete
  // steps.
  if (gaps == 0) {
    for (auto& curve : r.normalized) curve.fill(base);
    r.normalized[4].fill(10 * base);
  }
  return r;
}

std::shared_ptr<const std::vector<MaskStepReport>> reportsOf(std::vector<std::vector<MaskStepRecord>> steps,
                                                             std::vector<std::string> groups) {
  auto out = std::make_shared<std::vector<MaskStepReport>>();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Steps and groups are paired by index, so groups needs at least as many entries as steps.
    // Every area is named Heel, which leaves the group as the only difference between the choices.
    out->emplace_back(MaskResultChannel(TesmarArea({}, "area" + std::to_string(i), "Heel")), steps[i], groups[i]);
  }
  return out;
}

// QTableWidget derives from QTableView, so the pointer type picks the overload. This one needs a
// header item in every column, as horizontalHeaderItem returns null where none was set.
QStringList headersOf(const QTableWidget* table) {
  QStringList out;
  for (int c = 0; c < table->columnCount(); ++c) out << table->horizontalHeaderItem(c)->text();
  return out;
}

QStringList headersOf(const QTableView* table) {
  QStringList out;
  for (int c = 0; c < table->model()->columnCount(); ++c) out << table->model()->headerData(c, Qt::Horizontal).toString();
  return out;
}

// Member order matters: settings is built from store, and widget, declared last, is destroyed
// before the settings it was given.
struct Page {
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  MaskCalculationSettingsCubit settings{store};
  QWidget widget;
  Page() { provideMaskCalculationSettings(&widget, &settings); }
  // The destructor body runs before any member is destroyed, so the cubit is closed while the
  // widget and the store still exist.
  ~Page() { settings.close(); }
};

TEST(MaskStepResults, GroupLabelsAndSummaries) {
  const auto english = lookupAppLocalizations(Locale{"en", "", ""});
  const auto chinese = lookupAppLocalizations(Locale{"zh", "", ""});
  const std::pair<std::string, QString> cases[] = {{"Left steps", "Left steps"},
                                                   {"Right steps", "Right steps"},
                                                   {"Steps · T-0042", QString::fromUtf8("Steps · T-0042")},
                                                   {"Steps · ", QString::fromUtf8("Steps · ")},
                                                   {"Both feet", "Both feet"}};
  for (const auto& [group, shown] : cases) EXPECT_EQ(maskStepGroupLabel(*english, group), shown) << group;
  EXPECT_EQ(maskStepGroupLabel(*chinese, "Both feet"), "Both feet") << "unknown forms stay unchanged in every language";
  EXPECT_EQ(maskStepGroupLabel(*chinese, "Left steps"), QString::fromUtf8("左步"));

  // The four numbers are minimum, maximum, mean and SD. With no values all are NaN, while a single
  // value has an SD of 0.
  const auto none = maskStepSummary({});
  for (double v : none) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(maskStepSummary({7}), (std::array<double, 4>{7, 7, 7, 0}));
  const auto three = maskStepSummary({1, 2, 6});
  EXPECT_DOUBLE_EQ(three[2], 3);
  // Around the mean of 3 the squares are 4, 1 and 9, and 14 / 2 = 7.
  EXPECT_DOUBLE_EQ(three[3], std::sqrt(7.0));
  // The NaN sits between two numbers on purpose: it must reach both extremes, though a plain
  // comparison would pass over it.
  const auto withNan = maskStepSummary({1, NAN, 3});
  EXPECT_TRUE(std::isnan(withNan[0]));
  EXPECT_TRUE(std::isnan(withNan[1]));
}

TEST(MaskStepResults, AnEmptyListShowsNothing) {
  // The page is declared before the card, here and in the tests below, so the card is destroyed
  // before the widget and settings it uses.
  Page page;
  MaskStepResults card(std::make_shared<const std::vector<MaskStepReport>>(), &page.widget);
  EXPECT_EQ(card.reportChooser(), nullptr);
  EXPECT_TRUE(card.findChildren<QLabel*>().isEmpty());
}

TEST(MaskStepResults, ChoicesCurveStatisticsAndTable) {
  Page page;
  std::vector<MaskStepRecord> steps;
  // The bases run from 10 to 70, and step 4 alone has a gap, so it is listed everywhere but left
  // out of the curves and the statistics across steps.
  for (int i = 1; i <= 7; ++i) steps.push_back(record(i, i * 10, 3, i == 4 ? 1 : 0));
  MaskStepResults card(reportsOf({steps, {record(1, 5, 0, 1)}}, {"Left steps", "Steps · T-7"}), &page.widget);
  EXPECT_EQ(card.title()->text(), QString::fromUtf8("Mask · Steps"));
  EXPECT_EQ(card.reportChooser()->itemText(1), QString::fromUtf8("Heel · Steps · T-7"));
  EXPECT_EQ(card.metricChooser()->itemText(2), "Mean pressure (kPa)");
  ASSERT_EQ(card.stepChooser()->count(), 8) << "Mean ± SD and every step, also the one with gaps";
  EXPECT_EQ(card.stepChooser()->itemText(0), QString::fromUtf8("Mean ± SD"));
  // Entry 0 is the mean, so in this chooser the entry index equals the step number.
  EXPECT_EQ(card.stepChooser()->itemText(4), "Step 4");
  EXPECT_EQ(card.summary()->text(), QString::fromUtf8("7 steps · 6 complete curves"));
  EXPECT_TRUE(card.chart()->showsBand());
  EXPECT_EQ(card.chart()->lineName(), "Mean");

  EXPECT_EQ(headersOf(card.statistics()), (QStringList{"Across steps", "Min", "Max", "Mean", "SD", "Impulse (N·s)"}));
  // Row "Mean", column "Max": the mean of the complete steps' maxima (12, 22, 32, 52, 62, 72).
  EXPECT_EQ(card.statistics()->item(2, 2)->text(), "42.00");
  // Row and column are both the minimum: the smallest of the complete steps' minima, which is step
  // 1's 10.
  EXPECT_EQ(card.statistics()->item(0, 1)->text(), "10.00");

  EXPECT_EQ(headersOf(card.stepTable()),
            (QStringList{"Step", "Time (s)", "Min", "Max", "Mean", "SD", "Impulse (N·s)", "Gaps"}));
  EXPECT_EQ(card.stepModel()->rowCount(), 5) << "five rows a page";
  // The time is 4 x 1.5 s. The impulse is the trapezoid sum over two intervals of 0.01 s: 0.405 +
  // 0.415 = 0.82.
  EXPECT_EQ(*card.stepModel()->rowTexts(3), (QStringList{"4", "6.00", "40.00", "42.00", "41.00", "1.00", "0.82", "1"}));
  EXPECT_FALSE(card.stepModel()->rowTexts(7).has_value());
  card.resize(900, 860);
  testing::saveScreenshot(&card, "mask_step_results");
  card.nextPage()->click();
  EXPECT_EQ(card.stepModel()->rowCount(), 2);
  // Model rows count from the start of the page, so row 0 of the second page is the sixth step.
  EXPECT_EQ(card.stepModel()->index(0, 0).data().toString(), "6");

  // selectStep takes a zero-based index into the records, unlike the chooser with its mean entry:
  // 3 is step 4, the one with a gap.
  card.selectStep(3);
  EXPECT_FALSE(card.chart()->showsBand());
  EXPECT_FALSE(card.chart()->lineName().has_value()) << "a step with gaps draws nothing";
  card.selectStep(4);
  EXPECT_EQ(card.chart()->lineName(), "Step 5");

  // Area: no integral column anywhere; the metric keeps the selected step.
  card.selectMetric(3);
  EXPECT_EQ(card.statistics()->columnCount(), 5);
  EXPECT_EQ(headersOf(card.stepTable()).size(), 7);
  EXPECT_EQ(card.selectedStep(), 4);
  // The table was still on its second page from the click above, so this shows a real reset.
  EXPECT_EQ(card.stepModel()->page(), 0) << "a new metric starts at the first page";
}

TEST(MaskStepResults, TheMeanPressureModeSwitchesMetricsAndResetsThePage) {
  Page page;
  std::vector<MaskStepRecord> steps;
  // Six records are one more than a page holds, so there is a second page to leave when the mode
  // changes.
  for (int i = 1; i <= 6; ++i) steps.push_back(record(i, i));
  MaskStepResults card(reportsOf({steps}, {"Right steps"}), &page.widget);
  card.selectMetric(2);
  EXPECT_EQ(card.effectiveMetric(), 2);
  card.nextPage()->click();
  ASSERT_EQ(card.stepModel()->page(), 1);
  // The mode is changed in the shared settings and not through the card, so the card has to follow
  // from outside; metric 2 then reads its values from metric 4.
  page.settings.emit(MeanPressureMode::allCells);
  EXPECT_EQ(card.effectiveMetric(), 4);
  EXPECT_EQ(card.stepModel()->page(), 0);
  EXPECT_EQ(card.stepModel()->rowTexts(0)->at(2), "10.00") << "all-cells values";
  EXPECT_EQ(card.statistics()->item(0, 1)->text(), "10.00");
  // This is the opposite direction: a choice made in the card is written to the settings, and the
  // table shows the loaded-cells values again.
  card.meanPressure()->choose(MeanPressureMode::loadedCells);
  EXPECT_EQ(page.settings.state(), MeanPressureMode::loadedCells);
  EXPECT_EQ(card.stepModel()->rowTexts(0)->at(2), "1.00");
}

TEST(MaskStepResults, NoCompleteStepsLeaveAnEmptyChartAndDashes) {
  Page page;
  MaskStepResults card(reportsOf({{record(1, 5, 2, 1), record(2, 6, 0, 1)}}, {"Left steps"}), &page.widget);
  EXPECT_EQ(card.summary()->text(), QString::fromUtf8("2 steps · 0 complete curves"));
  EXPECT_FALSE(card.chart()->showsBand());
  EXPECT_FALSE(card.chart()->lineName().has_value());
  for (int r = 0; r < 4; ++r) {
    // The statistics across steps use complete steps only, so there is nothing to summarize,
    // although the first record does hold samples.
    for (int c = 1; c < card.statistics()->columnCount(); ++c) EXPECT_EQ(card.statistics()->item(r, c)->text(), QString::fromUtf8("—"));
  }
  EXPECT_EQ(card.stepModel()->rowCount(), 2);
  // The minimum of an empty accumulation is still at its infinite start value, and the step table
  // prints it as it is.
  EXPECT_EQ(card.stepModel()->rowTexts(1)->at(2), "inf") << "a step without samples shows its infinite minimum";
  EXPECT_EQ(card.stepModel()->rowTexts(1)->last(), "1");
}

TEST(MaskStepResults, ANewListReturnsToTheFirstReportAndKeepsTheMetric) {
  Page page;
  MaskStepResults card(reportsOf({{record(1, 1)}, {record(1, 2), record(2, 3)}}, {"Left steps", "Right steps"}), &page.widget);
  card.selectReport(1);
  card.selectMetric(1);
  // Index 1 exists only in the old second report. The new first report has a single step, so a
  // selection carried over would point past its end.
  card.selectStep(1);
  card.setReports(reportsOf({{record(1, 1)}, {record(1, 2)}}, {"Left steps", "Right steps"}));
  EXPECT_EQ(card.reportChooser()->currentIndex(), 0);
  // No selected step stands for the mean ± SD entry.
  EXPECT_FALSE(card.selectedStep().has_value());
  EXPECT_EQ(card.metricChooser()->currentIndex(), 1);
}

}  // namespace
}  // namespace quantorium
