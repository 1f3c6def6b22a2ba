#pragma once
// The bodies of the settings tab and the log reader tab, built from the root tree: the settings
// page over the settings holders with the tab's app bar, and the log viewer over this process's log
// archive.
//
// Thread contract: the UI thread.

#include <QWidget>

namespace quantorium {

// Reads the settings holders from the root tree above `parent`.
QWidget* settingsTabPage(QWidget* parent);
QWidget* logReaderTabBody(QWidget* parent);

}  // namespace quantorium
