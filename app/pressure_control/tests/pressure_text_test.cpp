#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "pressure_control/external_pressure_control_types.h"
#include "pressure_control/pressure_valve.h"
#include "texts/app_localizations.h"

// The pressure control's texts are worded in the language in force down to their reasons, while
// logs and what() keep today's English words.
namespace quantorium {
namespace {

using Key = PressureTextKey;

std::string worded(const char* language, const PressureText& text) {
  return pressureText(*AppLocalizations::delegate().load(Locale{language, "", ""}), text).toStdString();
}

TEST(PressureTextTest, NestedTextsAreWordedInOneLanguage) {
  struct Case {
    PressureText text;
    std::string english;
    const char* language;
    std::string translated;
  };
  const PressureText openFailed = PressureText::because(Key::valveOpenFailedBecause, {"/dev/ttyUSB0"}, "Permission denied");
  for (const auto& c : {
           Case{PressureText::because(Key::controlDisabledBecause, {}, openFailed),
                "External pressure control disabled: Could not open pressure valve serial port /dev/ttyUSB0: "
                "Permission denied",
                "de",
                "Externe Drucksteuerung deaktiviert: Die serielle Schnittstelle /dev/ttyUSB0 des Druckventils konnte "
                "nicht geöffnet werden: Permission denied"},
           Case{PressureText::naming(Key::autoDetectionCompleted, {"COM3", Key::portNotFound}),
                "Auto-detection completed. Manometer: COM3; valve: not found", "fr",
                "Détection automatique terminée. Manomètre : COM3 ; vanne : introuvable"},
           Case{PressureText::naming(Key::twoMessages, {PressureText(Key::setTo, {"70.00"}),
                                                        PressureText(Key::manometerMeasured, {"70.25"})}),
                "External pressure set to 70.00 kPa. Manometer measured 70.25 kPa", "ja",
                "外部圧力を 70.00 kPa に設定しました。マノメーターの測定値 70.25 kPa"},
           // Outside words are placed as they are, braces included.
           Case{PressureText::because(Key::manometerReadFailed, {}, "bad {reason}"),
                "Pressure manometer read failed: bad {reason}", "de",
                "Lesen des Druckmanometers fehlgeschlagen: bad {reason}"},
       }) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(englishPressureText(c.text), c.english);
    EXPECT_EQ(worded(c.language, c.text), c.translated);
  }
}

// Equal when they read the same, so a snapshot carrying a key equals one carrying its words.
TEST(PressureTextTest, TextsAreEqualWhenTheirWordsAre) {
  EXPECT_EQ(PressureText(Key::valveNotConnected), PressureText("Pressure valve is not connected"));
  EXPECT_EQ(PressureText(Key::setTo, {"50.00"}), "External pressure set to 50.00 kPa");
  EXPECT_NE(PressureText(Key::setTo, {"50.00"}), PressureText(Key::setTo, {"50.01"}));
  EXPECT_NE(PressureText(Key::valveNoAnswer), PressureText(Key::valveRejected));
  EXPECT_NE(PressureText::because(Key::controlDisabledBecause, {}, Key::valveNoAnswer),
            PressureText::because(Key::controlDisabledBecause, {}, Key::valveRejected));
}

// A failure keeps its key for the screens and its English words for the logs; one of no pressure
// kind passes its own words on.
TEST(PressureTextTest, AFailureCarriesItsTextBesideItsEnglishWords) {
  std::exception_ptr raised;
  try {
    (void)pressure_valve::pressureKpaToStep(3, 400);
  } catch (...) {
    raised = std::current_exception();
  }
  ASSERT_TRUE(raised);
  EXPECT_EQ(failureTextOf(raised), "Pressure 400.00 kPa exceeds selected valve range 3 bar");
  EXPECT_EQ(failureKindOf(raised), PressureFailureKind::invalidRequest);
  EXPECT_EQ(worded("de", pressureTextOf(raised)), "Der Druck 400.00 kPa überschreitet den gewählten Ventilbereich von 3 bar");

  const auto other = std::make_exception_ptr(std::runtime_error("disk full"));
  EXPECT_EQ(worded("de", pressureTextOf(other)), failureTextOf(other));
}

}  // namespace
}  // namespace quantorium
