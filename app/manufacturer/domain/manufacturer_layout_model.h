#pragma once
// The state of the wizard's layout page (geometry, assignment, palette, text fields, save) and
// every rule that changes it, without widgets: the page shows it and forwards the user's actions.
// Each operation that changes a draft field publishes the draft through the callback.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "manufacturer/domain/manufacturer_layout.h"

namespace quantorium {

struct ManufacturerLayoutInputs {
  std::optional<TesmarPlugType> plug;
  TesmarChirality chirality = TesmarChirality::none;
  std::vector<int> electricalMatrixActiveCells;
  ManufacturerLayoutDraft draft;
  std::optional<std::string> configurationPath;
  ManufacturerWizardStep initialStep = ManufacturerWizardStep::geometry;
};

// A frame in mm: left/top and right/bottom.
struct MillimetreBounds {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

enum class GeometryLoadProblem { tooFewCells };

class ManufacturerLayoutModel {
 public:
  using Publish = std::function<void(const ManufacturerLayoutDraft&)>;
  ManufacturerLayoutModel(ManufacturerLayoutInputs inputs, Publish publish);

  // --- what the page shows ---
  ManufacturerWizardStep step() const { return _step; }
  const std::vector<int>& activeCells() const { return _activeCells; }
  const std::optional<RectangularLayout>& selectedLayout() const { return _selectedLayout; }
  const std::optional<TesmarSensorGeometry>& importedGeometry() const { return _importedGeometry; }
  const std::optional<std::string>& importedGeometryFileName() const { return _importedGeometryFileName; }
  const CellAssignments& geometryAssignments() const { return _geometryAssignments; }
  int assignedCells() const { return _assignedCells; }
  const std::optional<TesmarConfiguration>& configuration() const { return _configuration; }
  const std::optional<TesmarConfiguration>& retainedConfiguration() const { return _retainedConfiguration; }
  const std::string& sensorChirality() const { return _sensorChirality; }
  const ManufacturerGeometryTransform& pendingTransform() const { return _pendingTransform; }
  const std::optional<std::string>& configurationPath() const { return _configurationPath; }
  bool usesImportedAec() const { return _usesImportedAec; }
  std::optional<TesmarPlugType> selectedPlug() const { return _selectedPlug; }
  int layoutGeneration() const { return _layoutGeneration; }
  bool saving() const { return _saving; }
  void setSaving(bool saving) { _saving = saving; }

  std::optional<TesmarSensorGeometry> sourceGeometry() const;
  std::optional<TesmarSensorGeometry> previewGeometry() const;
  std::optional<GeometryMetrics> geometryMetrics() const;
  ManufacturerStepSet enabledSteps() const;
  bool tooFewCells() const;
  // What the cell drawing starts from at the current step.
  CellAssignments initialAssignments() const;
  ManufacturerLayoutDraft draft() const;
  // The sensor geometry the export and the save write: the configuration's, transformed.
  std::optional<TesmarSensorGeometry> exportGeometry() const;
  // The known name for the export and the save-as proposal.
  std::optional<std::string> knownFileName() const;

  // --- geometry sources ---
  void applyRectangle(const RectangularLayout& layout);
  // Fails, changing nothing, when a file without its own table has fewer cells than are active.
  Result<GeometryLoadProblem> applyGeometry(const TesmarSensorGeometry& geometry, const std::string& fileName,
                                            bool hasAecTable);

  // --- assignment ---
  // True when a draft was published.
  bool onSelectedCellsChanged(const CellAssignments& assignments);
  // The page opened with a complete assignment but no configuration: rebuild it once.
  bool needsRestore() const;

  // --- rotation and mirroring ---
  void transformGeometry(double degrees, bool mirror);
  bool rotating() const { return _rotationGeometry.has_value(); }
  double rotationAngle() const { return _rotationAngle; }
  const std::optional<MillimetreBounds>& rotationBounds() const { return _rotationBounds; }
  void toggleRotation();
  void stopRotation();
  // A pointer at angle `angle` (none inside the dead zone): down, move, up.
  void pointerDown(std::optional<double> angle);
  void pointerMove(std::optional<double> angle);
  void pointerUp() { _lastPointerAngle.reset(); }

  // --- steps ---
  // False when the step is not enabled or is the current one. Palette entry replaces unusable
  // palettes first.
  bool navigateTo(ManufacturerWizardStep step);
  void updateConfiguration(const TesmarConfiguration& configuration);
  // After a successful save: the layout is cleared.
  void clearAfterSave();

 private:
  Result<CreateGridConfigurationError, TesmarConfiguration> reassignOriginalConfiguration(
      const CellAssignments& assignments) const;
  TesmarConfiguration retainConfigurationData(const TesmarConfiguration& built) const;
  TesmarConfiguration configurationFromImportedAec(const TesmarSensorGeometry& geometry) const;
  void publish() const;

  Publish _publish;
  std::vector<int> _activeCells;
  std::optional<TesmarPlugType> _selectedPlug;
  std::optional<RectangularLayout> _selectedLayout;
  std::optional<TesmarSensorGeometry> _importedGeometry;
  std::optional<std::string> _importedGeometryFileName;
  bool _usesImportedAec = false;
  CellAssignments _geometryAssignments;
  int _assignedCells = 0;
  std::optional<TesmarConfiguration> _configuration;
  std::optional<TesmarConfiguration> _retainedConfiguration;
  std::string _sensorChirality;
  ManufacturerGeometryTransform _pendingTransform;
  ManufacturerWizardStep _step;
  std::optional<std::string> _configurationPath;
  bool _saving = false;
  int _layoutGeneration = 0;
  std::optional<TesmarSensorGeometry> _rotationGeometry;
  std::optional<ManufacturerGeometryTransform> _rotationStartTransform;
  std::optional<MillimetreBounds> _rotationBounds;
  std::optional<double> _lastPointerAngle;
  double _rotationAngle = 0;
};

}  // namespace quantorium
