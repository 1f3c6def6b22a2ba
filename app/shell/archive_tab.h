#pragma once
// The body of the archive tab, built from the root tree: the local archive page over the archive
// holders and the index.
//
// Thread contract: the UI thread.

#include <QWidget>

namespace quantorium {

// Reads the archive holders from the root tree above `parent`.
QWidget* archiveTabBody(QWidget* parent);

}  // namespace quantorium
