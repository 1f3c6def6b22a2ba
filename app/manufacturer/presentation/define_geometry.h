#pragma once
// The manufacturer tab's wizard: its start page (create or edit a configuration) and electrical
// page (plug, chirality, live cells and the selection of electrical cells). It holds the wizard
// state between the steps and pushes the layout page for the steps from the geometry on.
//
// Thread contract: the UI thread.

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/stream.h"
#include "manufacturer/data/manufacturer_geometry_import.h"
#include "manufacturer/domain/manufacturer_layout.h"
#include "manufacturer/presentation/select_layout_for_cells.h"
#include "manufacturer/state/manufacturer_real_cells_controller.h"

class QGraphicsOpacityEffect;
class QHBoxLayout;

namespace quantorium {

class ManufacturerWizardHeader;
class ManufacturerWizardActions;
class ManufacturerElectricalCellsGrid;
class ManufacturerRealCellsControls;
class PageNavigator;

struct DefineGeometryState {
  bool started = false;
  bool busy = false;
  std::optional<std::string> configurationPath;
  std::optional<TesmarPlugType> plug;
  TesmarChirality chirality = TesmarChirality::none;
  std::vector<int> electricalMatrixActiveCells;
  ManufacturerLayoutDraft draft;
};

class DefineGeometry final : public QWidget {
 public:
  // `previews`: where its preview counts as running, so that the program's exit stops it.
  explicit DefineGeometry(ManufacturerGeometryReaders readers = defaultManufacturerGeometryReaders(),
                          QWidget* parent = nullptr, std::shared_ptr<ManufacturerRealCellsPreviews> previews = nullptr);
  ~DefineGeometry() override;

  const DefineGeometryState& state() const { return _state; }
  const std::shared_ptr<ManufacturerRealCellsController>& realCellsController() const { return _controller; }
  ManufacturerStepSet enabledSteps() const;
  std::optional<MatrixDimensions> electricalDimensions() const;

  void createNew();
  QCoro::Task<> loadConfigurationForEditing();
  void navigateToStep(ManufacturerWizardStep step);
  void updateElectricalCells(std::vector<int> cells, bool plugChanged = false);
  void chooseChirality(TesmarChirality chirality);
  void onDraftChanged(const ManufacturerLayoutDraft& draft);
  void onSaved();
  // The pushed layout page, while one is shown.
  SelectLayoutForCells* layoutPage() const { return _layoutPage; }

  ManufacturerWizardHeader* header() const;
  ManufacturerWizardActions* actions() const;
  ManufacturerElectricalCellsGrid* grid() const { return _grid; }
  ManufacturerRealCellsControls* controls() const { return _controls; }
  // The navigator the layout page goes onto; the tab's unless one is given.
  void setNavigator(PageNavigator* navigator) { _navigator = navigator; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void rebuildGrid();
  void openGeometry(ManufacturerWizardStep step);
  void connectToTree();
  void refreshCandidates();

  ManufacturerGeometryReaders _readers;
  DefineGeometryState _state;
  std::shared_ptr<ManufacturerRealCellsController> _controller;
  ManufacturerRealCellsController::Device _liveDevice;
  PageNavigator* _navigator = nullptr;
  QPointer<SelectLayoutForCells> _layoutPage;
  bool _connected = false;

  QStackedWidget* _pages;
  QWidget* _startPage;
  QWidget* _electricalPage;
  ManufacturerWizardHeader* _startHeader;
  ManufacturerWizardHeader* _electricalHeader;
  ManufacturerWizardActions* _startActions;
  ManufacturerWizardActions* _electricalActions;
  QPushButton* _createNew;
  QPushButton* _edit;
  ManufacturerRealCellsControls* _controls;
  QHBoxLayout* _gridRow;
  ManufacturerElectricalCellsGrid* _grid = nullptr;
  std::optional<MatrixDimensions> _gridDimensions;
  QComboBox* _chirality;
  QComboBox* _plug;
  QPushButton* _clear;
  QGraphicsOpacityEffect* _clearOpacity;
  QLabel* _total;
  Subscription _controllerChanges;
  Subscription _tabs;
  Subscription _devices;
  Subscription _deviceInformation;
};

}  // namespace quantorium
