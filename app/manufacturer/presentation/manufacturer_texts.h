#pragma once
// Texts of the manufacturer wizard that several of its pages share.

#include <QString>

#include "manufacturer/domain/manufacturer_layout.h"
#include "texts/app_localizations.h"

namespace quantorium {

QString wizardStepTitle(const AppLocalizations& texts, ManufacturerWizardStep step);
// The metrics line: the geometry's and the average cell's size, the cell count and the total area.
QString geometryMetricsLine(const AppLocalizations& texts, const GeometryMetrics& metrics);

}  // namespace quantorium
