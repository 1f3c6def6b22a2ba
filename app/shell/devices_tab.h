#pragma once
// The body of the devices tab, built from the root tree: the device sections with the TESMAR
// list (each connected device as a card) and, where cameras can be used, the camera column; and
// the tab's own snack bar.
//
// Thread contract: the UI thread.

#include <QWidget>

namespace quantorium {

// Reads the device holders from the root tree above `parent`.
QWidget* devicesTabBody(QWidget* parent);

}  // namespace quantorium
