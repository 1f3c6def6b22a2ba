/*
 * Checks the app's translated texts: those that must read the same in every listed language, those
 * that must carry a given value, and the exact wording in a few languages. tableFor fetches a
 * table directly for these checks, while the dialog test installs a locale on a window and lets
 * the dialog find its texts through its parent.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

#include "measuring/ui/measurement_identification_dialog.h"
#include "texts/app_localizations.h"
#include "texts/localizations.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

// Pairs of language and script. Chinese is listed twice so that its Hant table is checked as well.
const char* const kLanguages[][2] = {{"en", ""}, {"de", ""}, {"es", ""}, {"fr", ""},
                                     {"ja", ""}, {"ko", ""}, {"zh", ""},  {"zh", "Hant"}};

std::unique_ptr<AppLocalizations> tableFor(const char* language, const char* script) {
  return lookupAppLocalizations(Locale{language, script, ""});
}

TEST(LiveMeasuringTextsTest, EveryLanguageHasTheTextsAndTheFixedOnesStayFixed) {
  for (const auto& [language, script] : kLanguages) {
    SCOPED_TRACE(std::string(language) + script);
    const auto texts = tableFor(language, script);
    EXPECT_EQ(texts->sampleRate100Hz(), "100 Hz");
    EXPECT_EQ(texts->sampleRate200Hz(), "200 Hz");
    EXPECT_EQ(texts->sampleRate400Hz(), "400 Hz");
    EXPECT_TRUE(texts->measurementIdentificationIdLabel(1).endsWith("1")) << "slots count from 1";
    EXPECT_TRUE(texts->samplingRate500HzFirmwareUpdateBody("Mat L").contains("Mat L"));
    EXPECT_TRUE(texts->samplingRate500HzFirmwareUpdateBody("Mat L").contains("500"));
    EXPECT_FALSE(texts->noUdpPackagesReceived().isEmpty());
    // The line break belongs to the text, so a translation must keep it.
    EXPECT_TRUE(texts->noUdpPackagesReceived().contains('\n'));
  }
  const auto en = tableFor("en", "");
  EXPECT_EQ(en->measurementIdentificationIdLabel(1), "ID 1");
  EXPECT_EQ(en->samplingRate500HzFirmwareUpdateBody("Left mat"),
            "Left mat is running firmware that does not support 500 Hz. Please update the device firmware to v3.");
  EXPECT_EQ(en->sdFreeTotal(), "SD (Free/Total)");
  EXPECT_EQ(tableFor("de", "")->sampleRate100HzTooltip(), QString::fromUtf8("Bildzeit 10,24 ms (≈100 Hz)"));
  EXPECT_EQ(tableFor("fr", "")->deleteBoth(), "Supprimer local et distant");
  EXPECT_EQ(tableFor("zh", "")->sdFreeTotal(), QString::fromUtf8("SD（可用/总计）"));
  // These tables write the text without the space that English has before its bracket.
  for (const auto& [language, script] : {std::pair{"ja", ""}, {"ko", ""}, {"zh", "Hant"}}) {
    EXPECT_FALSE(tableFor(language, script)->sdFreeTotal().contains(' ')) << language << script;
  }
}

TEST(LiveMeasuringTextsTest, TheIdentificationDialogInGermanAndJapanese) {
  auto settings = MeasurementIdentificationSettingsState::initial();
  // Two slots that are not neighbours are switched on; the others keep their initial state.
  settings.slots[0].isEnabled = true;
  settings.slots[2].isEnabled = true;
  for (const auto& [language, heading] : {std::pair{"de", "Messungsidentifikation festlegen"},
                                          std::pair{"ja", "測定の識別情報を設定"}}) {
    QWidget window;
    // Installed before the dialog is created, which takes its texts from the window it is a child
    // of.
    Localizations::install(&window, Locale{language, "", ""}, {&AppLocalizations::delegate()});
    auto* dialog = new MeasurementIdentificationDialog(settings, std::nullopt, &window);
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(heading));
    EXPECT_EQ(dialog->valueField(0)->placeholderText(), AppLocalizations::of(dialog)->measurementIdentificationValueHint());
    testing::saveScreenshot(dialog, std::string("identification_dialog_") + language);
    // Deleted before its parent window goes out of scope. Qt removes it from the window's
    // children, so it is not deleted twice.
    delete dialog;
  }
}

}  // namespace
}  // namespace quantorium
