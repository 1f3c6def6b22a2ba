/*
 * Keeps the wizard's state in one record and draws both pages from it: user actions change _state
 * and then call render(), which derives the enabled steps, buttons, combo boxes and cell grid. The
 * start and electrical steps only switch the stacked page, while later steps push a layout page
 * that gets a copy of the state and reports drafts, saving and closing through callbacks. Services
 * in the widget tree are looked up at the first show. While a file is picked and read, the busy
 * flag blocks navigation and a second load.
 */
#include "manufacturer/presentation/define_geometry.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "device_config/device_information.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "hub/device_connection_bloc.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "manufacturer/presentation/manufacturer_electrical_cells_grid.h"
#include "manufacturer/presentation/manufacturer_wizard_widgets.h"
#include "manufacturer/presentation/select_layout_for_cells.h"
#include "shell_interface/zelvo_app_bar.h"
#include "shell_interface/root_tree.h"
#include "shell_interface/left_navigation_menu_cubit.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "widgets/file_picker.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

// Rows come first: 8 rows and 12 columns give "8 × 12".
QString plugText(int rows, int columns) { return QString::number(rows) + QString::fromUtf8(" × ") + QString::number(columns); }

}  // namespace

// Builds both pages once; later changes only update these widgets, apart from the grid, which
// rebuildGrid() may replace. Apart from _grid and _navigator, the raw widget pointers have no
// initial value, so render() may run only after the last of them is set.
DefineGeometry::DefineGeometry(ManufacturerGeometryReaders readers, QWidget* parent,
                               std::shared_ptr<ManufacturerRealCellsPreviews> previews)
    : QWidget(parent),
      _readers(std::move(readers)),
      _controller(ManufacturerRealCellsController::create(Clock::system(), std::move(previews))) {
  setObjectName("defineGeometry");
  const auto& texts = uiTexts(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(tabAppBar({}, this));
  _pages = new QStackedWidget(this);
  column->addWidget(_pages, 1);

  _startPage = new QWidget(_pages);
  _startPage->setObjectName("wizardStartPage");
  auto* start = new QVBoxLayout(_startPage);
  _startHeader = new ManufacturerWizardHeader(_startPage);
  start->addWidget(_startHeader);
  start->addStretch(1);
  auto* choices = new QHBoxLayout();
  choices->addStretch(1);
  _createNew = new QPushButton(texts.wizardCreateNew(), _startPage);
  _createNew->setObjectName("wizardCreateNew");
  styleWizardButton(_createNew, true);
  _edit = new QPushButton(texts.editConfiguration(), _startPage);
  _edit->setObjectName("editConfiguration");
  styleWizardButton(_edit, false);
  choices->addWidget(_createNew);
  choices->addSpacing(16);
  choices->addWidget(_edit);
  choices->addStretch(1);
  start->addLayout(choices);
  start->addStretch(1);
  _startActions = new ManufacturerWizardActions(_startPage);
  start->addWidget(_startActions);
  connect(_createNew, &QPushButton::clicked, this, [this] { createNew(); });
  connect(_edit, &QPushButton::clicked, this, [this] { runDetached(loadConfigurationForEditing()); });
  _pages->addWidget(_startPage);

  _electricalPage = new QWidget(_pages);
  _electricalPage->setObjectName("wizardElectricalPage");
  auto* electrical = new QVBoxLayout(_electricalPage);
  _electricalHeader = new ManufacturerWizardHeader(_electricalPage);
  electrical->addWidget(_electricalHeader);
  _controls = new ManufacturerRealCellsControls(_controller, _electricalPage);
  _controls->onChosen = [this](ManufacturerRealCellsController::Device device) { _liveDevice = std::move(device); };
  // The answer is empty when there is no device, no DeviceInformationCubit in the tree, or no
  // active entry for the device's id.
  _controls->configurationFor = [this](const ManufacturerRealCellsController::Device& device) -> std::optional<TesmarConfiguration> {
    auto information = rootRead<DeviceInformationCubit>(this);
    if (!information || !device) return std::nullopt;
    const auto entry = information->state().active(device->id());
    return entry ? entry->configuration() : std::nullopt;
  };
  electrical->addWidget(_controls);
  _gridRow = new QHBoxLayout();
  auto* sideScroll = new QScrollArea(_electricalPage);
  sideScroll->setFixedWidth(260);
  sideScroll->setWidgetResizable(true);
  sideScroll->setFrameShape(QFrame::NoFrame);
  auto* side = new QWidget(sideScroll);
  auto* sideColumn = new QVBoxLayout(side);
  sideColumn->addWidget(new QLabel(texts.selectSensorSide(), side));
  _chirality = new QComboBox(side);
  _chirality->setObjectName("chirality");
  // The entries follow the order of EnumNames. The handler below and render() convert between
  // index and enumerator with a plain cast, so that order has to match the enumerator values.
  for (auto name : EnumNames<TesmarChirality>::names) _chirality->addItem(QString::fromUtf8(name.data(), name.size()));
  // activated fires on a user's choice only, so the setCurrentIndex() in render() does not come
  // back here as a new choice.
  connect(_chirality, &QComboBox::activated, this,
          [this](int index) { chooseChirality(index < 0 ? TesmarChirality::none : static_cast<TesmarChirality>(index)); });
  sideColumn->addWidget(_chirality);
  sideColumn->addWidget(new QLabel(texts.wizardElectrical(), side));
  _plug = new QComboBox(side);
  _plug->setObjectName("plug");
  _plug->addItem(plugText(16, 16));
  // The plug is stored before the update because updateElectricalCells() takes the matrix size
  // from it. Switching to this plug also empties the cell selection; choosing it again changes
  // nothing.
  connect(_plug, &QComboBox::activated, this, [this](int index) {
    if (index != 0 || _state.plug == TesmarPlugType::tesmarPlug16x16) return;
    _state.plug = TesmarPlugType::tesmarPlug16x16;
    updateElectricalCells({}, true);
  });
  sideColumn->addWidget(_plug);
  _clear = new QPushButton(texts.clearAllSelections(), side);
  _clear->setObjectName("clearAllSelections");
  _clear->setFlat(true);
  _clear->setStyleSheet("color: #b3261e;");
  // The button is faded rather than hidden, so it keeps its place in the column; render() also
  // disables it while nothing is selected.
  _clearOpacity = new QGraphicsOpacityEffect(_clear);
  _clear->setGraphicsEffect(_clearOpacity);
  connect(_clear, &QPushButton::clicked, this, [this] { updateElectricalCells({}); });
  sideColumn->addWidget(_clear);
  _total = new QLabel(side);
  _total->setObjectName("totalSelectedCells");
  sideColumn->addWidget(_total);
  sideColumn->addStretch(1);
  sideScroll->setWidget(side);
  _gridRow->addStretch(1);
  _gridRow->addWidget(sideScroll);
  electrical->addLayout(_gridRow, 1);
  _electricalActions = new ManufacturerWizardActions(_electricalPage);
  electrical->addWidget(_electricalActions);
  _pages->addWidget(_electricalPage);

  // New live values go straight to the grid without a full render(). There is no grid until the
  // matrix size is known, hence the check.
  _controllerChanges = _controller->changes().listen([this](const RealCellsChanged&) {
    if (_grid) _grid->setInputs(_state.electricalMatrixActiveCells, _controller->adValues(),
                                [this](const std::vector<int>& cells) { updateElectricalCells(cells); });
  });
  render();
}

// The controller is also handed to the layout page, so dropping this pointer need not end it; it
// is disposed explicitly.
DefineGeometry::~DefineGeometry() { _controller->dispose(); }

ManufacturerWizardHeader* DefineGeometry::header() const { return _state.started ? _electricalHeader : _startHeader; }
ManufacturerWizardActions* DefineGeometry::actions() const { return _state.started ? _electricalActions : _startActions; }

// A widget can be shown many times, for example at each return to its tab; connectToTree() does
// its work only the first time.
void DefineGeometry::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  connectToTree();
}

