#pragma once
// Puts the legacy exports into the program: the measurement preview's "Export as" menu (.sol, .col,
// .mat and the .asc, .fgt, .mva and .txt texts), each export run in the background with its result
// shown in a message; a refused pressure range asks for clipping or another divider and runs again.
// Called by the runner at start-up, as the other rooms above the shell do.

#include <QString>
#include <QWidget>

#include <filesystem>
#include <memory>

#include "legacy_export/entry/legacy_export_entry_points.h"
#include "shell_interface/shell_pages.h"

namespace quantorium {

class AppLocalizations;

void installLegacyExportShellPages(ShellPages& pages, LegacyExportDependencies dependencies);

// The menu the preview opens (object names "legacyExport-<extension>"), for tests and tools.
// `onBusyChanged` hears true when a chosen conversion starts and false when it ends, failures
// included; the mean values (.mva) use `shownMetadata` when given (a mask the page shows unsaved).
void openMeasurementExportMenu(QWidget* anchor, const std::filesystem::path& file, const LegacyExportDependencies& dependencies,
                               bool popUp = true, std::function<void(bool)> onBusyChanged = {},
                               std::optional<TesmarMetadata> shownMetadata = std::nullopt);

// The reason a failure is shown with, in the catalogue's words where it has them.
QString legacyExportFailureText(const AppLocalizations& texts, const LegacyExportFailure& failure);

}  // namespace quantorium
