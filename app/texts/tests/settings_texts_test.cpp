/*
 * Checks the texts of the settings pages: exact English wording, selected translations, and how
 * numbers, versions and notes are placed. Fixed wording is tested with rows of expected text and
 * accessor, while properties that must hold in all languages are tested by looping over the
 * supported locales. Some texts are built from others, as a refresh note is made first and then
 * passed into the firmware message.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "texts/app_localizations.h"

namespace quantorium {
namespace {

using SettingsText = std::function<QString(const AppLocalizations&)>;

// Decodes the literals as UTF-8, so that Japanese and Chinese rows compare as characters.
QString settingsUtf8(const char* utf8) { return QString::fromUtf8(utf8); }

// Gives the table for a language and optional script, without a region; the caller owns it.
std::unique_ptr<AppLocalizations> settingsTable(const std::string& language, const std::string& script = "") {
  return lookupAppLocalizations(Locale{language, script, ""});
}

// Exact wording, so a change to an English text has to be made here as well. That includes the
// limit 31536000, which is written into the sentence and is not passed as an argument.
TEST(SettingsTextsTest, TheSettingsPagesInEnglish) {
  // None of these texts takes an argument, so a member function is enough for each row and no
  // lambda is needed.
  const std::pair<const char*, SettingsText> cases[] = {
      {"General settings", &AppLocalizations::generalSettings},
      {"Clouds and Storage", &AppLocalizations::cloudsAndStorage},
      {"Display Settings", &AppLocalizations::displaySettings},
      {"Language", &AppLocalizations::language},
      {"Smooth color gradient for pressure", &AppLocalizations::smoothPressure},
      {"Colored geometry borders in TESMAR masks (Experimental)", &AppLocalizations::coloredGeometryBorders},
      {"Use area colors for geometry cell borders", &AppLocalizations::coloredGeometryBordersDescription},
      {"Geometry border width (0 hides borders)", &AppLocalizations::geometryBorderWidth},
      {"3D rendering", &AppLocalizations::pressure3DRendering},
      {"Columns", &AppLocalizations::pressure3DColumns},
      {"Surface", &AppLocalizations::pressure3DSurface},
      {"Cell border color (without masks)", &AppLocalizations::cellBorderColor},
      {"Mask outline width (0 hides outlines)", &AppLocalizations::maskBorderWidth},
      {"3D surface edge colour", &AppLocalizations::pressure3DSurfaceEdges},
      {"Fraction digits for pressure values:", &AppLocalizations::fractionDigitsPressure},
      {"Fraction digits for force values:", &AppLocalizations::fractionDigitsForce},
      {"Fraction digits for area values:", &AppLocalizations::fractionDigitsArea},
      {"Opening archive measurements", &AppLocalizations::archivePreviewTitle},
      {"Show all", &AppLocalizations::archivePreviewShowAll},
      {"Show first seconds", &AppLocalizations::archivePreviewShowFirst},
      {"Seconds", &AppLocalizations::archivePreviewSeconds},
      {"Enter a positive number of seconds (up to 31536000).", &AppLocalizations::archivePreviewInvalidSeconds},
      {"Show all opens the complete time range. Long reads can be cancelled; change this setting to open a shorter "
       "range next time.",
       &AppLocalizations::archivePreviewOpeningHelp},
      {"Auto-upload new measurements to Google Drive", &AppLocalizations::autoUploadNewMeasurements},
      {"Auto-create ASCII after saving", &AppLocalizations::autoCreateAscii},
      {"Auto-upload created ASCII to Drive", &AppLocalizations::autoUploadAscii},
      {"Define up to four IDs to store with each measurement.", &AppLocalizations::measurementIdentificationDescription},
      {"Enable", &AppLocalizations::measurementIdentificationEnable},
      {"Default value", &AppLocalizations::measurementIdentificationDefaultValue},
  };
  const auto english = settingsTable("en");
  // A mismatch does not end the loop; all changed rows are reported in one run.
  for (const auto& [expected, text] : cases) EXPECT_EQ(text(*english), settingsUtf8(expected));
}

// The seconds are an argument, while LOAD and TESMAR are names that stay in Latin letters in each
// translation.
TEST(SettingsTextsTest, TheDurationHelpPlacesItsSecondsAndKeepsTheFileKindsInEveryLanguage) {
  EXPECT_EQ(settingsTable("en")->archivePreviewDurationHelp(600),
            settingsUtf8("Applies to LOAD and TESMAR. Default: 600 seconds."));
  EXPECT_EQ(settingsTable("ja")->archivePreviewDurationHelp(600), settingsUtf8("LOADとTESMARに適用されます。既定値：600秒。"));
  for (const Locale& locale : AppLocalizations::supportedLocales()) {
    const auto table = lookupAppLocalizations(locale);
    // Seven digits, so that a thousands separator would show: "1,234,567" does not contain
    // "1234567" and would fail.
    const QString help = table->archivePreviewDurationHelp(1234567);
    EXPECT_TRUE(help.contains("1234567") && help.contains("LOAD") && help.contains("TESMAR")) << locale.toString();
    // Every language carries the largest number of seconds as written.
    EXPECT_TRUE(table->archivePreviewInvalidSeconds().contains("31536000")) << locale.toString();
  }
}

// Covers texts whose arguments are finished strings as well as numbers. Lists, versions and times
// are formatted by the caller and must come out as they went in.
TEST(SettingsTextsTest, TheCardsStillToComeInEnglishWithTheirArguments) {
  const auto english = settingsTable("en");
  // The noun does not follow the count, so 1 also gives "files"; 12345 is written without
  // grouping.
  EXPECT_EQ(english->archiveCacheIndexingStarted(1), settingsUtf8("Archive indexing started for 1 files."));
  EXPECT_EQ(english->archiveCacheIndexingStarted(12345), settingsUtf8("Archive indexing started for 12345 files."));
  EXPECT_EQ(english->supportedValues("1, 3, 10, 16, 30"), settingsUtf8("Supported values: 1, 3, 10, 16, 30"));
  // An empty refresh note leaves the blank before it.
  EXPECT_EQ(english->firmwareDownloaded("1.4.2", ""), settingsUtf8("Firmware 1.4.2 downloaded successfully. "));
  // The note is a text of its own that brings its brackets along. refreshedAt yields "(Refreshed:
  // 17/12/2026 10:00)", and the message puts it after the blank that follows its full stop.
  EXPECT_EQ(english->firmwareDownloaded("1.4.2", english->refreshedAt("17/12/2026 10:00")),
            settingsUtf8("Firmware 1.4.2 downloaded successfully. (Refreshed: 17/12/2026 10:00)"));
  EXPECT_EQ(english->unknownVersion(), settingsUtf8("Unknown version"));
  EXPECT_EQ(english->archiveCacheRecreateFailed(), settingsUtf8("Could not recreate cache database."));
  EXPECT_EQ(english->externalPressureControlTitle(), settingsUtf8("External pressure control"));
  // The Japanese note has full-width brackets, which is why the brackets belong to the note and
  // not to the message around it.
  EXPECT_EQ(settingsTable("ja")->refreshedAt("x"), settingsUtf8("（更新: x）"));
  // The version follows the English words directly and the note comes last, in every language.
  EXPECT_EQ(english->availableFirmwareUpdate("2.0.0.1", "N"), settingsUtf8("Available firmware update: 2.0.0.1. N"));
  for (const Locale& locale : AppLocalizations::supportedLocales()) {
    // Sample values that cannot be mistaken for words of a translation.
    const QString text = lookupAppLocalizations(locale)->availableFirmwareUpdate("2.0.0.1", "NOTE");
    // The note is a sentence part of its own, so nothing may follow it, not even a full stop.
    EXPECT_TRUE(text.endsWith("NOTE") && text.indexOf("2.0.0.1") < text.indexOf("NOTE")) << locale.toString();
  }
}

// Rows where neighbouring tables are easily mixed up, above all the simplified and traditional
// Chinese ones: "语言" against "語言".
TEST(SettingsTextsTest, TellingRowsOfTheOtherLanguages) {
  struct Case {
    std::string language;
    std::string script;
    const char* expected;
    SettingsText text;
  };
  // The French "Surface en 3D" names the dimension where the English row is just "Surface", so a
  // translation need not mirror the English text word for word.
  const Case cases[] = {
      {"de", "", "Clouds und Speicher", &AppLocalizations::cloudsAndStorage},
      {"fr", "", "Clouds et stockage", &AppLocalizations::cloudsAndStorage},
      {"fr", "", "Surface en 3D", &AppLocalizations::pressure3DSurface},
      {"de", "", "Sprache", &AppLocalizations::language},
      {"zh", "", "语言", &AppLocalizations::language},
      {"zh", "Hant", "語言", &AppLocalizations::language},
      {"zh", "", "显示设置", &AppLocalizations::displaySettings},
      {"zh", "Hant", "顯示設定", &AppLocalizations::displaySettings},
  };
  for (const Case& c : cases) {
    // Names the language, script and expected text, since one key is tested for several languages.
    SCOPED_TRACE(c.language + c.script + " " + c.expected);
    EXPECT_EQ(c.text(*settingsTable(c.language, c.script)), settingsUtf8(c.expected));
  }
  // Each language names the sections in its own words.
  for (const Locale& locale : AppLocalizations::supportedLocales()) {
    // English would be compared with itself and fail.
    if (locale.languageCode == "en") continue;
    const auto table = lookupAppLocalizations(locale);
    // Catches a table that still carries the English heading, without fixing what the translation
    // has to be.
    EXPECT_NE(table->generalSettings(), settingsUtf8("General settings")) << locale.toString();
    EXPECT_NE(table->displaySettings(), settingsUtf8("Display Settings")) << locale.toString();
  }
}

}  // namespace
}  // namespace quantorium
