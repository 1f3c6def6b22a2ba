/*
 * Returns the catalogue installed above the given place, or else an English one, loaded at the
 * first need and kept until the process ends.
 */
#include "widgets/ui_texts.h"

#include <memory>

namespace quantorium {

const AppLocalizations& uiTexts(const QObject* place) {
  if (const AppLocalizations* installed = AppLocalizations::of(place)) return *installed;
  static const std::shared_ptr<const AppLocalizations> english = AppLocalizations::delegate().load(Locale{"en", "", ""});
  return *english;
}

}  // namespace quantorium
