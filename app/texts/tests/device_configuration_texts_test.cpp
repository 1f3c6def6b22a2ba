// The texts of the configuration pages, the details page, the SD storage explorer and the network
// overlap warning: English as the catalogue gives them, the rows whose wording or argument order
// differ in other languages, and the arguments in every language.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "texts/app_localizations.h"

namespace quantorium {
namespace {

using Text = std::function<QString(const AppLocalizations&)>;

// The expected texts are written as char literals and decoded here as UTF-8, so a row such as
// "デバイス ID TSM-1 用に作成" is compared as characters and not byte by byte.
QString u8text(const char* utf8) { return QString::fromUtf8(utf8); }

// Makes the table for a language and an optional script; the region is left empty. The script
// matters for Chinese, where "zh" with "Hant" gives other wording than "zh" alone. The caller owns
// the returned table.
std::unique_ptr<AppLocalizations> catalogueFor(const std::string& language, const std::string& script = "") {
  return lookupAppLocalizations(Locale{language, script, ""});
}

// Pins the English wording row by row. The comparison is exact, so case and blanks count: "Change
// device name" and "Change Device Name" are two different keys, and the blank that ends "Select
// config file for: " belongs to the text.
TEST(DeviceConfigurationTextsTest, EnglishTexts) {
  // Each row pairs the expected text with a way to get it from a table. A text without arguments
  // is named by its member function, which std::function calls on the table it is given; a text
  // with arguments needs a lambda that supplies sample values. The plural ending is such an
  // argument: count 1 with "" gives "1 file", count 3 with "s" gives "3 files". The download
  // progress also arrives as finished text, "0.00%".
  const std::pair<const char*, Text> cases[] = {
      {"Select config file for: ", &AppLocalizations::selectConfigFileForLabel},
      {"Device Name: Left mat", [](const AppLocalizations& t) { return t.maskDeviceNameWithValue("Left mat"); }},
      {"Not connected", &AppLocalizations::notConnected},
      {"Configuration files on your device:", &AppLocalizations::configFilesOnDevice},
      {"None found. \nPlease select a configuration file from your computer, it will be automatically uploaded to "
       "your device.",
       &AppLocalizations::noConfigFilesFoundInstruction},
      {"Could not load saved configurations from the device.", &AppLocalizations::errorLoadingDeviceConfigurations},
      {"Configuration files on your computer:", &AppLocalizations::configFilesOnComputer},
      {"Edit", &AppLocalizations::edit},
      {"An error occurred while loading the configuration file.", &AppLocalizations::errorLoadingConfigurationFile},
      {"Error importing configuration file", &AppLocalizations::errorImportingConfigurationFile},
      {"Apply failed", &AppLocalizations::applyFailedTitle},
      {"Save failed", &AppLocalizations::saveFailedTitle},
      {"Enter new filename", &AppLocalizations::enterNewFilename},
      {"Filename required", &AppLocalizations::filenameRequired},
      {"Filename must differ from original", &AppLocalizations::filenameMustDiffer},
      {"Save & Apply", &AppLocalizations::saveAndApply},
      {"Device configuration saved.", &AppLocalizations::deviceConfigurationSaved},
      {"Sensor Geometry", &AppLocalizations::sensorGeometryTitle},
      {"Export geometry and matrix (.txt)", &AppLocalizations::exportGeometryTxt},
      {"Problem applying configuration to device", &AppLocalizations::configApplyProblemTitle},
      {"Configuration file C:/a.tesmarconfig",
       [](const AppLocalizations& t) { return t.configApplyProblemFileLine("C:/a.tesmarconfig"); }},
      {"Created for device ID: TSM-1", [](const AppLocalizations& t) { return t.configApplyProblemCreatedFor("TSM-1"); }},
      {"Could not be applied to device ID: TSM-2",
       [](const AppLocalizations& t) { return t.configApplyProblemCouldNotApplyTo("TSM-2"); }},
      {"If configuration was created for other device adjustment required.",
       &AppLocalizations::configApplyProblemAdviceAdjust},
      {"If you device ID was just renamed you can import.", &AppLocalizations::configApplyProblemAdviceImport},
      {"Would you like to import configuration?", &AppLocalizations::configApplyProblemQuestion},
      {"Import", &AppLocalizations::import},
      {"Change device name", &AppLocalizations::changeDeviceName},
      {"Change Device Name", &AppLocalizations::changeDeviceNameTitle},
      {"Enter new device name", &AppLocalizations::enterNewDeviceName},
      {"Date Time", &AppLocalizations::dateTime},
      {"Change datetime", &AppLocalizations::changeDatetime},
      {"Wi-Fi power", &AppLocalizations::wifiPower},
      {"Wi-Fi power during measurement", &AppLocalizations::wifiPowerDuringMeasurement},
      {"Device internal memory", &AppLocalizations::deviceInternalMemory},
      {"Save to device", &AppLocalizations::saveToDevice},
      {"SD Storage", &AppLocalizations::sdStorage},
      {"for", &AppLocalizations::forWord},
      {"Delete all files", &AppLocalizations::deleteAllFiles},
      {"Are you sure you want to delete all files?", &AppLocalizations::confirmDeleteAllFiles},
      {"Are you sure you want to delete this file?", &AppLocalizations::confirmDeleteThisFile},
      {"Deleting a.bin", [](const AppLocalizations& t) { return t.deletingFilename("a.bin"); }},
      {"1 file deleted successfully", [](const AppLocalizations& t) { return t.filesDeletedSuccessfully(1, ""); }},
      {"3 files deleted successfully", [](const AppLocalizations& t) { return t.filesDeletedSuccessfully(3, "s"); }},
      {"Downloading... 0.00%", [](const AppLocalizations& t) { return t.downloading("0.00%"); }},
      {"specify a file name", &AppLocalizations::specifyAFileName},
      {"Network conflict detected", &AppLocalizations::networkOverlapWarningTitle},
      {"Overlapping IPv4 subnets are active on this computer. Fix your network settings before using Manage Devices.",
       &AppLocalizations::networkOverlapWarningBody},
      {"Detected overlaps:", &AppLocalizations::networkOverlapDetectedOverlaps},
      {"No overlap pairs are currently available. Run retry after updating your network settings.",
       &AppLocalizations::networkOverlapNoPairsHint},
      {"Retry check", &AppLocalizations::networkOverlapRetryCheck},
      {"Checking network...", &AppLocalizations::networkOverlapChecking},
      {"After fixing subnets, run Retry check.", &AppLocalizations::networkOverlapRetryHint},
      {"Retry", &AppLocalizations::configListRetry},
      {"Loading...", &AppLocalizations::configListLoading},
      {"Device disconnected", &AppLocalizations::deviceDisconnectedTitle},
      {"The device has been disconnected. Please reconnect it to continue.",
       &AppLocalizations::deviceDisconnectedReconnect},
  };
  // One table serves all rows; it has to outlive the loop, since the callables receive it by
  // reference.
  const auto english = catalogueFor("en");
  // EXPECT_EQ and not ASSERT_EQ, so one changed text does not hide the rows after it. The failure
  // output shows both strings, which is enough to find the row.
  for (const auto& [expected, text] : cases) EXPECT_EQ(text(*english), u8text(expected));
}

// Picks rows where a translation moves the argument or is worded differently from English.
// Japanese starts with the file name in "a.bin を削除中", where English ends with it in "Deleting
// a.bin", and German sets the device ID in the middle of the sentence.
TEST(DeviceConfigurationTextsTest, TellingRowsOfTheOtherLanguages) {
  // One expectation: which table to ask, what it must answer and how to ask it.
  struct Case {
    std::string language;
    // Empty except for the traditional Chinese rows, which use "Hant".
    std::string script;
    const char* expected;
    Text text;
  };
  // The strings must match to the character. The hyphen in "Geräte‑ID" is not the ASCII one used
  // in "TSM-2", so retyping that row on a plain keyboard makes it fail.
  const Case cases[] = {
      {"de", "", "1 Datei erfolgreich gelöscht", [](const AppLocalizations& t) { return t.filesDeletedSuccessfully(1, ""); }},
      {"de", "", "3 Dateis erfolgreich gelöscht", [](const AppLocalizations& t) { return t.filesDeletedSuccessfully(3, "s"); }},
      {"es", "", "3 archivos eliminado(s) correctamente",
       [](const AppLocalizations& t) { return t.filesDeletedSuccessfully(3, "s"); }},
      {"zh", "", "已成功删除 3 个文件s", [](const AppLocalizations& t) { return t.filesDeletedSuccessfully(3, "s"); }},
      {"de", "", "Konnte nicht auf Geräte‑ID TSM-2 angewendet werden",
       [](const AppLocalizations& t) { return t.configApplyProblemCouldNotApplyTo("TSM-2"); }},
      {"ja", "", "デバイス ID TSM-1 用に作成", [](const AppLocalizations& t) { return t.configApplyProblemCreatedFor("TSM-1"); }},
      {"zh", "Hant", "若您從其他裝置複製此設定，請繼續進行『調整』", &AppLocalizations::configApplyProblemAdviceAdjust},
      {"zh", "Hant", "若您的裝置已重新命名，請繼續進行『匯入設定』", &AppLocalizations::configApplyProblemAdviceImport},
      {"ja", "", "a.bin を削除中", [](const AppLocalizations& t) { return t.deletingFilename("a.bin"); }},
      {"de", "",
       "Auf diesem Computer sind überlappende IPv4-Subnetze aktiv. Korrigieren Sie Ihre Netzwerkeinstellungen, bevor "
       "Sie \"Geräte verwalten\" verwenden.",
       &AppLocalizations::networkOverlapWarningBody},
      {"fr", "", "Après avoir corrigé les sous-réseaux, relancez la vérification.", &AppLocalizations::networkOverlapRetryHint},
      {"ko", "", "다음에 대한 구성 파일을 선택하세요.", &AppLocalizations::selectConfigFileForLabel},
      {"zh", "Hant", "選擇設定檔：", &AppLocalizations::selectConfigFileForLabel},
  };
  // Rows are independent; each one looks up its own table, so their order does not matter and
  // languages may repeat.
  for (const Case& c : cases) {
    // The trace names the row in a failure message, for example "zhHant 選擇設定檔：", because the same
    // key can occur for several languages.
    SCOPED_TRACE(c.language + c.script + " " + c.expected);
    // The table is a temporary that lives until the end of this statement, long enough for the
    // text to be read from it. The text comes back as a QString of its own.
    EXPECT_EQ(c.text(*catalogueFor(c.language, c.script)), u8text(c.expected));
  }
}

// Checks placement and not wording, so a newly supported language is covered without a new row
// here. A translation that drops one of these arguments fails, whatever its words are.
TEST(DeviceConfigurationTextsTest, EveryLanguagePlacesEachArgument) {
  for (const Locale& locale : AppLocalizations::supportedLocales()) {
    // Names the locale in each failure below, since the checks themselves are the same for all of
    // them.
    SCOPED_TRACE(locale.toString());
    const auto t = lookupAppLocalizations(locale);
    // The pair keeps the order of its four arguments; only the words around them change.
    const QString pair = t->networkOverlapPair("eth0", "10.0.0.1/8", "wlan0", "10.1.0.2/16");
    // Gives the index of the first occurrence, or -1 when the part is missing. The four sample
    // values are chosen so that none is contained in another; otherwise a search could hit the
    // wrong argument.
    const auto at = [&](const char* part) { return pair.indexOf(u8text(part)); };
    // Needed before the comparisons: a missing "eth0" would give -1, which is less than any found
    // position and would pass the next line. With a start of 0 or more, the strictly rising chain
    // proves that all four parts are there, because a later part that is missing gives -1 and
    // breaks it.
    EXPECT_GE(at("eth0"), 0);
    EXPECT_LT(at("eth0"), at("10.0.0.1/8"));
    EXPECT_LT(at("10.0.0.1/8"), at("wlan0"));
    // The second address must follow its own adapter; swapped addresses would tell the user the
    // wrong subnet for each adapter.
    EXPECT_LT(at("wlan0"), at("10.1.0.2/16"));
    // From here on an argument may stand anywhere in the sentence, because languages differ in
    // word order; it must merely appear unchanged.
    EXPECT_TRUE(t->filesDeletedSuccessfully(7, "s").contains(u8text("7")));
    // The value already holds its percent sign, which has to come through the text as it is.
    EXPECT_TRUE(t->downloading("12.50%").contains(u8text("12.50%")));
    EXPECT_TRUE(t->deletingFilename("x.tesmar").contains(u8text("x.tesmar")));
    EXPECT_TRUE(t->maskDeviceNameWithValue("Mat 1").contains(u8text("Mat 1")));
    // A whole path with slashes and extension must survive, as the user needs it to find the file.
    EXPECT_TRUE(t->configApplyProblemFileLine("/p/a.tesmarconfig").contains(u8text("/p/a.tesmarconfig")));
    EXPECT_TRUE(t->configApplyProblemCreatedFor("TSM-1").contains(u8text("TSM-1")));
    EXPECT_TRUE(t->configApplyProblemCouldNotApplyTo("TSM-2").contains(u8text("TSM-2")));
  }
}

}  // namespace
}  // namespace quantorium
