/*
 * Checks how text tables are attached to an object in a QObject tree and found from the objects
 * below it. Installing loads a table from each delegate that serves the locale; a lookup climbs
 * from the given object to the nearest installation and answers from that one alone. Installing
 * again on the same object replaces its tables, unless a load throws.
 */
#include "texts/localizations.h"

#include <gtest/gtest.h>

#include <QObject>
#include <stdexcept>

#include "texts/app_localizations.h"
#include "texts/sample_catalogue.h"

namespace quantorium {
namespace {

// A three-level tree, root over page over button. The root must be declared first, since the
// others take it as an ancestor while being initialised; it also deletes them, so the raw pointers
// need no cleanup.
class LocalizationsTest : public ::testing::Test {
 protected:
  QObject root;
  QObject* page = new QObject(&root);
  QObject* button = new QObject(page);
  const std::vector<const LocalizationsDelegateBase*> delegates = {&SampleCatalogue::delegate(),
                                                                   &AppLocalizations::delegate()};
};

// A lookup that reaches the top without finding an installation gives null, not a default
// language.
TEST_F(LocalizationsTest, NothingIsFoundWhereNoTableIsInstalled) {
  EXPECT_EQ(AppLocalizations::of(button), nullptr);
  EXPECT_EQ(Localizations::localeOf(button), nullptr);
}

TEST_F(LocalizationsTest, EveryPlaceBelowTheRootSeesTheInstalledTables) {
  Localizations::install(&root, Locale{"de", "", ""}, delegates);
  for (const QObject* place :
       {static_cast<const QObject*>(&root), static_cast<const QObject*>(page), static_cast<const QObject*>(button)}) {
    // Fatal, because the next line dereferences the result.
    ASSERT_NE(AppLocalizations::of(place), nullptr);
    EXPECT_EQ(AppLocalizations::of(place)->cancel(), QString("Abbrechen"));
  }
  EXPECT_EQ(Localizations::localeOf(button)->languageCode, "de");
  // A catalogue whose delegate does not serve the locale is absent; the others are there.
  EXPECT_EQ(SampleCatalogue::of(button), nullptr);

  // A second installation on the same object takes the place of the first, and the sample
  // catalogue appears because it serves Japanese.
  Localizations::install(&root, Locale{"ja", "", ""}, delegates);
  EXPECT_EQ(AppLocalizations::of(button)->localeName(), "ja");
  EXPECT_EQ(SampleCatalogue::of(button)->localeName(), "ja");
}

TEST_F(LocalizationsTest, TheNearestInstallationDecides) {
  Localizations::install(&root, Locale{"en", "", ""}, delegates);
  // Nearer to the button than the root's installation, so it wins there, while the root keeps
  // English.
  Localizations::install(page, Locale{"zh", "Hant", ""}, {&AppLocalizations::delegate()});
  EXPECT_EQ(AppLocalizations::of(button)->localeName(), "zh_Hant");
  EXPECT_EQ(AppLocalizations::of(&root)->localeName(), "en");
  // The page's installation has no sample catalogue, and the root's does not shine through.
  EXPECT_EQ(SampleCatalogue::of(button), nullptr);
}

// All tables must be loaded before the old ones are given up; otherwise the pages would be left
// without texts after an error.
TEST_F(LocalizationsTest, AFailedLoadKeepsTheOldTables) {
  class Failing final : public LocalizationsDelegate<AppLocalizations> {
   public:
    // Claims every locale so that the installation really reaches load().
    bool isSupported(const Locale&) const override { return true; }
    std::shared_ptr<const AppLocalizations> load(const Locale&) const override { throw std::runtime_error("broken"); }
    bool shouldReload(const LocalizationsDelegate<AppLocalizations>&) const override { return false; }
  } failing;
  Localizations::install(&root, Locale{"fr", "", ""}, delegates);
  EXPECT_THROW(Localizations::install(&root, Locale{"de", "", ""}, {&failing}), std::runtime_error);
  EXPECT_EQ(AppLocalizations::of(button)->localeName(), "fr");
}

}  // namespace
}  // namespace quantorium
