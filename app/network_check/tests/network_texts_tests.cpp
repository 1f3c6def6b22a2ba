/*
 * Compares rendered interface texts with literal expectations for a few languages, then walks
 * every supported locale to check the step texts against the sentence they are put into. The first
 * test hands its rows to expectTexts, each row pairing a language code with a function that
 * renders one text. The second looks each locale up itself and checks the shape of the texts, not
 * their wording.
 */
#include <gtest/gtest.h>

#include "texts/app_localizations.h"
#include "texts/localizations.h"
#include "texts_test_support.h"

namespace quantorium {
namespace {

using testing::expectTexts;

TEST(NetworkTextsTest, EnglishAndTellingRowsOfOtherLanguages) {
  // The argument of checkingX is mostly a localized text itself, so these rows check the composed
  // sentence: an empty argument leaves the English prefix with its trailing space. Japanese and
  // Korean put the argument first, so the sentence has to be a template per language, not a prefix
  // joined on in code.
  expectTexts({
      {"en", "", [](const AppLocalizations& t) { return t.checkingX(t.generalConnectivity()); }, "Checking general connectivity..."},
      {"en", "", [](const AppLocalizations& t) { return t.checkingX(t.udpConnections()); }, "Checking if UDP connections are possible..."},
      {"en", "", [](const AppLocalizations& t) { return t.checkingX(t.done()); }, "Checking done."},
      {"en", "", [](const AppLocalizations& t) { return t.checkingX(""); }, "Checking "},
      {"en", "", [](const AppLocalizations& t) { return t.checkNetworkConnectionWindowsOnly(); }, "Check network connection (windows only)"},
      {"en", "", [](const AppLocalizations& t) { return t.firewallRulesForApp(); },
       "firewall rules for Zelvo Quantorium (this might take a few minutes)..."},
      {"ja", "", [](const AppLocalizations& t) { return t.checkingX("X"); }, "X を確認中"},
      {"ko", "", [](const AppLocalizations& t) { return t.checkingX("X"); }, "X 점검 중"},
      {"de", "", [](const AppLocalizations& t) { return t.port(); }, "Netzwerkanschluss"},
      {"fr", "", [](const AppLocalizations& t) { return t.port(); }, "Port réseau"},
      {"es", "", [](const AppLocalizations& t) { return t.mdnsWhy(); },
       "La clave de registro mDNS es necesaria para que zelvo quantorium funcione correctamente. Para agregar la "
       "clave, ejecuta zelvo quantorium como administrador e inténtalo de nuevo."},
  });
}

TEST(NetworkTextsTest, EveryLanguageHasStepTextsThatReadAsOneSentence) {
  for (const Locale& locale : AppLocalizations::supportedLocales()) {
    // Names the locale in a failure below, since the same expectations run once per locale.
    SCOPED_TRACE(locale.toString());
    const auto t = lookupAppLocalizations(locale);
    for (const QString& step : {t->generalConnectivity(), t->networkAdapters(), t->mdns(), t->mdnsRegistry(),
                                t->tcpConnections(), t->udpConnections(), t->privateNetwork(), t->firewallRulesForApp(),
                                t->internetAccess()}) {
      EXPECT_TRUE(step.endsWith("...")) << step.toStdString();
      // Asks for containment only, because the step stands at the end of the English sentence but
      // at the start of the Japanese one.
      EXPECT_TRUE(t->checkingX(step).contains(step));
    }
    EXPECT_FALSE(t->networkCheckerDisclaimer().isEmpty());
    EXPECT_FALSE(t->restartYourComputer().isEmpty());
  }
}

}  // namespace
}  // namespace quantorium
