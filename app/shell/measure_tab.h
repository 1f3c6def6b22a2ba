#pragma once
// The measure tab, built from the root tree: the measuring page (its own app bar, the body that
// follows the measuring state, and on a phone the compact controls) with the tab's own snack bar.
//
// Thread contract: the UI thread.

#include <QWidget>

namespace quantorium {

// Reads the measuring holders from the root tree above `parent`.
QWidget* measureTabBody(QWidget* parent);

}  // namespace quantorium
