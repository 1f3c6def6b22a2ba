/*
 * Finds which known key's English text equals the validator's message and asks the given table for
 * that same key.
 */
#include "texts/custom_set_name_texts.h"

#include <array>
#include <utility>

#include "texts/app_localizations.h"

namespace quantorium {

QString customSetNameErrorText(const AppLocalizations& texts, const QString& validatorMessage) {
  using Text = QString (AppLocalizations::*)() const;
  // The comparison uses the English table's own wording, so changing a validator message without
  // its catalogue text leaves it untranslated.
  static const AppLocalizationsEn english;
  static constexpr std::array<Text, 4> kKnown = {
      &AppLocalizations::customSetNameRequired,
      &AppLocalizations::customSetNameTooLong,
      &AppLocalizations::customSetNameControlCharacters,
      &AppLocalizations::customSetNameTomlReserved,
  };
  for (Text text : kKnown) {
    if (validatorMessage == (english.*text)()) return (texts.*text)();
  }
  return validatorMessage;
}

}  // namespace quantorium
