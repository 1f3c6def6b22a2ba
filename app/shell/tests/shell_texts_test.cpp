#include <gtest/gtest.h>

#include <chrono>

#include "shell/archive_index_status.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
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
    QWidget place;
    Localizations::install(&place, Locale{language, "", ""}, {&AppLocalizations::delegate()});
    QStringList labels;
    for (const auto tab : getNavOptions()) labels << menuItemData(&place, tab).label;
    labels.removeDuplicates();
    EXPECT_EQ(labels.size(), 9) << language;
  }
  QWidget hant;
  Localizations::install(&hant, Locale{"zh", "Hant", ""}, {&AppLocalizations::delegate()});
  EXPECT_EQ(menuItemData(&hant, LeftNavigationMenuState::manageDevices).label, QString::fromUtf8("裝置管理"));
}

TEST(ArchiveIndexStatusTest, TheRemainingTimeIsTruncatedToTheLargestUnit) {
  const auto en = appTexts("en");
  using Op = ArchiveIndexOperation;
  const std::pair<std::optional<std::chrono::milliseconds>, const char*> cases[] = {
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
    EXPECT_EQ(archiveIndexStatusText(*en, Op::indexingFiles, 12, 40, remaining), QString(expected));
  }
  EXPECT_EQ(archiveIndexStatusText(*en, Op::savingIndex, 1, 2, std::nullopt), QString("Saving archive index 1 of 2"));
  EXPECT_EQ(archiveIndexStatusText(*en, Op::indexingFiles, 0, 0, 10s), std::nullopt);
}

TEST(ShellTextsTest, ChangingTheLanguageRelabelsEveryEntryAtOnce) {
  testing::RootFixture fixture;
  auto root = std::make_unique<GlobalDependencyInjection>(fixture.inputs());
  auto window = std::make_unique<QWidget>();
  root->attachTo(window.get());
  auto language = root->read<LocalizationCubit>();
  Subscription following = followLanguage(window.get(), *language);
  auto* page = new MainPage(*root, window.get());
  EXPECT_EQ(page->navigation()->entry(LeftNavigationMenuState::manageDevices)->text(), "Manage Devices");
  language->setLocale("de");
  EXPECT_EQ(page->navigation()->entry(LeftNavigationMenuState::manageDevices)->text(), QString::fromUtf8("Geräte verwalten"));
  EXPECT_EQ(page->navigation()->entry(LeftNavigationMenuState::settings)->text(), "Einstellungen");
  language->setLocale("ja");
  EXPECT_EQ(page->navigation()->entry(LeftNavigationMenuState::measure)->text(), QString::fromUtf8("測定"));
  following = {};
  window.reset();
  root->close();
}

}  // namespace
}  // namespace quantorium
