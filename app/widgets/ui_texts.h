#pragma once
// The application texts for a widget: the catalogue installed above it, or English where none is
// installed (a widget shown on its own, as in tests and tools).

#include <QObject>

#include "texts/app_localizations.h"

namespace quantorium {

const AppLocalizations& uiTexts(const QObject* place);

}  // namespace quantorium
