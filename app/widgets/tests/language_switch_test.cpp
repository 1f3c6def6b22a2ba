/*
 * Checks that a change of language reaches the widgets at once and survives a restart. The window
 * listens to the cubit's stream of language tags; for each tag it installs the matching tables on
 * itself and sets its texts again. The restart is played by a second cubit on the same store.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/stream_listener.h"
#include "texts/app_localizations.h"
#include "texts/localization_cubit.h"
#include "texts/supported_locale.h"

namespace quantorium {
namespace {

// A window as the shell builds it: the tables of the chosen language at the root, rebuilt on every
// change of the choice.
class LocalizedWindow : public QWidget {
 public:
  explicit LocalizedWindow(LocalizationCubit& language) {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    cancel = new QPushButton(body);
    title = new QLabel(body);
    languageName = new QLabel(body);
    layout->addWidget(title);
    layout->addWidget(cancel);
    layout->addWidget(languageName);
    auto* listener = new StreamListener<std::string>(
        language.stream(), [this](QWidget*, const std::string& tag) { rebuild(tag); }, body, this);
    (new QVBoxLayout(this))->addWidget(listener);
    // Fills in the current language without waiting for a change. It has to follow the layout
    // call, which places the widgets below this window.
    rebuild(language.state());
  }

  void rebuild(const std::string& tag) {
    const Locale locale = localeOfTag(tag);
    // Installing comes before the lookup, which starts at a widget below this window and must find
    // the new tables.
    Localizations::install(this, locale, {&AppLocalizations::delegate()});
    const AppLocalizations* texts = AppLocalizations::of(cancel);
    cancel->setText(texts->cancel());
    title->setText(texts->logArchive());
    const std::string_view name = getLocalizedLocaleString(locale);
    // A string_view need not end in a zero byte, so its length is passed along.
    languageName->setText(QString::fromUtf8(name.data(), qsizetype(name.size())));
  }

  QPushButton* cancel;
  QLabel* title;
  QLabel* languageName;
};

TEST(LanguageSwitchTest, TheChosenLanguageShowsAtOnceAndAfterARestart) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  {
    // The block ends the first window and cubit before the second pair is built, so the choice can
    // pass on only through the store.
    LocalizationCubit language(store);
    LocalizedWindow window(language);
    window.show();
    EXPECT_EQ(window.cancel->text(), "Cancel");
    EXPECT_EQ(window.title->text(), "System logs");
    EXPECT_EQ(window.languageName->text(), "English");

    language.setLocale("de");
    EXPECT_EQ(window.cancel->text(), "Abbrechen");
    EXPECT_EQ(window.languageName->text(), "Deutsch");

    language.setLocale("zh-Hant");
    EXPECT_EQ(window.title->text(), QString::fromUtf8("系統日誌"));
    EXPECT_EQ(window.cancel->text(), QString::fromUtf8("取消"));
    EXPECT_EQ(window.languageName->text(), QString::fromUtf8("中文（繁體）"));
    language.close();
  }
  LocalizationCubit restarted(store);
  LocalizedWindow window(restarted);
  EXPECT_EQ(window.title->text(), QString::fromUtf8("系統日誌"));
  restarted.close();
}

}  // namespace
}  // namespace quantorium
