#pragma once
// Puts the force chart page into the shell: the archive opens a .load file into it. Called once at
// start-up, once the storage is known.

#include "core/file_storage_repository.h"

namespace quantorium {

void installForceChartShellPages(FileStorageRepository storage);

}  // namespace quantorium
