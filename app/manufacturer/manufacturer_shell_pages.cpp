/*
 * Wraps two of the shell's callbacks: the tab factory answers for the manufacturer tab and passes
 * other tabs to the previous factory, while the stop callback awaits the previews first and then
 * the earlier stop.
 */
#include "manufacturer/manufacturer_shell_pages.h"

#include "manufacturer/presentation/define_geometry.h"
#include "manufacturer/state/manufacturer_real_cells_controller.h"
#include "shell_interface/shell_pages.h"

namespace quantorium {

void installManufacturerShellPages(ShellPages& pages, std::shared_ptr<ManufacturerRealCellsPreviews> previews) {
  auto others = pages.tabContent;
  pages.tabContent = [others, previews](LeftNavigationMenuState tab, QWidget* parent) -> QWidget* {
    if (tab != LeftNavigationMenuState::manufacturer) return others(tab, parent);
    auto* wizard = new DefineGeometry(defaultManufacturerGeometryReaders(), parent, previews);
    wizard->setObjectName("tab_manufacturer");
    return wizard;
  };
  auto release = pages.stopManufacturerMeasurements;
  pages.stopManufacturerMeasurements = [release, previews]() -> QCoro::Task<> {
    co_await previews->stopAll();
    // The earlier callback may be unset, and calling an empty function would throw.
    if (release) co_await release();
  };
}

}  // namespace quantorium
