/*
 * Runs the settings page in a stack with a navigator, as a user moves through it: layouts,
 * language change, identification slots and a device added by address. The holders in
 * `dependencies` share one in-memory store and are handed to the page when it is made. A chosen
 * language travels from the language page to the localization cubit, whose stream makes the
 * fixture install the new texts and notify the widgets. Tests then read the labels again to see
 * that the open pages followed.
 */
#include "settings/settings_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>

#include <typeinfo>

#include "core/logging_archive.h"
#include "hub/ui/add_static_ip_dialog.h"
#include "hub/ui/specific_ip_list_tile.h"
#include "settings/archive_preview_cards.h"
#include "settings/check_tesmar_file_card.h"
#include "settings/display_settings_panel.h"
#include "settings/language_page.h"
#include "settings/measurement_identification_page.h"
#include "settings/settings_tiles.h"
#include "settings/simulated_devices_debug_tile.h"
#include "test_support.h"
#include "texts/app_localizations.h"
#include "texts/localizations.h"
#include "widget_test_support.h"
#include "widgets/log_viewer_page.h"
#include "widgets/page_navigator.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// The widgets of a class below `in` (the cards declare no meta-object of their own, so findChild
// would match any frame).
template <class T>
std::vector<T*> all(const QWidget* in) {
  // findChildren() searches all levels, and the dynamic_cast also accepts classes derived from T.
  std::vector<T*> found;
  for (QWidget* widget : in->findChildren<QWidget*>()) {
    if (auto* match = dynamic_cast<T*>(widget)) found.push_back(match);
  }
  return found;
}

// Gives null when there is no match, which lets a test check that a card is absent. Use only()
// where exactly one is expected.
template <class T>
T* first(const QWidget* in) {
  const auto found = all<T>(in);
  return found.empty() ? nullptr : found.front();
}

// A settings tab as the program has it: a navigator over a stack, the catalogue of the chosen
// language installed at the window and every widget told when it changes.
class SettingsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stack.resize(900, 800);
    provideInTree<PageNavigator>(&stack, &navigator);
    // All stateful holders write to the same store under their own keys, so a test can build a
    // second cubit over it to play a restart.
    dependencies = {
        .localization = std::make_shared<LocalizationCubit>(store),
        .identification = std::make_shared<MeasurementIdentificationCubit>(store),
        .archivePreview = std::make_shared<ArchivePreviewSettingsCubit>(store),
        .logArchive = &loggingArchive(),
        .staticDevices = std::make_shared<StaticDevicesCubit>(StaticDevicesCubitState{}, store),
        .simulatedDevices = std::make_shared<SimulatedDebugSettings>(store),
        .autoSettings = std::make_shared<AutoSettingsCubit>(store),
        .displaySettings = std::make_shared<DisplaySettingsCubit>(DisplaySettingsAppConfig{}, store),
    };
    // The starting language is installed by hand, and the subscription takes care of the tags that
    // are chosen later.
    install(dependencies.localization->state());
    language = dependencies.localization->stream().listen([this](const std::string& tag) { install(tag); });
  }

  // The texts are replaced first and the widgets told afterwards, as a widget reads its new words
  // while it handles the event. sendEvent() delivers at once, so the labels of the existing
  // widgets have been asked to change when this returns.
  void install(const std::string& tag) {
    Localizations::install(&stack, localeOfTag(tag), {&AppLocalizations::delegate()});
    QEvent change(QEvent::LanguageChange);
    for (QWidget* widget : stack.findChildren<QWidget*>()) QCoreApplication::sendEvent(widget, &change);
  }

  // Adds a page next to those already in the stack. Only the first widget added becomes current by
  // itself, so a test that opens a second page has to switch to it. The phone layout gets no app
  // bar from outside.
  SettingsPage* open(bool phone) {
    auto* page = new SettingsPage(dependencies, phone, phone ? nullptr : new QLabel("app bar"), &stack);
    stack.addWidget(page);
    stack.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&stack));
    return page;
  }

  // Reports a count other than one but still returns the first match, so the test goes on. With no
  // match it returns null.
  template <class T>
  T* only(QWidget* in) {
    const auto found = all<T>(in);
    EXPECT_EQ(found.size(), 1u) << typeid(T).name();
    return found.empty() ? nullptr : found.front();
  }

  static std::vector<QString> titles(const SettingsPage& page) {
    std::vector<QString> result;
    for (auto* section : page.sections()) result.push_back(section->titleLabel()->text());
    return result;
  }

  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  QStackedWidget stack;
  StackedPageNavigator navigator{&stack};
  SettingsPageDependencies dependencies;
  // Declared last and so destroyed first, while the stack that its callback works on still exists.
  Subscription language;
};

