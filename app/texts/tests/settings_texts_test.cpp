#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "texts/app_localizations.h"

namespace quantorium {
namespace {

using SettingsText = std::function<QString(const AppLocalizations&)>;

QString settingsUtf8(const char* utf8) { return QString::fromUtf8(utf8); }

std::unique_ptr<AppLocalizations> settingsTable(const std::string& language, const std::string& script = "") {
  return lookupAppLocalizations(Locale{language, script, ""});
}

TEST(SettingsTextsTest, TheSettingsPagesInEnglish) {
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
  for (const auto& [expected, text] : cases) EXPECT_EQ(text(*english), settingsUtf8(expected));
}

TEST(SettingsTextsTest, TheDurationHelpPlacesItsSecondsAndKeepsTheFileKindsInEveryLanguage) {
  EXPECT_EQ(settingsTable("en")->archivePreviewDurationHelp(600),
            settingsUtf8("Applies to LOAD and TESMAR. Default: 600 seconds."));
  EXPECT_EQ(settingsTable("ja")->archivePreviewDurationHelp(600), settingsUtf8("LOADとTESMARに適用されます。既定値：600秒。"));
  for (const Locale& locale : AppLocalizations::supportedLocales()) {
    const auto table = lookupAppLocalizations(locale);
    const QString help = table->archivePreviewDurationHelp(1234567);
    EXPECT_TRUE(help.contains("1234567") && help.contains("LOAD") && help.contains("TESMAR")) << locale.toString();
    // Every language carries the largest number of seconds as written.
    EXPECT_TRUE(table->archivePreviewInvalidSeconds().contains("31536000")) << locale.toString();
  }
}

TEST(SettingsTextsTest, TellingRowsOfTheOtherLanguages) {
  struct Case {
    std::string language;
    std::string script;
    const char* expected;
    SettingsText text;
  };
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
    SCOPED_TRACE(c.language + c.script + " " + c.expected);
    EXPECT_EQ(c.text(*settingsTable(c.language, c.script)), settingsUtf8(c.expected));
  }
  // Each language names the sections in its own words.
  for (const Locale& locale : AppLocalizations::supportedLocales()) {
    if (locale.languageCode == "en") continue;
    const auto table = lookupAppLocalizations(locale);
    EXPECT_NE(table->generalSettings(), settingsUtf8("General settings")) << locale.toString();
    EXPECT_NE(table->displaySettings(), settingsUtf8("Display Settings")) << locale.toString();
  }
}

}  // namespace
}  // namespace quantorium
