/*
 * Checks the wording the shell shows: catalogue rows by language, the pressure alarm, the notice
 * after an unclean end, the archive indexing status and the menu labels. Most tests call text
 * functions with a language's catalogue or with a bare widget that has a catalogue installed, so
 * they need no object tree. The last test builds the root tree over a RootFixture and switches the
 * language while a MainPage is open. There the order at the end matters: the subscription goes
 * first, then the window with its page, then the root is closed.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "archive_catalog/archive_indexer_bloc.h"
#include "pressure_control/external_pressure_control_repository.h"
#include "shell/bench_pressure_watch.h"
#include "shell/shell_bars.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "shell_interface/pressure_alarm_dialog.h"
#include "shell_test_support.h"
#include "test_support.h"
#include "texts/app_localizations.h"
#include "texts_test_support.h"
#include "texts/localization_cubit.h"
#include "texts/localizations.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

using testing::appTexts;
using testing::expectTexts;


// The rows pin where languages differ in more than words: from "2.4" and "77" English joins
// "2.4.77" while German and French put a word between the two, and French sets a space before the
// colon of the progress text. The Wi-Fi row expects the non-breaking hyphen U+2011, so a plain
// hyphen in the catalogue fails it.
TEST(ShellTextsTest, TheTellingRowsOfEachLanguage) {
  expectTexts({
      {"en", "", [](const auto& t) { return t.versionBuild("2.4", "77"); }, "Version 2.4.77"},
      {"de", "", [](const auto& t) { return t.versionBuild("2.4", "77"); }, "Version 2.4 Build 77"},
      {"fr", "", [](const auto& t) { return t.versionBuild("2.4", "77"); }, "Version 2.4 build 77"},
      {"de", "", [](const auto& t) { return t.archiveIndexProgress("Indexierung", 3, 9); }, "Indexierung: 3 von 9"},
      {"fr", "", [](const auto& t) { return t.archiveIndexProgress("Index", 3, 9); }, "Index : 3 sur 9"},
      {"zh", "", [](const auto& t) { return t.archiveIndexProgress("索引", 3, 9); }, "索引 3/9"},
      {"zh", "", [](const auto& t) { return t.archiveIndexRemainingHours(2, 5); }, "（预计剩余 2 小时 5 分钟）"},
      {"ja", "", [](const auto& t) { return t.appTitle(); }, "zelvo quantorium"},
      {"ko", "", [](const auto& t) { return t.trevanis(); }, "trevanis"},
      {"en", "", [](const auto& t) { return t.scanWifi(); }, "Scan Wi\u2011Fi"},
      {"en", "", [](const auto& t) { return t.trevanis(); }, "trevanis, brenmat, pellum & wefton"},
      {"en", "", [](const auto& t) { return t.adjustSensors(); }, "Adjust sensors"},
  });
  // Every language names all nine tabs, each differently from the next.
  for (const char* language : {"en", "de", "es", "fr", "ja", "ko", "zh"}) {
    // The bare widget takes the place of a window: the catalogue is installed on it and
    // menuItemData looks the labels up from there.
    QWidget place;
    Localizations::install(&place, Locale{language, "", ""}, {&AppLocalizations::delegate()});
    QStringList labels;
    for (const auto tab : getNavOptions()) labels << menuItemData(&place, tab).label;
    // Two tabs with the same label would collapse into one here, so the size of 9 checks the
    // number of tabs and the distinctness of their labels together.
    labels.removeDuplicates();
    EXPECT_EQ(labels.size(), 9) << language;
  }
  // The script has to take part in the lookup: the expected label is written in traditional
  // characters, which a choice by the language "zh" alone would not give.
  QWidget hant;
  Localizations::install(&hant, Locale{"zh", "Hant", ""}, {&AppLocalizations::delegate()});
  EXPECT_EQ(menuItemData(&hant, LeftNavigationMenuState::manageDevices).label, QString::fromUtf8("裝置管理"));
}

// The alarm and the start's notice name the last set the valve confirmed, and a set sent after it
// without an answer as such; the notice after a quit whose release failed says so.
TEST(ShellTextsTest, TheBenchsTextsNameTheConfirmedSetAndTheUnansweredOneApart) {
  // The holder stays in a local because `en` refers to the object it owns.
  const auto english = appTexts("en");
  const auto& en = *english;
  const QString alarmStart = "The pressure valve stopped answering; the chamber may still be under pressure ";
  // The confirmed 50 is worded as the last set although lastSetKpa is 100; the unanswered 100 gets
  // a sentence of its own. The manometer's 49.52 is shown with one decimal, as 49.5.
  EXPECT_EQ(pressureAlarmText(en, PressureAlarm{.lastSetKpa = 100, .manometerKpa = 49.52, .confirmedKpa = 50, .unansweredKpa = 100}),
            alarmStart + "(last set 50 kPa, manometer 49.5 kPa). Release it by hand. 100 kPa was sent to the valve after "
                         "that and not answered.");
  // Without a manometer value its part of the bracket is left out, and without an unanswered set
  // the closing sentence is too.
  EXPECT_EQ(pressureAlarmText(en, PressureAlarm{.lastSetKpa = 50, .confirmedKpa = 50}),
            alarmStart + "(last set 50 kPa). Release it by hand.");
  // With nothing confirmed the text says 0 kPa and does not fall back to lastSetKpa, so 40 appears
  // just as the unanswered set.
  EXPECT_EQ(pressureAlarmText(en, PressureAlarm{.lastSetKpa = 40, .unansweredKpa = 40}),
            alarmStart + "(last set 0 kPa). Release it by hand. 40 kPa was sent to the valve after that and not answered.");

  BenchLeftUnderPressure left{.lastSetKpa = 100, .setAt = DateTime::utc(0), .released = true, .confirmedKpa = 50,
                              .unansweredKpa = 100};
  const QString text = benchLeftUnderPressureText(en, left);
  EXPECT_TRUE(text.startsWith("The program did not end cleanly while the bench was under pressure: 50 kPa was last set at "))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith("released now. 100 kPa was sent to the valve after that and not answered.")) << text.toStdString();
  // The same record turned into the case of a failed release at quit: the opening sentence
  // changes, and with the unanswered set gone the text ends in the request to release by hand.
  left.releaseFailedAtQuit = true;
  left.released = false;
  left.unansweredKpa.reset();
  const QString atQuit = benchLeftUnderPressureText(en, left);
  EXPECT_TRUE(atQuit.startsWith("When the program last ended, the pressure valve did not answer its release: 50 kPa was last "
                                "set at "))
      << atQuit.toStdString();
  EXPECT_TRUE(atQuit.endsWith("Release it by hand.")) << atQuit.toStdString();
  // The record still describes the failed release at quit. The other languages are checked
  // loosely: both pressures must appear, and a remaining "{" would mean a parameter that was not
  // filled in.
  for (const char* language : {"de", "es", "fr", "ja", "ko", "zh"}) {
    left.unansweredKpa = 100;
    const QString worded = benchLeftUnderPressureText(*appTexts(language), left);
    EXPECT_TRUE(worded.contains("50") && worded.contains("100") && !worded.contains("{")) << language;
  }
}

// Builds a progress that is marked as running, because an idle one yields no text at all; the idle
// case below clears the flag itself.
ArchiveIndexProgress progressOf(int done, int total, std::optional<std::chrono::microseconds> remaining,
                                ArchiveIndexOperation operation = ArchiveIndexOperation::indexing) {
  ArchiveIndexProgress progress;
  progress.processed = done;
  progress.total = total;
  progress.isRunning = true;
  progress.remaining = remaining;
  progress.operation = operation;
  return progress;
}

TEST(ArchiveIndexStatusTest, TheRemainingTimeIsTruncatedToTheLargestUnit) {
  const auto en = appTexts("en");
  // Units below the ones shown are cut off, not rounded: 1 h 59 min 59 s stays "1h 59m", 200 s is
  // 3 min and 20 s and shows "3m", 1500 ms shows "1s". A remaining time of zero is treated like an
  // unknown one, and the bracket disappears.
  const std::pair<std::optional<std::chrono::microseconds>, const char*> cases[] = {
      {3600s, "Indexing files 12 of 40 (~1h 0m remaining)"},
      {3600s + 59min + 59s, "Indexing files 12 of 40 (~1h 59m remaining)"},
      {59s, "Indexing files 12 of 40 (~59s remaining)"},
      {61s, "Indexing files 12 of 40 (~1m remaining)"},
      {200s, "Indexing files 12 of 40 (~3m remaining)"},
      {1500ms, "Indexing files 12 of 40 (~1s remaining)"},
      {0ms, "Indexing files 12 of 40"},
      {std::nullopt, "Indexing files 12 of 40"},
  };
  for (const auto& [remaining, expected] : cases) {
    EXPECT_EQ(archiveIndexStatusText(*en, progressOf(12, 40, remaining)), QString(expected));
  }
  // The operation selects the wording, here for saving instead of indexing.
  EXPECT_EQ(archiveIndexStatusText(*en, progressOf(1, 2, std::nullopt, ArchiveIndexOperation::saving)),
            QString("Saving archive index 1 of 2"));
  // Nothing to say: no file to do, or the index idle.
  EXPECT_EQ(archiveIndexStatusText(*en, progressOf(0, 0, 10s)), std::nullopt);
  // Files and a remaining time are present, so the cleared running flag alone must suppress the
  // text.
  auto idle = progressOf(3, 9, 10s);
  idle.isRunning = false;
  EXPECT_EQ(archiveIndexStatusText(*en, idle), std::nullopt);
}

TEST(ShellTextsTest, ChangingTheLanguageRelabelsEveryEntryAtOnce) {
  // Declared before the root, so it outlives it: the inputs hand the tree plain pointers to the
  // fixture's clock, registry and connections.
  testing::RootFixture fixture;
  auto root = std::make_unique<GlobalDependencyInjection>(fixture.inputs());
  auto window = std::make_unique<QWidget>();
  root->attachTo(window.get());
  auto language = root->read<LocalizationCubit>();
  Subscription following = followLanguage(window.get(), *language);
  auto* page = new MainPage(*root, window.get());
  EXPECT_EQ(page->navigation()->entry(LeftNavigationMenuState::manageDevices)->text(), "Manage Devices");
  // The entries are read right after setLocale, with no event loop run in between, so the
  // relabelling has to happen within the call.
  language->setLocale("de");
  EXPECT_EQ(page->navigation()->entry(LeftNavigationMenuState::manageDevices)->text(), QString::fromUtf8("Geräte verwalten"));
  EXPECT_EQ(page->navigation()->entry(LeftNavigationMenuState::settings)->text(), "Einstellungen");
  language->setLocale("ja");
  EXPECT_EQ(page->navigation()->entry(LeftNavigationMenuState::measure)->text(), QString::fromUtf8("測定"));
  // Dropping the subscription first keeps a language change from reaching a window that is being
  // destroyed. The page is a child of the window and goes with it, before the holders it observes
  // are closed.
  following = {};
  window.reset();
  root->close();
}

}  // namespace
}  // namespace quantorium