// The flag is set before the lookups, so a service that is absent at the first show is not
// subscribed to later.
void DefineGeometry::connectToTree() {
  if (_connected) return;
  _connected = true;
  if (auto tabs = rootRead<LeftNavigationMenuCubit>(this)) {
    QPointer<DefineGeometry> self(this);
    // Leaving the manufacturer tab stops the live cells. The task runs detached because a stream
    // listener cannot await it.
    _tabs = tabs->stream().listen([self](const LeftNavigationMenuState& tab) {
      if (self && tab != LeftNavigationMenuState::manufacturer) runDetached(self->_controller->stop());
    });
  }
  if (auto measuring = rootRead<TesmarMeasuringBloc>(this)) {
    std::weak_ptr<TesmarMeasuringBloc> weak = measuring;
    // The weak pointer keeps this callback from prolonging the bloc's life. Once the bloc is gone
    // the result is an empty function, which a caller has to test before calling.
    _controller->reserveDevice = [weak](const std::string& id) -> std::function<void()> {
      auto bloc = weak.lock();
      return bloc ? bloc->reservations().reserve({id}) : std::function<void()>();
    };
  }
  if (auto devices = rootRead<DeviceConnectionBloc>(this)) {
    _devices = devices->stream().listen([this](const auto&) { refreshCandidates(); });
  }
  refreshCandidates();
}