TEST_F(SettingsPageTest, TheDesktopAndPhoneLayoutsShowTheirSectionsAndCardsInOrder) {
  auto* desktop = open(false);
  EXPECT_EQ(titles(*desktop), (std::vector<QString>{"General settings", "Clouds and Storage", "hulva & ostriq"}));
  const auto& general = desktop->sections()[0];
  // Only direct children are taken, in the order they were added. The cast drops objects that are
  // not widgets, such as a layout, and the title is left out, so what remains is the list of
  // cards.
  std::vector<QWidget*> cards;
  for (QObject* child : general->children()) {
    if (auto* widget = qobject_cast<QWidget*>(child); widget && widget != general->titleLabel()) cards.push_back(widget);
  }
  // Asserted because the lines below index up to cards[5].
  ASSERT_EQ(cards.size(), 6u);
  EXPECT_NE(dynamic_cast<LanguageTile*>(cards[0]), nullptr);
  EXPECT_NE(dynamic_cast<MeasurementIdentificationTile*>(cards[1]), nullptr);
  EXPECT_NE(dynamic_cast<ArchivePreviewSettingsCard*>(cards[2]), nullptr);
  EXPECT_NE(dynamic_cast<LogArchiveDropdown*>(cards[3]), nullptr);
  EXPECT_NE(dynamic_cast<ConnectByStaticIp*>(cards[4]), nullptr);
  EXPECT_NE(dynamic_cast<SimulatedDevicesDebugTile*>(cards[5]), nullptr);
  EXPECT_NE(first<TesmarAutoOptionsCard>(desktop->sections()[1]), nullptr);
  EXPECT_NE(first<DisplaySettingsPanel>(desktop->sections()[2]), nullptr);
  // The settings title belongs to the phone's own bar, so the desktop page must not have a label
  // of that name.
  EXPECT_EQ(desktop->findChild<QLabel*>("settingsTitle"), nullptr);
  testing::saveScreenshot(desktop, "settings_page_desktop");

  // The phone: its own bar, the display settings under their own title, no desktop-only tile.
  auto* phone = open(true);
  // The desktop page is still the current one, because adding a second widget to a stack does not
  // raise it.
  stack.setCurrentWidget(phone);
  EXPECT_EQ(titles(*phone), (std::vector<QString>{"General settings", "Clouds and Storage", "Display Settings"}));
  EXPECT_EQ(phone->findChild<QLabel*>("settingsTitle")->text(), "Settings");
  EXPECT_EQ(first<SimulatedDevicesDebugTile>(phone), nullptr);
  EXPECT_EQ(first<LogArchiveDropdown>(phone), nullptr);
  EXPECT_NE(first<ConnectByStaticIp>(phone), nullptr);

  // Without the holders the cards go, the sections stay.
  SettingsPage bare({}, false, nullptr);
  EXPECT_EQ(bare.sections().size(), 2u);
  EXPECT_EQ(first<LanguageTile>(&bare), nullptr);
  // This card is still created without its holder, only hidden. isVisibleTo() is needed because
  // the bare page was never shown, and isVisible() would be false for any child of it.
  EXPECT_FALSE(first<TesmarAutoOptionsCard>(&bare)->isVisibleTo(&bare));
}

TEST_F(SettingsPageTest, TheConfigurationCheckCardRunsItsActionFromThePage) {
  std::vector<QWidget*> calls;
  // Set before open(), since the dependencies are handed to the page when it is constructed.
  dependencies.checkConfigurationFile = [&](QWidget* from) { calls.push_back(from); };
  auto* page = open(false);
  auto* card = only<CheckTesmarFileCard>(page);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->parentWidget(), page->sections()[0]) << "among the general settings";
  EXPECT_EQ(card->tile()->titleLabel()->text(), "Check tesmar config file");
  EXPECT_EQ(static_cast<SettingsButton*>(card->tile()->actionButton())->fullText(), "Pick configuration file");
  card->tile()->actionButton()->click();
  ASSERT_EQ(calls.size(), 1u);
  // The action is told which widget it started from, and that widget has to lie inside the page
  // for a viewer to find its place above it.
  EXPECT_TRUE(page->isAncestorOf(calls[0])) << "the viewer opens above the settings page";

  dependencies.localization->setLocale("de");
  // Looked up again after the change of language, so the test does not rely on the old card having
  // survived it.
  auto* german = only<CheckTesmarFileCard>(page);
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(german->tile()->titleLabel()->text(), "TESMAR-Konfigurationsdatei prüfen");
  dependencies.localization->setLocale("en");
}

