// The texts of the mask editor: English as the catalogue gives them, the rows whose wording or
// argument order differ in other languages, and every key present in all eight tables.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "texts/app_localizations.h"

namespace quantorium {
namespace {

using Text = std::function<QString(const AppLocalizations&)>;

// Makes the table for a language, with an optional script and no region; the caller owns it.
std::unique_ptr<AppLocalizations> maskTextsFor(const std::string& language, const std::string& script = "") {
  return lookupAppLocalizations(Locale{language, script, ""});
}

// Pins the exact English texts, including those built from numbers and names.
TEST(MaskEditorTextsTest, EnglishTexts) {
  const auto en = maskTextsFor("en");
  // Member functions serve for texts without arguments, lambdas supply sample values for the
  // others. An empty area name leaves the blank before the bracket, giving " (left)", and the
  // device text keeps the plural "devices" even for 1 of 1.
  const std::pair<const char*, Text> cases[] = {
      {"Select configs to use for mask creation", &AppLocalizations::selectConfigsForMaskCreation},
      {"Mask creation done!", &AppLocalizations::maskCreationDone},
      {"Mask files on your computer:", &AppLocalizations::maskFilesOnComputer},
      {"Area 1", [](const AppLocalizations& t) { return t.areaNumber(1); }},
      {"Area 12", [](const AppLocalizations& t) { return t.areaNumber(12); }},
      {" (left)", [](const AppLocalizations& t) { return t.maskLeftAreaName(""); }},
      {"Heel (right)", [](const AppLocalizations& t) { return t.maskRightAreaName("Heel"); }},
      {"Can be applied to 1 of 1 devices", [](const AppLocalizations& t) { return t.maskCompatibleWithDevices(1, 1); }},
      {"Can be applied to 1 of 2 devices", [](const AppLocalizations& t) { return t.maskCompatibleWithDevices(1, 2); }},
      {"Copy cells: left → right", &AppLocalizations::extendLeftAreasToRight},
      {"Copy areas: right → left", &AppLocalizations::copyRightMasksToLeft},
      {"The last area cannot be deleted", &AppLocalizations::cannotDeleteLastArea},
  };
  // The expected text is added to the message so that a failing row can be found.
  for (const auto& [expected, text] : cases) EXPECT_EQ(text(*en), QString::fromUtf8(expected)) << expected;
}

// The first argument is the number of devices that fit, the second the total. Japanese, Korean and
// Chinese name the total first, so a translation that fills its places in argument order would
// claim 2 of 1.
TEST(MaskEditorTextsTest, CountsKeepTheirMeaningWhereTheTotalComesFirst) {
  struct Case {
    const char* language;
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      {"fr", "", "Applicable à 1 appareils sur 2"},
      {"ja", "", "2 台中 1 台のデバイスに適用できます"},
      {"ko", "", "2개 장치 중 1개에 적용 가능"},
      {"zh", "", "可应用于 2 个设备中的 1 个"},
      {"zh", "Hant", "可套用至 2 個裝置中的 1 個"},
  };
  for (const auto& c : cases) {
    // The counts 1 and 2 differ on purpose; with 1 and 1 an exchange would go unnoticed.
    EXPECT_EQ(maskTextsFor(c.language, c.script)->maskCompatibleWithDevices(1, 2), QString::fromUtf8(c.expected)) << c.language;
  }
  // Chinese uses full-width brackets without a blank before them, so an empty name leaves just the
  // bracketed side.
  EXPECT_EQ(maskTextsFor("zh")->maskLeftAreaName(""), QString::fromUtf8("（左）"));
  EXPECT_EQ(maskTextsFor("zh", "Hant")->maskRightAreaName("A"), QString::fromUtf8("A（右）"));
  EXPECT_EQ(maskTextsFor("de")->noActiveTesmarMask(), "Keine aktive TESMAR-Maske");
}

// Finds keys that were left in English or left empty in a translated table.
TEST(MaskEditorTextsTest, EveryLanguageHasItsOwnWords) {
  // A translation that rightly reads the same as the English word would fail below, so such a key
  // does not belong in this list.
  const Text keys[] = {&AppLocalizations::applyMask,         &AppLocalizations::openMaskFile,
                       &AppLocalizations::editMask,          &AppLocalizations::noAreasInMask,
                       &AppLocalizations::renameArea,        &AppLocalizations::newLabel,
                       &AppLocalizations::maskEditorUndo,    &AppLocalizations::maskEditorRedo,
                       &AppLocalizations::splitSharedMaskAreas, &AppLocalizations::mergeMatchingMaskAreas,
                       &AppLocalizations::copyLeftMasksToRight, &AppLocalizations::extendRightAreasToLeft};
  const auto en = maskTextsFor("en");
  // Given without a script, "zh" stands for the simplified table here.
  for (const char* language : {"de", "es", "fr", "ja", "ko", "zh"}) {
    const auto other = maskTextsFor(language);
    for (const auto& key : keys) {
      // Checked separately, because an empty text also differs from the English one and would pass
      // the next line.
      EXPECT_FALSE(key(*other).isEmpty()) << language;
      EXPECT_NE(key(*other), key(*en)) << language << ": " << key(*en).toStdString();
    }
  }
}

}  // namespace
}  // namespace quantorium
