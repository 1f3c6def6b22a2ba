/*
 * Checks the texts and number formats of the charts. A locale selects a table class by language
 * and script, and the tables place ranges, reasons and percentages in the order of their language.
 * The duration, axis and frequency formatters work without a locale, as do the fixed English
 * labels at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "texts/visualization_formatting.h"
#include "texts/visualization_localizations.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

QString utf8Text(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(VisualizationLocalizationsTest, LocaleChoosesTheTable) {
  struct Case {
    Locale locale;
    // A reference, because std::type_info cannot be copied; the objects behind typeid last for the
    // whole program.
    const std::type_info& type;
    const char* loading;
  };
  const Case cases[] = {
      {{"zh", "Hant", ""}, typeid(VisualizationLocalizationsZhHant), "正在載入測量"},
      // A region alone keeps the simplified script.
      {{"zh", "", "TW"}, typeid(VisualizationLocalizationsZh), "正在加载测量"},
      {{"de", "", "CH"}, typeid(VisualizationLocalizationsDe), "Messung wird geladen"},
      {{"ko", "", ""}, typeid(VisualizationLocalizationsKo), "측정 로드 중"},
  };
  for (const Case& c : cases) {
    const auto table = lookupVisualizationLocalizations(c.locale);
    // typeid needs the table itself and not the smart pointer around it: applied to this reference
    // it yields the class actually made, such as the traditional Chinese one.
    const VisualizationLocalizations& made = *table;
    EXPECT_EQ(typeid(made), c.type) << c.locale.toString();
    EXPECT_EQ(table->chartLoadingMeasurement(), utf8Text(c.loading)) << c.locale.toString();
  }
  // Lookup throws for a language without a table, so isSupported should be asked first when the
  // locale is not known to be served.
  EXPECT_THROW(lookupVisualizationLocalizations(Locale{"pt", "", ""}), std::invalid_argument);
  EXPECT_FALSE(VisualizationLocalizations::delegate().isSupported(Locale{"iw", "", ""}));
  EXPECT_TRUE(VisualizationLocalizations::delegate().isSupported(Locale{"ja", "", "JP"}));
  // The traditional table falls back to the simplified one where both read alike.
  EXPECT_EQ(lookupVisualizationLocalizations(Locale{"zh", "Hant", ""})->chartCancel(), utf8Text("取消"));
}

// The reason is itself a text of the same table, passed in as the second argument. English puts
// the range inside the first sentence, Japanese begins with it.
TEST(VisualizationLocalizationsTest, ArgumentsGoWhereEachLanguagePutsThem) {
  const QString range = "0:00:01.000000 – 0:00:02.000000";
  const auto en = lookupVisualizationLocalizations(Locale{"en", "", ""});
  const auto ja = lookupVisualizationLocalizations(Locale{"ja", "", ""});
  EXPECT_EQ(en->chartUnableToLoadRange(range, en->chartReadFailed()),
            "Unable to load " + range + ".\nCould not read measurement data.");
  EXPECT_EQ(ja->chartUnableToLoadRange(range, ja->chartReadFailed()),
            range + utf8Text("を読み込めません。\n測定データを読み取れませんでした。"));
  struct Percent {
    const char* language;
    const char* expected;
  };
  for (const Percent& p : {Percent{"es", "42 %"}, Percent{"fr", "42\u00a0%"}, Percent{"zh", "42%"}, Percent{"en", "42%"}}) {
    EXPECT_EQ(lookupVisualizationLocalizations(Locale{p.language, "", ""})->chartLoadPercent(42), utf8Text(p.expected)) << p.language;
  }
}

TEST(VisualizationFormattingTest, Durations) {
  EXPECT_EQ(viz::formatDuration(0us), "0:00:00.000");
  // 3723.004 seconds are 1 hour, 2 minutes, 3 seconds and 4 milliseconds.
  EXPECT_EQ(viz::formatDuration(3'723'004ms), "1:02:03.004");
  // Hours keep counting past 24; there is no day part.
  EXPECT_EQ(viz::formatDuration(36h), "36:00:00.000");
  // Microseconds are cut off and not rounded, so 59.9999 seconds stay below the minute.
  EXPECT_EQ(viz::formatDuration(59'999'900us), "0:00:59.999");
  struct Axis {
    std::chrono::microseconds value, range;
    const char* expected;
  };
  // The range of the axis picks the form, not the value, so that all labels on one axis look
  // alike. Below 60 seconds it is plain seconds, from 60 seconds minutes, from 3600 seconds hours:
  // 3725.5 seconds read "3725.500", "62:05.500" or "1:02:05.500".
  const Axis cases[] = {
      {5'250ms, 30s, "5.250"},
      {5'250ms, 90s, "0:05.250"},
      {3'725'500ms, 59s, "3725.500"},
      {3'725'500ms, 60s, "62:05.500"},
      {3'725'500ms, 3600s, "1:02:05.500"},
  };
  for (const Axis& c : cases) EXPECT_EQ(viz::formatDurationForAxis(c.value, c.range), c.expected) << c.expected;
  EXPECT_EQ(viz::inHertz(10ms), "100Hz");
  // Whole hertz without rounding up: 1000 / 3 gives 333, and an interval of 2000 ms, half a hertz,
  // gives 0.
  EXPECT_EQ(viz::inHertz(3ms), "333Hz");
  EXPECT_EQ(viz::inHertz(2000ms), "0Hz");
  EXPECT_EQ(viz::inHertz(500us), "0Hz");
}

TEST(VisualizationFormattingTest, FixedEnglishLabels) {
  const auto& texts = viz::vizLocalization();
  EXPECT_EQ(texts.getParameterName(0), "Force");
  EXPECT_EQ(texts.getParameterName(3), "Mean pressure");
  // An index past the last name gives an empty text instead of failing.
  EXPECT_EQ(texts.getParameterName(4), "");
  EXPECT_EQ(texts.currentConfigurationPoint("12.5", "300"), "Current point: 12.5 kPa, AD 300");
  EXPECT_EQ(texts.currentSelectedCell("7"), "Current selected cell: 7");
  EXPECT_EQ(texts.configurationCell("7"), "Cell 7");
}

}  // namespace
}  // namespace quantorium