TEST_F(SettingsPageTest, AUserSwitchesToGermanOnTheLanguagePageAndBackToEnglish) {
  auto* page = open(false);
  auto* tile = only<LanguageTile>(page);
  EXPECT_EQ(tile->titleLabel()->text(), "Language");
  EXPECT_EQ(tile->subtitleLabel()->text(), "English");

  QTest::mouseClick(tile->actionButton(), Qt::LeftButton);
  auto* languages = dynamic_cast<LanguagePage*>(stack.currentWidget());
  ASSERT_NE(languages, nullptr);
  EXPECT_EQ(languages->bar()->titleLabel()->text(), "Language");
  EXPECT_TRUE(languages->isMarked(SupportedLocale::en));
  EXPECT_FALSE(languages->isMarked(SupportedLocale::de));
  testing::saveScreenshot(languages, "language_page");

  // One click both chooses the language and closes the page. The new tag is in the cubit at once,
  // while the closing is checked only after the pending events have run.
  QTest::mouseClick(languages->tile(SupportedLocale::de), Qt::LeftButton);
  EXPECT_EQ(dependencies.localization->state(), "de");
  testing::drainEvents();
  EXPECT_EQ(stack.currentWidget(), page);
  // The language page has left the stack and is not merely hidden behind the settings page.
  EXPECT_EQ(stack.count(), 1);
  EXPECT_EQ(titles(*page), (std::vector<QString>{"Allgemeine Einstellungen", "Clouds und Speicher", "hulva & ostriq"}));
  // The old pointer is replaced by a new search, in case the page made its cards anew for the
  // other language.
  tile = only<LanguageTile>(page);
  EXPECT_EQ(tile->titleLabel()->text(), "Sprache");
  EXPECT_EQ(tile->subtitleLabel()->text(), "Deutsch");
  EXPECT_EQ(only<ArchivePreviewSettingsCard>(page)->showAllSegment()->text(), q("Alles anzeigen"));
  auto* simulated = only<SimulatedDevicesDebugTile>(page);
  EXPECT_EQ(simulated->subtitleLabel()->text(), q("Simulierte Geräte sind deaktiviert"));
  // The tile's title is looked for among all its labels. On failure the collected texts are
  // printed, joined by "|".
  QStringList simulatedTexts;
  for (auto* label : simulated->findChildren<QLabel*>()) simulatedTexts << label->text();
  EXPECT_TRUE(simulatedTexts.contains(q("Simulierte Geräte"))) << simulatedTexts.join("|").toStdString();
  testing::saveScreenshot(page, "settings_page_german");

  // Back to English, and the page opened in German says so.
  QTest::mouseClick(tile->actionButton(), Qt::LeftButton);
  languages = dynamic_cast<LanguagePage*>(stack.currentWidget());
  ASSERT_NE(languages, nullptr);
  EXPECT_EQ(languages->bar()->titleLabel()->text(), "Sprache");
  EXPECT_EQ(languages->bar()->backButton()->text(), q("Zurück"));
  QTest::mouseClick(languages->tile(SupportedLocale::en), Qt::LeftButton);
  testing::drainEvents();
  EXPECT_EQ(dependencies.localization->state(), "en");
  EXPECT_EQ(only<LanguageTile>(page)->subtitleLabel()->text(), "English");
  EXPECT_EQ(titles(*page)[0], "General settings");

  // A restart keeps the choice.
  dependencies.localization->setLocale("zh-Hant");
  // A second cubit over the same store has to read the tag back, script part included.
  EXPECT_EQ(LocalizationCubit(store).state(), "zh-Hant");
}

