#pragma once
// Puts the wizard into the shell: the manufacturer tab's content and the stop of every live
// full-matrix preview before the window closes. Called once at start-up, before the main page.

#include <memory>

#include "manufacturer/state/manufacturer_real_cells_controller.h"
#include "shell_interface/shell_pages.h"

namespace quantorium {

// The pages own `previews`: the tab's wizards count in it, and the stop ends them.
void installManufacturerShellPages(ShellPages& pages, std::shared_ptr<ManufacturerRealCellsPreviews> previews =
                                                          std::make_shared<ManufacturerRealCellsPreviews>());

}  // namespace quantorium