// Offers only connected devices whose measurement status is ready: of three connected devices with
// one not ready, two are listed. The chosen device is passed on even when it is not among the
// candidates.
void DefineGeometry::refreshCandidates() {
  std::vector<ManufacturerRealCellsController::Device> candidates;
  if (auto devices = rootRead<DeviceConnectionBloc>(this)) {
    for (const auto& device : devices->state().connectedDevices()) {
      if (device->properties().systemStatus.measurementStatus == TesmarMeasurementStatus::ready) candidates.push_back(device);
    }
  }
  _controls->setChosen(_liveDevice);
  _controls->setCandidates(std::move(candidates));
}

// A chosen plug wins over the size stored in the retained configuration. With neither, the result
// is empty: no grid is shown and updateElectricalCells() does nothing.
std::optional<MatrixDimensions> DefineGeometry::electricalDimensions() const {
  if (_state.plug) return MatrixDimensions{16, 16};
  if (const auto& retained = _state.draft.retainedConfiguration) {
    return retained->sensorGeometry().electricalInformation().dimensions();
  }
  return std::nullopt;
}

// Both the headers and navigateToStep() rely on this set, so the empty set returned while busy
// blocks every step, including start.
ManufacturerStepSet DefineGeometry::enabledSteps() const {
  if (_state.busy) return {};
  ManufacturerStepSet steps{ManufacturerWizardStep::start};
  if (_state.plug || _state.draft.retainedConfiguration) steps.insert(ManufacturerWizardStep::electrical);
  if (!_state.electricalMatrixActiveCells.empty()) {
    steps.insert(ManufacturerWizardStep::geometry);
    const auto& draft = _state.draft;
    // An imported geometry takes precedence over a rectangle. There must be at least one geometry
    // cell per active electrical cell: with 20 active cells, a 4 by 5 rectangle enables the
    // assignment, while a 4 by 4 one has only 16 and does not.
    const long available = draft.importedGeometry ? static_cast<long>(draft.importedGeometry->allCells().size())
                           : draft.selectedLayout ? long(draft.selectedLayout->rows) * draft.selectedLayout->columns
                                                  : 0L;
    if (available >= static_cast<long>(_state.electricalMatrixActiveCells.size())) {
      steps.insert(ManufacturerWizardStep::assignment);
    }
  }
  // These steps need a built configuration. updateElectricalCells() resets it, so any change of
  // the selection disables them again.
  if (_state.draft.configuration) {
    steps.insert(ManufacturerWizardStep::palette);
    steps.insert(ManufacturerWizardStep::textFields);
    steps.insert(ManufacturerWizardStep::save);
  }
  return steps;
}

// Starts from an empty selection and drops the path of a file loaded earlier. The plug is preset,
// so the electrical page has its 16 by 16 grid at once.
void DefineGeometry::createNew() {
  if (_state.busy) return;
  _state.configurationPath.reset();
  _state.plug = TesmarPlugType::tesmarPlug16x16;
  _state.chirality = TesmarChirality::none;
  _state.electricalMatrixActiveCells.clear();
  _state.draft = emptyLayoutDraft;
  _state.started = true;
  render();
}