TEST_F(SettingsPageTest, TheLanguagePageMarksTheStoredTagIgnoringCaseAndGoesBackWithoutAChoice) {
  // `marked` is the one language that must carry the mark, or nothing when the stored tag matches
  // none of the offered ones.
  struct Case {
    std::string stored;
    std::optional<SupportedLocale> marked;
  };
  const Case cases[] = {
      {"ZH-HANT", SupportedLocale::zhHant},
      {"zh", SupportedLocale::zh},
      {"Ja", SupportedLocale::ja},
      {"pt-BR", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Each case has a store of its own, so its tag reaches neither the next case nor the language
    // of the fixture's window.
    auto cubit = std::make_shared<LocalizationCubit>(std::make_shared<InMemoryPersistedStateStore>());
    cubit->setLocale(c.stored);
    LanguagePage page(cubit);
    // Comparing an empty optional with a value gives false, so "pt-BR" expects no mark on any
    // tile. For "zh" the mark must be on zh alone and not on zhHant as well.
    for (SupportedLocale locale : kSupportedLocales) EXPECT_EQ(page.isMarked(locale), c.marked == locale);
  }

  auto* settings = open(false);
  QTest::mouseClick(only<LanguageTile>(settings)->actionButton(), Qt::LeftButton);
  auto* languages = dynamic_cast<LanguagePage*>(stack.currentWidget());
  ASSERT_NE(languages, nullptr);
  // The names in their own scripts, in page order.
  std::vector<QString> names;
  for (SupportedLocale locale : kSupportedLocales) names.push_back(languages->tile(locale)->accessibleName());
  EXPECT_EQ(names, (std::vector<QString>{"Deutsch", "English", q("Français"), q("Español"), q("日本語"), q("한국어"),
                                         q("中文（简体）"), q("中文（繁體）")}));
  QTest::mouseClick(languages->bar()->backButton(), Qt::LeftButton);
  testing::drainEvents();
  EXPECT_EQ(stack.currentWidget(), settings);
  // Going back is not a choice: the language stays as it was.
  EXPECT_EQ(dependencies.localization->state(), "en");

  // Tapping the language in force chooses it again and closes the page.
  QTest::mouseClick(only<LanguageTile>(settings)->actionButton(), Qt::LeftButton);
  languages = dynamic_cast<LanguagePage*>(stack.currentWidget());
  ASSERT_NE(languages, nullptr);
  QTest::mouseClick(languages->tile(SupportedLocale::en), Qt::LeftButton);
  testing::drainEvents();
  EXPECT_EQ(stack.currentWidget(), settings);
  EXPECT_EQ(dependencies.localization->state(), "en");
}

TEST_F(SettingsPageTest, AUserDefinesAnIdentificationSlotAndComesBack) {
  auto* page = open(false);
  QTest::mouseClick(only<MeasurementIdentificationTile>(page)->actionButton(), Qt::LeftButton);
  auto* slots = dynamic_cast<MeasurementIdentificationSettingsPage*>(stack.currentWidget());
  ASSERT_NE(slots, nullptr);
  testing::drainEvents();
  auto* enable = slots->enableSwitch(0);
  // The point lies on the mark of the check box at its left edge. A click in the middle of a wide
  // box could miss both mark and label and switch nothing.
  QTest::mouseClick(enable, Qt::LeftButton, {}, QPoint(6, enable->height() / 2));
  QTest::keyClicks(slots->nameField(0), "Patient");
  QTest::keyClicks(slots->valueField(0), "P-1");
  // Read from the cubit and not from the fields, so the check covers the way from the keys to the
  // stored slot.
  const auto& stored = dependencies.identification->state().slots[0];
  EXPECT_TRUE(stored.isEnabled);
  EXPECT_EQ(stored.customName, std::optional<std::string>("Patient"));
  EXPECT_EQ(stored.defaultValue, "P-1");

  auto* back = slots->findChild<QPushButton*>("settingsBack");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->text(), "Back");
  QTest::mouseClick(back, Qt::LeftButton);
  testing::drainEvents();
  EXPECT_EQ(stack.currentWidget(), page);
}

TEST_F(SettingsPageTest, AUserAddsADeviceByItsAddress) {
  auto* page = open(false);
  auto* card = only<ConnectByStaticIp>(page);
  QTest::mouseClick(card->tile()->addButton(), Qt::LeftButton);
  auto* dialog = dynamic_cast<AddStaticIpDialog*>(testing::openDialog(kAddStaticIpDialogName));
  ASSERT_NE(dialog, nullptr);
  // An empty address cannot be added. The button becomes available once the field holds a complete
  // one.
  EXPECT_FALSE(dialog->addButton()->isEnabled());
  QTest::keyClicks(dialog->addressField(), "127.0.0.1");
  ASSERT_TRUE(dialog->addButton()->isEnabled());
  QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
  // The device is waited for, as it need not be in the list yet when the click returns.
  ASSERT_TRUE(testing::waitUntil([&] { return !dependencies.staticDevices->state().endpoints().empty(); }));
  // Only the address was typed, so the port 10000 was filled in by the program.
  EXPECT_EQ(dependencies.staticDevices->state().endpoints(), (std::vector<Endpoint>{{"127.0.0.1", 10000}}));
  testing::drainEvents();
  // The open card follows the list of devices by itself: one endpoint, one chip.
  EXPECT_EQ(card->tile()->chips().size(), 1u);
}

}  // namespace
}  // namespace quantorium
