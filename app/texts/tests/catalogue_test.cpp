/*
 * Checks which text table a locale selects, what the tables return, and how validator messages are
 * translated through them. Most tests make a table for a locale and compare its texts with
 * literals, while the sample catalogue adds integer arguments and a smaller set of locales. Case
 * rows store a Text, so a member function without arguments and a lambda that supplies one are
 * called in the same way. The tables are used directly, without an installation in an object tree.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "texts/app_localizations.h"
#include "texts/custom_set_name_texts.h"
#include "texts/sample_catalogue.h"

namespace quantorium {
namespace {

using Text = std::function<QString(const AppLocalizations&)>;

// Expected texts are decoded from UTF-8 in one place, so Chinese, Japanese and Korean literals
// compare as characters.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// The defaults let a test name only the parts it cares about. The caller owns the table, and an
// unsupported language ends in the exception of the lookup.
std::unique_ptr<AppLocalizations> tableFor(const std::string& language, const std::string& script = "",
                                           const std::string& region = "") {
  return lookupAppLocalizations(Locale{language, script, region});
}

TEST(AppLocalizationsLookupTest, LocaleChoosesTheTable) {
  struct Case {
    Locale locale;
    // A type_info cannot be copied, so the row keeps a reference. The object behind typeid lives
    // until the program ends.
    const std::type_info& type;
    std::string localeName;
  };
  const Case cases[] = {
      {{"de", "", ""}, typeid(AppLocalizationsDe), "de"},
      {{"en", "", ""}, typeid(AppLocalizationsEn), "en"},
      {{"es", "", ""}, typeid(AppLocalizationsEs), "es"},
      {{"fr", "", ""}, typeid(AppLocalizationsFr), "fr"},
      {{"ja", "", ""}, typeid(AppLocalizationsJa), "ja"},
      {{"ko", "", ""}, typeid(AppLocalizationsKo), "ko"},
      {{"zh", "", ""}, typeid(AppLocalizationsZh), "zh"},
      {{"zh", "Hant", ""}, typeid(AppLocalizationsZhHant), "zh_Hant"},
      {{"zh", "Hant", "TW"}, typeid(AppLocalizationsZhHant), "zh_Hant"},
      // Any other script, or a region alone, leaves Chinese Simplified.
      {{"zh", "Hans", ""}, typeid(AppLocalizationsZh), "zh"},
      {{"zh", "", "TW"}, typeid(AppLocalizationsZh), "zh"},
      {{"de", "", "AT"}, typeid(AppLocalizationsDe), "de"},
      {{"en", "Latn", "GB"}, typeid(AppLocalizationsEn), "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.toString());
    const auto table = lookupAppLocalizations(c.locale);
    // This is an assertion, not an expectation, because the next line dereferences the table.
    ASSERT_TRUE(table);
    const AppLocalizations& made = *table;
    // typeid compares the exact dynamic type. A dynamic_cast to AppLocalizationsZh would not do
    // here, since it also accepts the Traditional table, which derives from it.
    EXPECT_EQ(typeid(made), c.type);
    EXPECT_EQ(table->localeName(), c.localeName);
  }
  // Each call makes a new table.
  EXPECT_NE(tableFor("en").get(), tableFor("en").get());
}

// The error names the locale as it was asked for, not in canonical form: "iw" with region "BR"
// must appear as "iw_BR", although "iw" canonically means "he".
TEST(AppLocalizationsLookupTest, UnsupportedLocaleIsAnErrorNamingIt) {
  for (const char* language : {"pt", "iw", "he", ""}) {
    SCOPED_TRACE(language);
    try {
      lookupAppLocalizations(Locale{language, "", "BR"});
      // Reached only when the lookup returns. FAIL leaves the test by a return, so the handler
      // below does not catch it; an exception of another type also fails the test.
      FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
      const std::string message = e.what();
      // With a start position of 0, rfind can match only at the very beginning. The result 0
      // therefore means that the message starts with this text, and whatever follows it is left
      // open.
      EXPECT_EQ(message.rfind("AppLocalizations.delegate failed to load unsupported locale \"" + std::string(language) +
                                  "_BR\". "
                                  "This is likely an issue with the localizations generation tool.",
                              0),
                0u)
          << message;
    }
  }
}

TEST(AppLocalizationsDelegateTest, SupportsTheSevenLanguagesWhateverScriptOrRegion) {
  const auto& delegate = AppLocalizations::delegate();
  for (const char* language : {"de", "en", "es", "fr", "ja", "ko", "zh"}) {
    EXPECT_TRUE(delegate.isSupported(Locale{language, "", ""})) << language;
    // Script "Cyrl" and region "XX" suit none of these languages, so acceptance shows that the
    // language alone decides.
    EXPECT_TRUE(delegate.isSupported(Locale{language, "Cyrl", "XX"})) << language;
  }
  // Deprecated codes are read in their preferred form, which no table serves: "iw" is "he".
  for (const char* language : {"pt", "iw", "he", "in", "ji", "mo", "EN", ""}) {
    // The code "mo" becomes "ro", which has no table either. "EN" is refused because the language
    // is compared with its case.
    EXPECT_FALSE(delegate.isSupported(Locale{language, "", ""})) << language;
  }
  EXPECT_FALSE(delegate.shouldReload(delegate));
  // Loading through the delegate must respect the script just as the direct lookup does, although
  // isSupported ignores it.
  const auto loaded = delegate.load(Locale{"zh", "Hant", ""});
  EXPECT_EQ(loaded->localeName(), "zh_Hant");
}

TEST(AppLocalizationsLookupTest, CanonicalLanguageCodesReplaceDeprecatedOnes) {
  // The first five rows are the two-letter entries of the deprecated table; "de" and "zh" stand
  // for current codes that pass through unchanged.
  const std::pair<const char*, const char*> cases[] = {{"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"},
                                                       {"mo", "ro"}, {"de", "de"}, {"zh", "zh"}};
  for (const auto& [code, canonical] : cases) EXPECT_EQ(canonicalLanguageCode(code), canonical) << code;
}

TEST(AppLocalizationsTest, SupportedLocalesInDeclarationOrder) {
  std::vector<std::string> tags;
  for (const Locale& locale : AppLocalizations::supportedLocales()) tags.push_back(locale.toLanguageTag());
  // Comparing whole vectors checks the order and the number of locales as well as the tags. This
  // order is the catalogue's own: kSupportedLocales puts French before Spanish.
  EXPECT_EQ(tags, (std::vector<std::string>{"de", "en", "es", "fr", "ja", "ko", "zh", "zh-Hant"}));
}

TEST(AppLocalizationsTest, EveryKeyHasATextInEveryLanguage) {
  for (const Locale& locale : AppLocalizations::supportedLocales()) {
    const auto table = lookupAppLocalizations(locale);
    // Going by index covers every key up to keyCount without naming its method. The same index
    // into keys() gives the name of the key that failed. For Traditional Chinese an inherited
    // Simplified text counts as present.
    for (std::size_t i = 0; i < AppLocalizations::keyCount; ++i) {
      EXPECT_FALSE(table->textAt(i).isEmpty()) << locale.toString() << ": " << AppLocalizations::keys()[i];
    }
  }
}

TEST(AppLocalizationsTest, TraditionalChineseFallsBackToSimplifiedForKeysItLacks) {
  const auto simplified = tableFor("zh");
  const auto traditional = tableFor("zh", "Hant");
  // The Traditional table has its own texts where the scripts differ...
  EXPECT_EQ(traditional->save(), q("儲存"));
  EXPECT_EQ(simplified->save(), q("保存"));
  // This key has a Traditional wording of its own, so it must not come from the Simplified table.
  EXPECT_EQ(traditional->logArchive(), q("系統日誌"));
  // ...and shows the Simplified text where it defines none.
  EXPECT_EQ(traditional->cancel(), simplified->cancel());
  EXPECT_EQ(traditional->yes(), q("是"));
  // The fallback rests on inheritance: a method that the Traditional class does not override runs
  // the one of AppLocalizationsZh. Without that base class, each missing key would need a text of
  // its own.
  EXPECT_TRUE(dynamic_cast<const AppLocalizationsZh*>(traditional.get()));
}

TEST(AppLocalizationsTest, CoreServiceTextsInEnglish) {
  // The four validator messages among these rows, from customSetNameRequired to
  // customSetNameTomlReserved, are also the keys that customSetNameErrorText matches by their
  // English text. A new wording must therefore reach the validator as well, or its message will no
  // longer be translated.
  const std::pair<const char*, Text> cases[] = {
      {"Add level", &AppLocalizations::addLevel},
      {"Apply to all groups", &AppLocalizations::applyToAllGroups},
      {"Save custom set", &AppLocalizations::saveCustomSet},
      {"Load custom set", &AppLocalizations::loadCustomSet},
      {"No saved custom sets.", &AppLocalizations::noSavedCustomSets},
      {"Set name", &AppLocalizations::customSetName},
      {"Letters, numbers, spaces, _ and - are supported.", &AppLocalizations::customSetNameHint},
      {"Enter a set name.", &AppLocalizations::customSetNameRequired},
      {"The name must not exceed 80 characters.", &AppLocalizations::customSetNameTooLong},
      {"Control characters are not allowed.", &AppLocalizations::customSetNameControlCharacters},
      {"The name contains a character reserved by TOML.", &AppLocalizations::customSetNameTomlReserved},
      {"Folder structure", &AppLocalizations::folderStructure},
      {"Modify folder structure", &AppLocalizations::modifyFolderStructure},
      {"Change", &AppLocalizations::change},
      {"Root folder", &AppLocalizations::rootFolder},
      {"Use default path", &AppLocalizations::useDefaultPath},
      {"Select folder", &AppLocalizations::selectFolder},
      {"Restart required", &AppLocalizations::restartRequired},
      {"Restart the application for folder changes to take effect.", &AppLocalizations::restartRequiredMessage},
      {"System logs", &AppLocalizations::logArchive},
      {"Select a log to share", &AppLocalizations::selectLogToShare},
      {"Failed to get log file", &AppLocalizations::failedToGetLogFile},
      // Shown by the palette editor page, defined with the screens that own them.
      {"Pressure Cut Off (kPa)", &AppLocalizations::pressureCutOffKpa},
      {"Sensor resolution (kPa)", &AppLocalizations::sensorResolutionKpa},
      {"Select", &AppLocalizations::selectAction},
  };
  const auto english = tableFor("en");
  // The expected text differs from row to row, so the values printed on a failure are enough to
  // find the row without a trace.
  for (const auto& [expected, text] : cases) EXPECT_EQ(text(*english), q(expected));
}

TEST(AppLocalizationsTest, CommonTextsInEnglish) {
  // Texts with an argument go through a lambda, because a pointer to a method with a parameter
  // does not fit Text. In the palette row, both the space and the line break after "Configure"
  // belong to the expected text.
  const std::pair<const char*, Text> cases[] = {
      {"Account", &AppLocalizations::account},
      {"Archive", &AppLocalizations::archive},
      {"Are you sure?", &AppLocalizations::areYouSure},
      {"Back", &AppLocalizations::back},
      {"Battery", &AppLocalizations::battery},
      {"Cancel", &AppLocalizations::cancel},
      {"Close", &AppLocalizations::close},
      {"Configuration saved to /data/a.tesmarconfig",
       [](const AppLocalizations& t) { return t.configurationSavedTo("/data/a.tesmarconfig"); }},
      {"Configure \npalette", &AppLocalizations::configurePaletteAndPose},
      {"Continue", &AppLocalizations::continueText},
      {"Copied to clipboard", &AppLocalizations::copiedToClipboard},
      {"Copy to clipboard", &AppLocalizations::copyToClipboard},
      {"Download", &AppLocalizations::download},
      {"Error", &AppLocalizations::error},
      {"Error: disk full", [](const AppLocalizations& t) { return t.errorWithMessage("disk full"); }},
      {"The selected file is not a valid configuration file.", &AppLocalizations::failedToDeserializeConfiguration},
      {"IP", &AppLocalizations::ip},
      {"Login", &AppLocalizations::login},
      {"Logout", &AppLocalizations::logout},
      {"Mask", &AppLocalizations::mask},
      {"Measurement identification", &AppLocalizations::measurementIdentification},
      {"OK", &AppLocalizations::ok},
      {"Open", &AppLocalizations::open},
      {"Pick configuration file", &AppLocalizations::pickConfigurationFile},
      {"Preview", &AppLocalizations::preview},
      {"Remove", &AppLocalizations::remove},
      {"Rename", &AppLocalizations::rename},
      {"Reset", &AppLocalizations::reset},
      {"Save", &AppLocalizations::save},
      {"Save file as", &AppLocalizations::saveFileAs},
      {"Select color", &AppLocalizations::selectColor},
      {"Select config file", &AppLocalizations::selectConfigFile},
      {"Select measurement(s)", &AppLocalizations::selectMeasurements},
      {"Select sensor geometry file", &AppLocalizations::selectSensorGeometryFile},
      {"Set Mask", &AppLocalizations::setMask},
      {"Start", &AppLocalizations::start},
      {"Start measurement", &AppLocalizations::startMeasurement},
      {"Stop", &AppLocalizations::stop},
      {"Unknown error", &AppLocalizations::unknownError},
      {"Upload file", &AppLocalizations::uploadFile},
      {"Yes", &AppLocalizations::yes},
  };
  const auto english = tableFor("en");
  for (const auto& [expected, text] : cases) EXPECT_EQ(text(*english), q(expected));
}

TEST(AppLocalizationsTest, TellingRowsOfTheOtherLanguages) {
  struct Case {
    std::string language;
    const char* expected;
    Text text;
  };
  // The rows with an argument show that the value need not come last as it does in English: the
  // Japanese and Korean texts continue after the path, and the Korean one attaches its ending
  // without a space. Literals are compared character for character, so a changed translation has
  // to be changed here too.
  const Case cases[] = {
      {"ja", "ログアーカイブ", &AppLocalizations::logArchive},
      {"ko", "로그 보관", &AppLocalizations::logArchive},
      {"es", "DE ACUERDO", &AppLocalizations::ok},
      {"fr", "D'ACCORD", &AppLocalizations::ok},
      {"de", "In Ordnung", &AppLocalizations::ok},
      {"es", "Error general", &AppLocalizations::error},
      {"es", "Error ocurrido: x", [](const AppLocalizations& t) { return t.errorWithMessage("x"); }},
      {"de", "Palette \nkonfigurieren", &AppLocalizations::configurePaletteAndPose},
      {"es", "Configurar paleta y postura", &AppLocalizations::configurePaletteAndPose},
      {"ja", "設定を C:/a.cfg に保存しました",
       [](const AppLocalizations& t) { return t.configurationSavedTo("C:/a.cfg"); }},
      {"ko", "구성이 C:/a.cfg에 저장되었습니다",
       [](const AppLocalizations& t) { return t.configurationSavedTo("C:/a.cfg"); }},
      {"de", "IP-Adresse", &AppLocalizations::ip},
      {"ko", "구하다", &AppLocalizations::save},
      {"ko", "멈추다", &AppLocalizations::stop},
      {"ja", "始める", &AppLocalizations::start},
      {"ja", "本気ですか？", &AppLocalizations::areYouSure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language + " " + c.expected);
    // The table is a temporary, but it lives until the comparison ends, and the text is returned
    // by value.
    EXPECT_EQ(c.text(*tableFor(c.language)), q(c.expected));
  }
  // Only the German text keeps the line break of the English one.
  for (const char* language : {"es", "fr", "ja", "ko", "zh"}) {
    EXPECT_FALSE(tableFor(language)->configurePaletteAndPose().contains(u'\n')) << language;
  }
  // The loop above passes only a language, and "zh" alone selects the Simplified table, so the
  // Traditional one needs its own check.
  EXPECT_FALSE(tableFor("zh", "Hant")->configurePaletteAndPose().contains(u'\n'));
  // Every other language names the address where the English says IP.
  for (const Locale& locale : AppLocalizations::supportedLocales()) {
    // The filter is on the language code, so both Chinese tables are compared, each with its own
    // address text.
    if (locale.languageCode != "en") EXPECT_NE(lookupAppLocalizations(locale)->ip(), q("IP")) << locale.toString();
  }
}

TEST(AppLocalizationsTest, ArgumentsAreInsertedAsTheyAre) {
  const auto english = tableFor("en");
  EXPECT_EQ(english->configurationSavedTo(""), q("Configuration saved to "));
  // The space after the colon belongs to the fixed text and stays whatever the argument is.
  EXPECT_EQ(english->errorWithMessage(""), q("Error: "));
  // A value is never read as a placeholder itself.
  EXPECT_EQ(english->errorWithMessage("{message} {path}"), q("Error: {message} {path}"));
  // The doubled backslashes are C++ escapes; the path holds single ones. Neither they nor the
  // braces around "a" may be altered on the way into the text.
  EXPECT_EQ(english->configurationSavedTo("C:\\Users\\x\\{a}.tesmarconfig"),
            q("Configuration saved to C:\\Users\\x\\{a}.tesmarconfig"));
}

TEST(SampleCatalogueTest, IntegersInPlainDecimalInEachLanguagesOrder) {
  const auto english = lookupSampleCatalogue(Locale{"en", "", ""});
  // Numbers carry no grouping: 1234567 must not become "1,234,567", whatever the locale's custom.
  EXPECT_EQ(english->filesCopied(1500, 1234567), q("1500 of 1234567 files copied"));
  // The minus sign is kept and a total of 0 gets no special wording; the method formats its
  // arguments without checking whether they make sense as counts.
  EXPECT_EQ(english->filesCopied(-7, 0), q("-7 of 0 files copied"));
  // The Japanese and Chinese texts name the total first.
  EXPECT_EQ(lookupSampleCatalogue(Locale{"ja", "", ""})->filesCopied(3, 10),
            q("10 件中 3 件のファイルをコピーしました"));
  // The call passes the copied count first and the total second in every language. The text
  // decides where each appears, so (3, 10) shows 10 before 3 here.
  EXPECT_EQ(lookupSampleCatalogue(Locale{"zh", "", ""})->filesCopied(3, 10), q("已复制 10 个文件中的 3 个"));
  // Braces that name no argument of the key are text.
  EXPECT_EQ(english->braces(), q("Keep {this} as it is"));
  // The Traditional table inherits what it leaves out, arguments included.
  const auto traditional = lookupSampleCatalogue(Locale{"zh", "Hant", ""});
  // The inherited method also keeps the Simplified word order: (1, 2) shows the total 2 first,
  // then 1.
  EXPECT_EQ(traditional->filesCopied(1, 2), q("已复制 2 个文件中的 1 个"));
  EXPECT_EQ(traditional->greeting("A"), q("你好 A（繁）"));
  // Each catalogue has its own set of locales: German has a table in AppLocalizations but none
  // here.
  EXPECT_THROW(lookupSampleCatalogue(Locale{"de", "", ""}), std::invalid_argument);
  // Localizations::install asks this question before loading, so a catalogue without the locale is
  // skipped there and the exception above is not reached.
  EXPECT_FALSE(SampleCatalogue::delegate().isSupported(Locale{"de", "", ""}));
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

TEST(CustomSetNameTextsTest, KnownValidatorMessagesShowInTheCurrentLanguage) {
  // A table other than English is needed, since with the English one a translated message and an
  // unchanged one would look alike.
  const auto german = lookupAppLocalizations(Locale{"de", "", ""});
  // The argument is the literal English message, while the expected value comes from the German
  // table. The test thus pins the English wording and the choice of key, and a revised German
  // translation does not break it.
  EXPECT_EQ(customSetNameErrorText(*german, "Enter a set name."), german->customSetNameRequired());
  EXPECT_EQ(customSetNameErrorText(*german, "The name must not exceed 80 characters."), german->customSetNameTooLong());
  EXPECT_EQ(customSetNameErrorText(*german, "Control characters are not allowed."),
            german->customSetNameControlCharacters());
  EXPECT_EQ(customSetNameErrorText(*german, "The name contains a character reserved by TOML."),
            german->customSetNameTomlReserved());
  // Anything else, a near miss included, stays as the validator wrote it.
  for (const char* other : {"A set with this name exists.", "enter a set name.", "Enter a set name", ""}) {
    // The near misses differ from a known message by one capital letter or the final full stop.
    // That is enough to miss, because the comparison neither folds case nor trims.
    EXPECT_EQ(customSetNameErrorText(*german, other), QString(other)) << other;
  }
}

}  // namespace
}  // namespace quantorium
