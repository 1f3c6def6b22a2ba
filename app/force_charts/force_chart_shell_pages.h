#pragma once
// Puts the force chart page into the shell's pages: the archive opens a .load file into it. Called
// once at start-up, once the storage is known and after the gait analysis is in `pages` (the page
// offers it).

#include "core/file_storage_repository.h"
#include "force_charts/one_source_chart_page.h"
#include "shell_interface/shell_pages.h"

namespace quantorium {

// The preview's actions from the root tree above `place`: the archive preview settings' first
// window, the ASCII converter, the gait analysis, the shared front end and the index.
ForcePreviewActions forcePreviewActionsOf(QWidget* place);

// The page keeps its chart settings in `store`.
void installForceChartShellPages(ShellPages& pages, FileStorageRepository storage,
                                 std::shared_ptr<PersistedStateStore> store);

}  // namespace quantorium
