/*
 * Checks catalogue texts in several languages by comparing whole strings after their arguments
 * were inserted. Numbers go in as plain digits without grouping: 12000 stays "12000" in German
 * too.
 */
#include <gtest/gtest.h>

#include "texts/app_localizations.h"

namespace quantorium {
namespace {

std::shared_ptr<const AppLocalizations> texts(const char* language, const char* script = "") {
  return AppLocalizations::delegate().load(Locale{language, script, ""});
}

TEST(ArchiveTextsTest, CountsAndListsAreInsertedAsWritten) {
  const auto en = texts("en");
  struct Case {
    // The rows keep QString values, so a catalogue loaded inside a row may go once the row is
    // built.
    QString actual;
    QString expected;
  };
  // The count 1 keeps "measurement(s)" as well: there is no separate singular form.
  const Case cases[] = {
      {en->confirmDeleteSelectedMeasurements(1), "Delete 1 selected measurement(s)?"},
      {en->confirmDeleteSelectedMeasurements(1250), "Delete 1250 selected measurement(s)?"},
      {en->selectedMeasurementsDeletePartialFailure(3, 1), "Deleted 3 measurement(s); 1 failed"},
      {en->selectedMeasurementsDeletePartialFailure(0, 2), "Deleted 0 measurement(s); 2 failed"},
      {en->selectedMeasurementsAsciiStoredIn("/a\n/b"), "Stored in:\n/a\n/b"},
      {en->legacyPressureRangeExceeded("D1", "12.50", "0", ""),
       "Legacy export stopped for D1: peak pressure 12.50 kPa exceeds the export range (0 kPa). No files were "
       "written. "},
      {texts("de")->selectedMeasurementsCount(12000), "12000 ausgewählt"},
      {texts("zh")->selectedMeasurementsCount(3), QString::fromUtf8("已选择 3 项")},
      {texts("es")->no(), "No."},
      {texts("ja")->syncHulvaFiles(), QString::fromUtf8("HULVA ファイルを同期する")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
  // The arrow is looked up by its code point, so the check needs no non-ASCII character in the
  // source.
  EXPECT_TRUE(en->asciiConversionFailedBody().contains(QChar(0x2192)));
}

}  // namespace
}  // namespace quantorium
