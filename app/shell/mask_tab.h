#pragma once
// The mask tab: the mask creation wizard as the root page of the tab, and the mask pages' view of
// the application (storage, display settings, live frames, connected devices' configurations).

#include <QWidget>

#include "mask_pages/mask_pages_context.h"

namespace quantorium {

// Read from the root object tree above `place`.
MaskPagesContext maskPagesContextOf(const QObject* place);

QWidget* maskTabBody(QWidget* parent);

}  // namespace quantorium
