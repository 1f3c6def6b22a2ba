#pragma once
// The page of the wizard's geometry, assignment, palette, text-field and save steps: the step
// header, one body per step and the action bar, over ManufacturerLayoutModel. It hands every new
// draft to the wizard and closes with the step (start or electrical) the user went back to, or
// with none.
//
// Thread contract: the UI thread.

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "foundation/stream.h"
#include "manufacturer/data/manufacturer_configuration_writer.h"
#include "manufacturer/data/manufacturer_geometry_import.h"
#include "manufacturer/domain/manufacturer_layout_model.h"
#include "manufacturer/state/manufacturer_real_cells_controller.h"

class QKeyEvent;
class QVBoxLayout;

namespace quantorium {

class ManufacturerWizardHeader;
class ManufacturerWizardActions;
class ManufacturerImportedGeometryGrid;
class SelectManufacturerPalettePage;
class EditManufacturerConfigurationTextPage;

struct SelectLayoutForCellsCallbacks {
  std::function<void(const ManufacturerLayoutDraft&)> onDraftChanged;
  std::function<void()> onSaved;
  // The page is done: the step to show in the wizard, or none. The wizard removes the page.
  std::function<void(std::optional<ManufacturerWizardStep>)> onClosed;
};

class SelectLayoutForCells final : public QWidget {
 public:
  SelectLayoutForCells(ManufacturerLayoutInputs inputs, std::shared_ptr<ManufacturerRealCellsController> controller,
                       SelectLayoutForCellsCallbacks callbacks, ManufacturerGeometryReaders readers,
                       QWidget* parent = nullptr);
  ~SelectLayoutForCells() override;

  const ManufacturerLayoutModel& model() const { return _model; }
  ManufacturerLayoutModel& model() { return _model; }
  ManufacturerWizardHeader* header() const { return _header; }
  ManufacturerWizardActions* actions() const { return _actions; }
  ManufacturerImportedGeometryGrid* drawing() const { return _drawing; }

  void navigateToStep(ManufacturerWizardStep step);
  void back();
  // The system back gesture (Escape).
  void systemBack();
  QCoro::Task<> createRectangle();
  QCoro::Task<> loadGeometryFile();
  QCoro::Task<> saveWizard(bool saveAs);
  void render();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void close(std::optional<ManufacturerWizardStep> step);
  void showMessage(const QString& text);
  void renderDrawing();
  void updateConfiguration(const TesmarConfiguration& configuration);
  void setSaving(bool saving);

  ManufacturerLayoutModel _model;
  std::shared_ptr<ManufacturerRealCellsController> _controller;
  SelectLayoutForCellsCallbacks _callbacks;
  ManufacturerGeometryReaders _readers;
  bool _closed = false;
  bool _restoreDone = false;

  QLabel* _title;
  QPushButton* _appBack;
  ManufacturerWizardHeader* _header;
  QStackedWidget* _content;
  QWidget* _layoutBody;
  QLabel* _identifiers;
  QWidget* _buttons;
  QPushButton* _rectangle;
  QPushButton* _loadFile;
  QPushButton* _mirror;
  QPushButton* _turn90;
  QPushButton* _turn180;
  QPushButton* _rotate;
  QLabel* _angle;
  QLabel* _assignHint;
  QLabel* _assignedCount;
  QLabel* _metrics;
  QLabel* _tooFew;
  QLabel* _noPreview;
  ManufacturerImportedGeometryGrid* _drawing;
  QLabel* _path;
  QWidget* _pageHolder;
  QVBoxLayout* _pageHolderLayout;
  SelectManufacturerPalettePage* _palettePage = nullptr;
  EditManufacturerConfigurationTextPage* _textPage = nullptr;
  std::optional<ManufacturerWizardStep> _shownPageStep;
  ManufacturerWizardActions* _actions;
  Subscription _liveValues;
};

}  // namespace quantorium
