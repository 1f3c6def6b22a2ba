#pragma once
// The devices tab, built from the root tree: its own navigator and USB lock around the devices
// page (app bar, the device sections with the TESMAR list, each connected device as its card, and
// where cameras can be used the camera column), built while the tab is selected; and the tab's own
// snack bar, which tells failed device actions.
//
// Thread contract: the UI thread.

#include <QWidget>

namespace quantorium {

// Reads the device holders from the root tree above `parent`.
QWidget* devicesTabBody(QWidget* parent);

}  // namespace quantorium
