#pragma once
// Puts the force chart page into the shell: the archive opens a .load file into it. Called once at
// start-up, once the storage is known.

#include "core/file_storage_repository.h"
#include "force_charts/one_source_chart_page.h"

namespace quantorium {

// The preview's actions from the root tree above `place`: the archive preview settings' first
// window, the ASCII converter, the gait analysis, the shared front end and the index.
ForcePreviewActions forcePreviewActionsOf(QWidget* place);

void installForceChartShellPages(FileStorageRepository storage);

}  // namespace quantorium
