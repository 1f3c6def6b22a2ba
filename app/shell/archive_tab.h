#pragma once
// The body of the archive tab, built from the root tree: the local archive page over the archive
// holders and the index. A pressure measurement opened there, or asked for by another part through
// the root's PendingArchiveOpenCubit, shows in the measurement preview pushed onto the tab's
// navigator.
//
// Thread contract: the UI thread.

#include <QWidget>

#include <filesystem>

#include "preview_video/tesmar_measurement_preview.h"

namespace quantorium {

// Reads the archive holders from the root tree above `parent`.
QWidget* archiveTabBody(QWidget* parent);

// What the preview gets from the root tree above `place`: the archive index and the app bar.
TesmarMeasurementPreview::Dependencies previewDependencies(const QObject* place);

// Pushes the preview of a .tesmar file onto the navigator above `from`; false without one.
bool openTesmarPreview(QWidget* from, const std::filesystem::path& file);
// Pushes the shell's force measurement page of the file behind the auto recovery gate, with its
// way back.
bool openForcePreview(QWidget* from, const std::filesystem::path& file);

}  // namespace quantorium
