/*
 * Builds the wizard's step titles and its geometry metrics line from the localized texts. Both
 * functions depend only on their arguments and hold no state.
 */
#include "manufacturer/presentation/manufacturer_texts.h"

#include "foundation/formatting.h"

namespace quantorium {

QString wizardStepTitle(const AppLocalizations& texts, ManufacturerWizardStep step) {
  switch (step) {
    case ManufacturerWizardStep::start: return texts.wizardStart();
    case ManufacturerWizardStep::electrical: return texts.wizardElectrical();
    case ManufacturerWizardStep::geometry: return texts.wizardGeometry();
    case ManufacturerWizardStep::assignment: return texts.wizardAssignment();
    case ManufacturerWizardStep::palette: return texts.configureColorPalette();
    case ManufacturerWizardStep::textFields: return texts.configurationTextFields();
    case ManufacturerWizardStep::save: return texts.save();
  }
  // Reached only by a value outside the cases above, which gets an empty title. As the switch has
  // no default label, a compiler can warn when a new step lacks a case.
  return {};
}

QString geometryMetricsLine(const AppLocalizations& texts, const GeometryMetrics& m) {
  auto mm = [](double v) { return QString::fromStdString(formatMillimeters(v)); };
  return texts.geometryMetrics(mm(m.width), mm(m.height), mm(m.averageCellWidth), mm(m.averageCellHeight), m.cellCount) +
         "   •   " + texts.totalGeometryArea(QString::fromStdString(formatFixed(m.totalAreaMm2, 2)));
}

}  // namespace quantorium