// The widget can be destroyed while the picker is open or the file is being read, so self is
// checked after each await before a member is touched. Busy is set before the first await, which
// turns a second call away. A cancelled picker is no failure: the state stays as it was and busy
// is released.
QCoro::Task<> DefineGeometry::loadConfigurationForEditing() {
  if (_state.busy) co_return;
  QPointer<DefineGeometry> self(this);
  _state.busy = true;
  render();
  std::optional<std::string> failure;
  try {
    const auto picked = co_await filePickerOf(this).pickFile(
        {.allowedExtensions = {"tesmarconfig"}, .buttonId = "manufacturerEditConfigurationButton"});
    if (picked && self) {
      const std::filesystem::path path = picked->toStdString();
      auto read = co_await TesmarConfigurationDeserializer().deserializeConfigurationFile(path);
      if (self) {
        if (read.isFailure()) {
          failure = textOf(*read.failure());
        } else {
          const auto& configuration = read.value();
          const auto& geometry = configuration.sensorGeometry();
          const bool hasCells = !geometry.allCells().empty();
          // The state is replaced only after the file was read successfully, so a failed read
          // leaves the previous configuration in place.
          _state.started = true;
          _state.configurationPath = path.string();
          _state.plug = plugFor(configuration);
          _state.chirality = chiralityFor(geometry.sensorChirality());
          _state.electricalMatrixActiveCells = activeCellsOf(configuration);
          // A fresh draft also drops the rectangle and the pending transform of earlier work.
          ManufacturerLayoutDraft draft;
          if (hasCells) draft.importedGeometry = geometry;
          draft.importedGeometryFileName = path.filename().string();
          draft.geometryAssignments = scanningAssignmentsOf(geometry);
          // A file whose geometry has no cells is kept only as the retained configuration. The
          // electrical step then opens, but palette, text fields and save stay disabled until a
          // configuration is built.
          if (hasCells) draft.configuration = configuration;
          draft.retainedConfiguration = configuration;
          _state.draft = std::move(draft);
        }
      }
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!self) co_return;
  if (failure) {
    // Without a messenger in the tree the text is dropped, but busy is still released below.
    if (auto* messenger = SnackBarMessenger::of(this)) {
      messenger->showSnackBar(uiTexts(this).couldNotLoadConfiguration(QString::fromStdString(*failure)));
    }
  }
  _state.busy = false;
  render();
}

// Checks the step again even though the buttons are disabled by the same set, since this method
// can also be called directly.
void DefineGeometry::navigateToStep(ManufacturerWizardStep step) {
  if (!enabledSteps().contains(step)) return;
  if (step == ManufacturerWizardStep::start || step == ManufacturerWizardStep::electrical) {
    _state.started = step == ManufacturerWizardStep::electrical;
    render();
    return;
  }
  openGeometry(step);
}

// Does nothing without a navigator or while a layout page is open, so a repeated click cannot push
// a second one. The page works on copies of the state; its changes come back only through the
// callbacks, which hold a QPointer because the wizard may be gone by then.
void DefineGeometry::openGeometry(ManufacturerWizardStep step) {
  PageNavigator* navigator = _navigator ? _navigator : findInTree<PageNavigator>(this);
  if (!navigator || _layoutPage) return;
  QPointer<DefineGeometry> self(this);
  ManufacturerLayoutInputs inputs{_state.plug,  _state.chirality, _state.electricalMatrixActiveCells,
                                  _state.draft, _state.configurationPath, step};
  SelectLayoutForCellsCallbacks callbacks{
      .onDraftChanged = [self](const ManufacturerLayoutDraft& draft) {
        if (self) self->onDraftChanged(draft);
      },
      .onSaved = [self] {
        if (self) self->onSaved();
      },
      .onClosed = [self, navigator](std::optional<ManufacturerWizardStep> result) {
        if (!self) return;
        // Removing the page is left to the event loop: the page's own handler is still running.
        QTimer::singleShot(0, self, [self, navigator, result] {
          if (!self) return;
          navigator->pop();
          // Clearing the pointer lets openGeometry() push a page again.
          self->_layoutPage = nullptr;
          // Without a result the flag keeps its value: after onSaved() it is false and the start
          // page appears. Any result other than start leads to the electrical page.
          if (result) self->_state.started = *result != ManufacturerWizardStep::start;
          self->render();
        });
      },
  };
  auto* page = new SelectLayoutForCells(std::move(inputs), _controller, std::move(callbacks), _readers);
  _layoutPage = page;
  navigator->push(page);
  page->setFocus();
}

// The draft is stored in every case, but these pages are redrawn only if the chirality changed or
// an imported table is in use. Other changes become visible with the render() that follows the
// closing of the layout page.
void DefineGeometry::onDraftChanged(const ManufacturerLayoutDraft& draft) {
  _state.draft = draft;
  const auto& base = draft.configuration ? draft.configuration : draft.retainedConfiguration;
  if (!base) return;
  const auto chirality = chiralityFor(base->sensorGeometry().sensorChirality());
  bool changed = chirality != _state.chirality;
  _state.chirality = chirality;
  // With an imported table the active cells and the plug come from the configuration, so the
  // earlier selection on the electrical page is replaced to match it.
  if (draft.usesImportedAec) {
    _state.electricalMatrixActiveCells = activeCellsOf(*base);
    _state.plug = plugFor(*base);
    changed = true;
  }
  if (changed) render();
}

// Resets the wizard while the layout page is still on the navigator; that page is removed only
// when it reports onClosed.
void DefineGeometry::onSaved() {
  _state.started = false;
  _state.configurationPath.reset();
  _state.plug.reset();
  _state.electricalMatrixActiveCells.clear();
  _state.draft = emptyLayoutDraft;
  render();
}

// The imported geometry, the built configuration and the retained one each carry their own
// chirality name, so all of them are rewritten. onDraftChanged() reads the chirality back from a
// configuration, and an old name there would undo the choice. Unlike a change of cells, this keeps
// the built configuration, so the later steps stay enabled.
void DefineGeometry::chooseChirality(TesmarChirality chirality) {
  _state.chirality = chirality;
  const std::string name = chiralityName(chirality);
  auto& draft = _state.draft;
  if (draft.importedGeometry) draft.importedGeometry = draft.importedGeometry->withSensorChirality(name);
  if (draft.configuration) {
    draft.configuration =
        draft.configuration->withSensorGeometry(draft.configuration->sensorGeometry().withSensorChirality(name));
  }
  const auto& base = draft.configuration ? draft.configuration : draft.retainedConfiguration;
  // base already has the new name if a built configuration exists; that one then also becomes the
  // retained configuration.
  if (base) draft.retainedConfiguration = base->withSensorGeometry(base->sensorGeometry().withSensorChirality(name));
  render();
}

void DefineGeometry::updateElectricalCells(std::vector<int> cells, bool plugChanged) {
  const auto dimensions = electricalDimensions();
  if (!dimensions) return;
  auto& draft = _state.draft;
  // This has to be a copy: draft.configuration is reset below, before base is stored as the
  // retained configuration.
  auto base = draft.configuration ? draft.configuration : draft.retainedConfiguration;
  // The remapping needs both the old and the new cell list, so it runs before the state takes the
  // new one.
  draft.geometryAssignments = remapAssignments(draft.geometryAssignments, _state.electricalMatrixActiveCells, cells);
  _state.electricalMatrixActiveCells = cells;
  if (base) {
    if (plugChanged) {
      base = base->withHardwareIdentifiers(
          base->hardwareIdentifiers().withPlugId(std::string(EnumNames<TesmarPlugType>::names[0])));
    }
    // The electrical information is rewritten for the new cells, so that the retained
    // configuration agrees with the selection.
    base = base->withSensorGeometry(
        base->sensorGeometry().withElectricalInformation(electricalInformationFor(*dimensions, cells)));
  }
  // The built configuration belongs to the old selection and is dropped. Its other data live on in
  // the retained one, from which the next change starts.
  draft.configuration.reset();
  draft.retainedConfiguration = base;
  render();
}

// Replaces the grid only when the matrix size changes. A click on a cell arrives here through the
// grid's own callback with the size unchanged, so the grid survives its own handler and just gets
// new inputs.
void DefineGeometry::rebuildGrid() {
  const auto dimensions = electricalDimensions();
  if (dimensions != _gridDimensions) {
    if (_grid) {
      _gridRow->removeWidget(_grid);
      // Deletion waits for the event loop, so events still being handled for the old grid can
      // finish.
      _grid->deleteLater();
      _grid = nullptr;
    }
    // A size with zero rows or columns gets no grid, but it is still remembered below, so the same
    // size is not tried again at each render().
    if (dimensions && dimensions->rows > 0 && dimensions->columns > 0) {
      _grid = new ManufacturerElectricalCellsGrid(dimensions->rows, dimensions->columns, _electricalPage);
      _gridRow->insertWidget(0, _grid, 1);
    }
    _gridDimensions = dimensions;
  }
  if (_grid) {
    _grid->setInputs(_state.electricalMatrixActiveCells, _controller->adValues(),
                     [this](const std::vector<int>& cells) { updateElectricalCells(cells); });
  }
}

// Brings every widget in line with _state and may be called at any time after construction,
// repeatedly too. Each method that changes the state ends here or leaves the redraw to a later
// call.
void DefineGeometry::render() {
  const auto& texts = uiTexts(this);
  const auto steps = enabledSteps();
  auto select = [this](ManufacturerWizardStep step) { navigateToStep(step); };
  _pages->setCurrentWidget(_state.started ? _electricalPage : _startPage);
  _startHeader->setState(ManufacturerWizardStep::start, steps, select);
  _electricalHeader->setState(ManufacturerWizardStep::electrical, steps, select);
  _createNew->setEnabled(!_state.busy);
  _edit->setEnabled(!_state.busy);

  // This helper is used only inside render() and may capture locals by reference. The closures it
  // puts into the inputs are kept by the widgets, so they capture this and target by value.
  auto actionsFor = [&](ManufacturerWizardStep target, std::function<void()> onBack) {
    ManufacturerWizardActionsInputs inputs;
    inputs.onBack = std::move(onBack);
    inputs.primaryButton = {texts.continueText(), true, steps.contains(target), [this, target] { navigateToStep(target); }};
    if (_state.draft.configuration) {
      // The pending transform is applied to the exported geometry only; the draft keeps its
      // untransformed geometry, so repeated renders do not add up rotations.
      inputs.exportGeometry = _state.draft.pendingTransform.apply(_state.draft.configuration->sensorGeometry());
    }
    inputs.exportFileName = _state.configurationPath;
    inputs.actionsEnabled = !_state.busy;
    // A running action of the button row locks the whole wizard: busy empties the step set and
    // disables both start buttons.
    inputs.onBusyChanged = [this](bool busy) {
      _state.busy = busy;
      render();
    };
    return inputs;
  };
  _startActions->setInputs(actionsFor(ManufacturerWizardStep::electrical, {}));
  _electricalActions->setInputs(actionsFor(ManufacturerWizardStep::geometry, [this] { navigateToStep(ManufacturerWizardStep::start); }));

  _chirality->setCurrentIndex(static_cast<int>(_state.chirality));
  const auto dimensions = electricalDimensions();
  // Index -1 makes the combo box show its placeholder. A loaded configuration with an 8 by 12
  // matrix and no known plug thus reads "8 × 12" without an entry being selected.
  _plug->setCurrentIndex(_state.plug ? 0 : -1);
  _plug->setPlaceholderText(dimensions ? plugText(dimensions->rows, dimensions->columns) : QString());
  const bool anySelected = !_state.electricalMatrixActiveCells.empty();
  const double target = anySelected ? 1.0 : 0.0;
  // A fade starts only if the opacity differs from its target, so renders that leave it unchanged
  // create no animation.
  if (_clearOpacity->opacity() != target) {
    auto* fade = new QPropertyAnimation(_clearOpacity, "opacity", _clearOpacity);
    fade->setDuration(300);
    fade->setEndValue(target);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  }
  _clear->setEnabled(anySelected);
  _total->setText(texts.totalSelectedCells(static_cast<qint64>(_state.electricalMatrixActiveCells.size())));
  rebuildGrid();
}

}  // namespace quantorium
