/*
 * Holds the state of the wizard's layout steps and derives the configuration from it. A rectangle
 * or an imported file supplies the source geometry, which stays unturned while one pending
 * transform collects turns and mirrors for preview and export. Assignments then pair its cells
 * with the active electrical cells, and once enough are filled a configuration is built and merged
 * with the data of the retained one. The retained configuration outlives changes of layout, so its
 * settings, palette and identifiers carry over. Edits end in publish(), which hands the whole
 * draft to the callback.
 */
#include "manufacturer/domain/manufacturer_layout_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/safe_results_frames.h"
#include "foundation/named_loggers.h"
#include "foundation/text_form.h"

namespace quantorium {

ManufacturerLayoutModel::ManufacturerLayoutModel(ManufacturerLayoutInputs inputs, Publish publish)
    : _publish(std::move(publish)),
      _activeCells(std::move(inputs.electricalMatrixActiveCells)),
      _selectedPlug(inputs.plug),
      _selectedLayout(inputs.draft.selectedLayout),
      _importedGeometry(inputs.draft.importedGeometry),
      _importedGeometryFileName(inputs.draft.importedGeometryFileName),
      _usesImportedAec(inputs.draft.usesImportedAec),
      _geometryAssignments(inputs.draft.geometryAssignments),
      _assignedCells(presentCount(inputs.draft.geometryAssignments)),
      _configuration(inputs.draft.configuration),
      _retainedConfiguration(inputs.draft.configuration ? inputs.draft.configuration
                                                        : inputs.draft.retainedConfiguration),
      _pendingTransform(inputs.draft.pendingTransform),
      _step(inputs.initialStep),
      _configurationPath(std::move(inputs.configurationPath)) {
  // Runs after the initializer list because it reads the retained configuration chosen there,
  // whose chirality wins over the one passed in.
  _sensorChirality = _retainedConfiguration ? _retainedConfiguration->sensorGeometry().sensorChirality()
                                            : chiralityName(inputs.chirality);
  // The requested step may need a configuration or a geometry that the draft lacks; the geometry
  // step has no such condition. This check needs the members above to be set already.
  if (!enabledSteps().contains(_step)) _step = ManufacturerWizardStep::geometry;
}

void ManufacturerLayoutModel::publish() const {
  if (_publish) _publish(draft());
}

ManufacturerLayoutDraft ManufacturerLayoutModel::draft() const {
  return {_selectedLayout, _importedGeometry, _importedGeometryFileName, _geometryAssignments,
          _configuration,  _retainedConfiguration, _usesImportedAec,     _pendingTransform};
}

std::optional<TesmarSensorGeometry> ManufacturerLayoutModel::sourceGeometry() const {
  // The imported geometry wins over the rectangle. The result is never transformed, so callers
  // that show or measure it must apply _pendingTransform themselves.
  if (_importedGeometry) return _importedGeometry;
  if (_selectedLayout) {
    const auto identifiers = _retainedConfiguration ? _retainedConfiguration->sensorGeometry().identifiers()
                                                    : TesmarSensorGeometryIdentifiers();
    return rectangleGeometry(*_selectedLayout, identifiers);
  }
  return std::nullopt;
}

std::optional<TesmarSensorGeometry> ManufacturerLayoutModel::previewGeometry() const {
  if (_step == ManufacturerWizardStep::save) {
    // The save step shows the built configuration, whose cells can be fewer and in another order
    // than those of the source geometry.
    if (!_configuration) return std::nullopt;
    return _pendingTransform.apply(_configuration->sensorGeometry());
  }
  auto source = sourceGeometry();
  if (!source) return std::nullopt;
  return _pendingTransform.apply(*source);
}

std::optional<GeometryMetrics> ManufacturerLayoutModel::geometryMetrics() const {
  // The rectangle's own numbers avoid generating its cells on each call. They ignore
  // _pendingTransform, which is why transformGeometry() replaces the rectangle by an imported
  // geometry.
  if (_selectedLayout && _step != ManufacturerWizardStep::save) return rectangleMetrics(*_selectedLayout);
  auto preview = previewGeometry();
  if (!preview) return std::nullopt;
  return geometryDimensions(*preview);
}

ManufacturerStepSet ManufacturerLayoutModel::enabledSteps() const {
  // An empty set while saving also makes navigateTo() refuse every step.
  if (_saving) return {};
  ManufacturerStepSet steps{ManufacturerWizardStep::start, ManufacturerWizardStep::electrical,
                            ManufacturerWizardStep::geometry};
  const auto metrics = geometryMetrics();
  // Assignment needs at least one geometry cell per active electrical cell: with 256 active cells,
  // 255 geometry cells leave the step disabled and 256 enable it.
  if (metrics && !_activeCells.empty() && metrics->cellCount >= static_cast<int>(_activeCells.size())) {
    steps.insert(ManufacturerWizardStep::assignment);
  }
  if (_configuration) {
    steps.insert(ManufacturerWizardStep::palette);
    steps.insert(ManufacturerWizardStep::textFields);
    steps.insert(ManufacturerWizardStep::save);
  }
  return steps;
}

bool ManufacturerLayoutModel::tooFewCells() const {
  const auto metrics = geometryMetrics();
  // With no geometry at all the answer is false: nothing has been chosen yet, which differs from
  // choosing too little.
  return metrics && metrics->cellCount < static_cast<int>(_activeCells.size());
}

CellAssignments ManufacturerLayoutModel::initialAssignments() const {
  if (_step == ManufacturerWizardStep::save) {
    const auto preview = previewGeometry();
    return preview ? scanningAssignmentsOf(*preview) : CellAssignments{};
  }
  return _geometryAssignments;
}

std::optional<TesmarSensorGeometry> ManufacturerLayoutModel::exportGeometry() const {
  if (!_configuration) return std::nullopt;
  return _pendingTransform.apply(_configuration->sensorGeometry());
}

std::optional<std::string> ManufacturerLayoutModel::knownFileName() const {
  return _configurationPath ? _configurationPath : _importedGeometryFileName;
}

// Assignments go by cell order, so those made for the former geometry mean nothing for the new one
// and are cleared. The retained configuration stays, so a later build can still take its settings
// and identifiers.
void ManufacturerLayoutModel::applyRectangle(const RectangularLayout& layout) {
  _selectedLayout = layout;
  _usesImportedAec = false;
  _importedGeometry.reset();
  _importedGeometryFileName.reset();
  _geometryAssignments.clear();
  _assignedCells = 0;
  _configuration.reset();
  ++_layoutGeneration;
  stopRotation();
  _pendingTransform = ManufacturerGeometryTransform::identity();
  publish();
}

Result<GeometryLoadProblem> ManufacturerLayoutModel::applyGeometry(const TesmarSensorGeometry& geometry,
                                                                   const std::string& fileName, bool hasAecTable) {
  // Tested before anything is changed, so a refused file leaves the current layout as it was. A
  // file with its own mapping table is exempt because it brings its own active cells, which
  // replace _activeCells below.
  if (!hasAecTable && geometry.allCells().size() < _activeCells.size()) return Failure(GeometryLoadProblem::tooFewCells);
  _importedGeometry = geometry;
  stopRotation();
  _pendingTransform = ManufacturerGeometryTransform::identity();
  _importedGeometryFileName = fileName;
  _selectedLayout.reset();
  _configuration.reset();
  _usesImportedAec = hasAecTable;
  _assignedCells = 0;
  ++_layoutGeneration;
  _geometryAssignments.clear();
  if (hasAecTable) {
    // _configuration was reset above, so the builder falls back to the retained configuration, or
    // to a fresh one when there is none.
    const auto built = configurationFromImportedAec(geometry);
    _configuration = built;
    _retainedConfiguration = built;
    _sensorChirality = geometry.sensorChirality();
    const auto dims = geometry.electricalInformation().dimensions();
    _selectedPlug = dims.rows == 16 && dims.columns == 16 ? std::optional(TesmarPlugType::tesmarPlug16x16) : std::nullopt;
    _activeCells = geometry.electricalInformation().activeCellMask().scannedElectricalIndexes();
    // Ascending order matches what activeCellsOf() yields for a loaded configuration.
    std::sort(_activeCells.begin(), _activeCells.end());
    _geometryAssignments = scanningAssignmentsOf(geometry);
    _assignedCells = static_cast<int>(geometry.allCells().size());
  }
  publish();
  return Success<>::empty();
}

// Puts the geometry into the best available base: the current configuration, then the retained
// one, then a new one with blank identifiers and a default palette. The plug id of a new one is
// filled only for a 16 x 16 matrix.
TesmarConfiguration ManufacturerLayoutModel::configurationFromImportedAec(const TesmarSensorGeometry& geometry) const {
  if (_configuration) return _configuration->withSensorGeometry(geometry);
  if (_retainedConfiguration) return _retainedConfiguration->withSensorGeometry(geometry);
  const auto dims = geometry.electricalInformation().dimensions();
  const std::string plugId =
      dims.rows == 16 && dims.columns == 16 ? std::string(EnumNames<TesmarPlugType>::names[0]) : std::string();
  TesmarConfiguration fresh(TesmarHardwareIdentifiers("", "", "", "", plugId, "", ""), TesmarSettings{0, 0.0, 0.0}, {},
                            AdjustmentTable(), geometry, 20.0, 2.5);
  return fresh.withCellGroupToColorPalette({{"", defaultTesmarColorPalette()}});
}

// True when the assignments are complete but no configuration has been built from them, as can
// happen with a restored draft.
bool ManufacturerLayoutModel::needsRestore() const {
  return !_configuration && !_geometryAssignments.empty() &&
         presentCount(_geometryAssignments) == static_cast<int>(_activeCells.size());
}

// Stores the assignments, then rebuilds or drops the configuration. Dropping it still publishes
// and returns true, because an incomplete assignment is a normal state while the user works; false
// is returned only when a builder fails.
bool ManufacturerLayoutModel::onSelectedCellsChanged(const CellAssignments& assignments) {
  _geometryAssignments = assignments;
  _assignedCells = presentCount(assignments);
  if (_assignedCells < static_cast<int>(_activeCells.size())) {
    zelvoLog()->debug("geometry and electrical cells do not match");
    _configuration.reset();
  } else {
    // An imported mapping table brings its own matrix, so the plug is disregarded and the build
    // goes through reassignOriginalConfiguration(), which keeps that matrix.
    const auto plug = _usesImportedAec ? std::nullopt : _selectedPlug;
    if ((!plug && !_retainedConfiguration) || (!_selectedLayout && !_importedGeometry)) {
      zelvoLog()->debug("plug or geometry layout is null");
      _configuration.reset();
    } else {
      Result<CreateGridConfigurationError, TesmarConfiguration> built =
          !plug ? reassignOriginalConfiguration(assignments)
          : _importedGeometry
              ? tesmarImportedGeometryConfigurationFrom(_sensorChirality, _activeCells, assignments, *_importedGeometry, *plug)
              : tesmarGridConfigurationFrom(_sensorChirality, _activeCells, assignments, *_selectedLayout, *plug);
      if (built.isFailure()) {
        zelvoLog()->debug("error creating configuration: " + textOf(*built.failure()));
        return false;
      }
      _configuration = retainConfigurationData(built.value());
    }
  }
  publish();
  return true;
}

Result<CreateGridConfigurationError, TesmarConfiguration> ManufacturerLayoutModel::reassignOriginalConfiguration(
    const CellAssignments& assignments) const {
  const auto source = sourceGeometry();
  // Entry i belongs to source cell i, so lists of different length cannot be paired.
  if (!source || !_retainedConfiguration || assignments.size() != source->allCells().size()) {
    return Failure(CreateGridConfigurationError::invalidGeometryCellOrder);
  }
  std::vector<TesmarSensorCell> cells;
  for (std::size_t i = 0; i < assignments.size(); ++i) {
    // Cells without an assignment are left out of the built geometry.
    if (!assignments[i]) continue;
    cells.push_back(
        source->allCells()[i].withScanningOrderNumber(*assignments[i]).withStatus(TesmarSensorCellStatus::ok));
  }
  // Cells end up in scanning order, whatever their order in the source: assignments {2, none, 0,
  // 1} give source cells 2, 3, 0. Cells with equal numbers keep their source order.
  std::stable_sort(cells.begin(), cells.end(), [](const auto& x, const auto& y) {
    return x.scanningOrderNumber() < y.scanningOrderNumber();
  });
  const auto geometry = source->withAllCells(std::move(cells))
                            .withSensorChirality(_sensorChirality)
                            .withElectricalInformation(_retainedConfiguration->sensorGeometry().electricalInformation());
  return Success(_retainedConfiguration->withSensorGeometry(geometry));
}

// Takes cells, matrix and chirality from the new build, and hardware identifiers, settings,
// pressure values, adjustment table and palette from the retained configuration. Without a
// retained one the build is returned unchanged.
TesmarConfiguration ManufacturerLayoutModel::retainConfigurationData(const TesmarConfiguration& built) const {
  if (!_retainedConfiguration) return built;
  const auto& retained = *_retainedConfiguration;
  auto identifiers = retained.hardwareIdentifiers();
  // The retained plug id still fits while the matrix size is unchanged; for another size the id
  // chosen by the build replaces it.
  if (retained.sensorGeometry().electricalInformation().dimensions() !=
      built.sensorGeometry().electricalInformation().dimensions()) {
    identifiers = identifiers.withPlugId(built.hardwareIdentifiers().plugId());
  }
  const auto source = sourceGeometry();
  auto geometry = built.sensorGeometry();
  if (source) geometry = geometry.withIdentifiers(source->identifiers());
  return built.withHardwareIdentifiers(identifiers)
      .withSensorGeometry(geometry)
      .withPressureCutOffkPa(retained.pressureCutOffkPa())
      .withPressureResolutionkPa(retained.pressureResolutionkPa())
      .withSettings(retained.settings())
      .withAdjustmentTable(retained.adjustmentTable())
      .withCellGroupToColorPalette(retained.cellGroupToColorPalette());
}

void ManufacturerLayoutModel::transformGeometry(double degrees, bool mirror) {
  const auto source = sourceGeometry();
  if (!source || source->allCells().empty()) return;
  // The turn is computed on the geometry as already transformed, so its centre and the mirror axis
  // are those the user sees. It must therefore be chained after the pending transform, not before
  // it.
  const auto turn = ManufacturerGeometryTransform::turn(_pendingTransform.apply(*source), degrees, mirror);
  stopRotation();
  // A rectangle's numbers cannot express a turn, so its generated cells become the imported
  // geometry. The source was read before the layout is reset, since sourceGeometry() may depend on
  // it.
  _importedGeometry = source;
  _selectedLayout.reset();
  _pendingTransform = _pendingTransform.followedBy(turn);
  publish();
}

void ManufacturerLayoutModel::toggleRotation() {
  if (rotating()) {
    stopRotation();
    return;
  }
  // A turn by zero degrees moves nothing but converts a rectangle into an imported geometry, so
  // that the following pointer moves have cells to turn.
  if (!_importedGeometry) transformGeometry(0, false);
  const auto preview = previewGeometry();
  if (!preview || preview->allCells().empty()) return;
  const Point3 low = preview->minPointMm();
  const Point3 high = preview->maxPointMm();
  // Half the diagonal is the farthest a corner of the bounding box gets from the centre. A 30 x 40
  // mm geometry gives r = 25, and the fixed 50 x 50 mm frame holds it at any angle without
  // rescaling.
  const double r = std::hypot(high.x - low.x, high.y - low.y) / 2;
  // A geometry without extent has no frame to turn in.
  if (!(r > 0) || !std::isfinite(r)) return;
  const double cx = (low.x + high.x) / 2;
  const double cy = (low.y + high.y) / 2;
  _rotationGeometry = preview;
  // Geometry and transform are frozen together at the start; pointerMove() derives each position
  // from this pair.
  _rotationStartTransform = _pendingTransform;
  _rotationAngle = 0;
  _rotationBounds = MillimetreBounds{cx - r, cy - r, cx + r, cy + r};
}

// Ends the interaction but leaves _pendingTransform alone, so the angle reached so far is kept.
void ManufacturerLayoutModel::stopRotation() {
  _rotationGeometry.reset();
  _rotationStartTransform.reset();
  _rotationBounds.reset();
  _lastPointerAngle.reset();
}

void ManufacturerLayoutModel::pointerDown(std::optional<double> angle) {
  if (!rotating() || _saving) return;
  _lastPointerAngle = angle;
}

void ManufacturerLayoutModel::pointerMove(std::optional<double> angle) {
  if (!rotating() || _saving) return;
  const auto old = _lastPointerAngle;
  _lastPointerAngle = angle;
  // A missing angle interrupts the drag: the next valid angle only sets a new reference, and
  // turning resumes with the move after it, without a jump.
  if (!angle || !old) return;
  // Wraps the difference into -pi..pi, so crossing the half-turn line stays a small step: from 179
  // to -179 degrees counts as +2, not -358.
  const double delta = std::atan2(std::sin(*angle - *old), std::cos(*angle - *old));
  _rotationAngle += delta * 180.0 / std::numbers::pi;
  // Each move applies the total angle to the frozen start instead of adding a small turn to the
  // last result. Rounding errors do not pile up, and the centre does not drift as the bounding box
  // changes with the angle.
  _pendingTransform =
      _rotationStartTransform->followedBy(ManufacturerGeometryTransform::turn(*_rotationGeometry, _rotationAngle));
  publish();
}

bool ManufacturerLayoutModel::navigateTo(ManufacturerWizardStep step) {
  if (!enabledSteps().contains(step) || step == _step) return false;
  stopRotation();
  // The palette step needs something to edit, so a configuration without a usable palette gets the
  // default one before the step is entered.
  if (step == ManufacturerWizardStep::palette && _configuration && !configurationHasUsablePalette(*_configuration)) {
    updateConfiguration(withDefaultConfigurationPalette(*_configuration));
  }
  _step = step;
  return true;
}

void ManufacturerLayoutModel::updateConfiguration(const TesmarConfiguration& configuration) {
  _configuration = configuration;
  _retainedConfiguration = configuration;
  _sensorChirality = configuration.sensorGeometry().sensorChirality();
  if (_importedGeometry) {
    // The imported geometry must follow, since retainConfigurationData() takes identifiers from
    // the source geometry and would otherwise bring back the old ones at the next rebuild. A
    // rectangle needs no such update because it reads them from the retained configuration.
    _importedGeometry = _importedGeometry->withIdentifiers(configuration.sensorGeometry().identifiers())
                            .withSensorChirality(_sensorChirality);
  }
  publish();
}

// Drops the finished layout but keeps the retained configuration as the base for the next one. It
// does not publish.
void ManufacturerLayoutModel::clearAfterSave() {
  _configuration.reset();
  _selectedLayout.reset();
  _importedGeometry.reset();
  _importedGeometryFileName.reset();
  ++_layoutGeneration;
}

}  // namespace quantorium
