#pragma once
// Puts the wizard into the shell: the manufacturer tab's content and the stop of every live
// full-matrix preview before the window closes. Called once at start-up, before the main page.

#include "shell_interface/shell_pages.h"

namespace quantorium {

void installManufacturerShellPages(ShellPages& pages);

}  // namespace quantorium
