#pragma once
// Puts the force chart page into the shell's pages: the archive opens a .load file into it. Called
// once at start-up, once the storage is known and after the gait analysis is in `pages` (the page
// offers it).

#include "core/file_storage_repository.h"
#include "shell_interface/shell_pages.h"

namespace quantorium {

void installForceChartShellPages(ShellPages& pages, FileStorageRepository storage);

}  // namespace quantorium
