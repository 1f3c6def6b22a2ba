#include "manufacturer/manufacturer_shell_pages.h"

#include "manufacturer/presentation/define_geometry.h"
#include "manufacturer/state/manufacturer_real_cells_controller.h"
#include "shell_interface/shell_pages.h"

namespace quantorium {

void installManufacturerShellPages(ShellPages& pages) {
  auto others = pages.tabContent;
  pages.tabContent = [others](LeftNavigationMenuState tab, QWidget* parent) -> QWidget* {
    if (tab != LeftNavigationMenuState::manufacturer) return others(tab, parent);
    auto* wizard = new DefineGeometry(defaultManufacturerGeometryReaders(), parent);
    wizard->setObjectName("tab_manufacturer");
    return wizard;
  };
  auto release = pages.stopManufacturerMeasurements;
  pages.stopManufacturerMeasurements = [release]() -> QCoro::Task<> {
    co_await ManufacturerRealCellsController::stopAllActive();
    if (release) co_await release();
  };
}

}  // namespace quantorium
