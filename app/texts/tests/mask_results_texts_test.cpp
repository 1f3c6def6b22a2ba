/*
 * Checks the texts of the mask results: the step labels with their numbers and names, and the
 * terms of the statistics in seven languages. Each check fetches a table by language and script,
 * asks for one text and compares it exactly.
 */
#include <gtest/gtest.h>

#include "texts/app_localizations.h"

namespace quantorium {
namespace {

// The script is optional and the region stays empty; the caller owns the table.
std::unique_ptr<AppLocalizations> maskTable(const std::string& language, const std::string& script = "") {
  return lookupAppLocalizations(Locale{language, script, ""});
}

QString maskUtf8(const char* utf8) { return QString::fromUtf8(utf8); }

// Numbers and names go in untouched: no plural forms, no thousands separator and no trimming when
// the name is empty.
TEST(MaskResultsTextsTest, ArgumentsArePlacedAsTheyAre) {
  const auto english = maskTable("en");
  EXPECT_EQ(english->maskStepsSummary(1, 0), maskUtf8("1 steps · 0 complete curves")) << "no text changes with the count";
  EXPECT_EQ(english->maskStepsSummary(12000, 3), maskUtf8("12000 steps · 3 complete curves")) << "no grouping";
  EXPECT_EQ(english->maskStepNumber(3), "Step 3");
  EXPECT_EQ(maskTable("zh")->maskStepNumber(3), maskUtf8("第 3 步"));
  EXPECT_EQ(maskTable("zh", "Hant")->maskStepNumber(3), maskUtf8("第 3 步")) << "Traditional Chinese shows the Chinese text";
  EXPECT_EQ(english->maskDeviceStepGroup(""), maskUtf8("Steps · ")) << "an empty name keeps the blank";
  EXPECT_EQ(english->maskDeviceStepGroup("T-1"), maskUtf8("Steps · T-1"));
}

// Some languages abbreviate the standard deviation, as with "DE" and "ET", others write it out.
// The combined label must use the same form as the single one.
TEST(MaskResultsTextsTest, TheStatisticsWordsOfTheLanguages) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"de", "Standardabweichung", "Mittelwert ± Standardabweichung"},
      {"es", "DE", "Media ± DE"},
      {"fr", "ET", "Moyenne ± ET"},
      {"ja", "標準偏差", "平均 ± 標準偏差"},
      {"ko", "표준편차", "평균 ± 표준편차"},
      {"zh", "标准差", "平均 ± 标准差"},
      {"en", "SD", "Mean ± SD"},
  };
  // Both terms come from one table, so a change to one of them without the other shows up here.
  for (const auto& [language, sd, meanAndSd] : cases) {
    const auto table = maskTable(language);
    EXPECT_EQ(table->maskStatisticsSD(), maskUtf8(sd)) << language;
    EXPECT_EQ(table->maskMeanAndSD(), maskUtf8(meanAndSd)) << language;
  }
  const auto english = maskTable("en");
  EXPECT_EQ(english->maskMeanPressureLoadedCellsTooltip(), "Mean pressure: loaded cells (above cutoff)");
  EXPECT_EQ(english->maskStatisticsImpulse(), maskUtf8("Impulse (N·s)"));
  EXPECT_EQ(english->archiveChartTotal(), "Total");
  EXPECT_EQ(english->maskResizeChartsLegend(), "Drag to resize charts vs legend");
}

}  // namespace
}  // namespace quantorium
