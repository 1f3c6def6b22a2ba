/*
 * Shows the wizard's steps from geometry to save on one page, with the state held in _model. User
 * actions change the model and then call render(), which reads the model again and updates the
 * header, the content and the action bar; live channel values refresh only the drawing. Rectangle
 * entry, file loading and saving are coroutines that check after their waits whether the page
 * still exists and is open. close() ends the page once, and from then on render() and the waiting
 * tasks do nothing more to it.
 */
#include "manufacturer/presentation/select_layout_for_cells.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "hub/ui/flow_layout.h"
#include "manufacturer/presentation/manufacturer_configuration_pages.h"
#include "manufacturer/presentation/manufacturer_imported_geometry_grid.h"
#include "manufacturer/presentation/manufacturer_texts.h"
#include "manufacturer/presentation/manufacturer_wizard_widgets.h"
#include "manufacturer/presentation/rectangular_geometry_dialog.h"
#include "widgets/file_picker.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

QLabel* centredLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

// The icon comes from the parent's style, so the parent must not be null.
QPushButton* toolButton(QWidget* parent, const char* name, const QString& text, QStyle::StandardPixmap icon) {
  auto* button = new QPushButton(parent->style()->standardIcon(icon), text, parent);
  button->setObjectName(name);
  return button;
}

}  // namespace

// Creates the fixed widgets once; render() later only fills, shows and hides them. The palette and
// text pages are the exception and are built when their step is reached.
SelectLayoutForCells::SelectLayoutForCells(ManufacturerLayoutInputs inputs,
                                           std::shared_ptr<ManufacturerRealCellsController> controller,
                                           SelectLayoutForCellsCallbacks callbacks, ManufacturerGeometryReaders readers,
                                           QWidget* parent)
    : QWidget(parent),
      _model(std::move(inputs),
             [this](const ManufacturerLayoutDraft& draft) {
               if (_callbacks.onDraftChanged) _callbacks.onDraftChanged(draft);
             }),
      _controller(std::move(controller)),
      _callbacks(std::move(callbacks)),
      _readers(std::move(readers)) {
  setObjectName("selectLayoutForCells");
  setFocusPolicy(Qt::StrongFocus);
  const auto& texts = uiTexts(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);

  auto* appBar = new QWidget(this);
  appBar->setObjectName("layoutAppBar");
  auto* barRow = new QHBoxLayout(appBar);
  _appBack = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), {}, appBar);
  _appBack->setObjectName("appBarBack");
  _appBack->setFlat(true);
  connect(_appBack, &QPushButton::clicked, this, [this] { back(); });
  barRow->addWidget(_appBack);
  _title = new QLabel(appBar);
  _title->setObjectName("layoutTitle");
  QFont titleFont = _title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  _title->setFont(titleFont);
  barRow->addWidget(_title, 1);
  column->addWidget(appBar);

  _header = new ManufacturerWizardHeader(this);
  column->addWidget(_header);

  // The stack holds the scrolling layout body at index 0 and the holder of the palette and text
  // pages after it. render() selects the body by that index, so the order of the two addWidget
  // calls matters.
  _content = new QStackedWidget(this);
  auto* scroll = new QScrollArea(_content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  _layoutBody = new QWidget(scroll);
  _layoutBody->setObjectName("layoutBody");
  // When the window is lower than this, the body keeps its height and the scroll area scrolls
  // instead of squeezing the drawing.
  _layoutBody->setMinimumHeight(460);
  auto* body = new QVBoxLayout(_layoutBody);
  _identifiers = centredLabel(_layoutBody, "geometryIdentifiers");
  body->addWidget(_identifiers);
  _buttons = new QWidget(_layoutBody);
  auto* flow = new FlowLayout(_buttons, 12);
  _rectangle = toolButton(_buttons, "wizardRectangular", texts.wizardRectangular(), QStyle::SP_FileDialogDetailedView);
  _loadFile = toolButton(_buttons, "loadGeometryFile", texts.loadGeometryFile(), QStyle::SP_DialogOpenButton);
  _mirror = toolButton(_buttons, "mirrorGeometry", texts.mirrorGeometry(), QStyle::SP_BrowserReload);
  _turn90 = toolButton(_buttons, "turn90", QString::fromUtf8("90°"), QStyle::SP_ArrowRight);
  _turn180 = toolButton(_buttons, "turn180", QString::fromUtf8("180°"), QStyle::SP_ArrowRight);
  _rotate = toolButton(_buttons, "rotateGeometry", texts.rotateGeometry(), QStyle::SP_ArrowRight);
  for (auto* b : {_rectangle, _loadFile, _mirror, _turn90, _turn180, _rotate}) flow->addWidget(b);
  body->addWidget(_buttons);
  // The clicked handler cannot wait for a coroutine, so the task runs detached and has to look
  // after the page's lifetime itself.
  connect(_rectangle, &QPushButton::clicked, this, [this] { runDetached(createRectangle()); });
  connect(_loadFile, &QPushButton::clicked, this, [this] { runDetached(loadGeometryFile()); });
  // A transform takes a turn in degrees and a mirror flag: this button mirrors without turning,
  // the two below turn without mirroring.
  connect(_mirror, &QPushButton::clicked, this, [this] {
    _model.transformGeometry(0, true);
    render();
  });
  connect(_turn90, &QPushButton::clicked, this, [this] {
    _model.transformGeometry(90, false);
    render();
  });
  connect(_turn180, &QPushButton::clicked, this, [this] {
    _model.transformGeometry(180, false);
    render();
  });
  connect(_rotate, &QPushButton::clicked, this, [this] {
    _model.toggleRotation();
    render();
  });
  _angle = centredLabel(_layoutBody, "rotationAngle");
  body->addWidget(_angle);
  _assignHint = centredLabel(_layoutBody, "wizardAssignHint");
  _assignHint->setText(texts.wizardAssignHint());
  body->addWidget(_assignHint);
  _assignedCount = centredLabel(_layoutBody, "assignedOfSelectedCells");
  body->addWidget(_assignedCount);
  _metrics = centredLabel(_layoutBody, "geometryMetrics");
  body->addWidget(_metrics);
  _tooFew = centredLabel(_layoutBody, "geometryHasTooFewCells");
  _tooFew->setStyleSheet("color: #b3261e;");
  body->addWidget(_tooFew);
  _noPreview = centredLabel(_layoutBody, "wizardGeometryHint");
  _noPreview->setText(texts.wizardGeometryHint());
  body->addWidget(_noPreview, 1);
  _drawing = new ManufacturerImportedGeometryGrid(_layoutBody);
  _drawing->setContentsMargins(12, 12, 12, 12);
  // The drawing reports a click's complete assignments. The model takes them first, as the
  // assigned count and the enabled steps shown by render() are read from it.
  _drawing->onAssignmentsChanged = [this](const CellAssignments& assignments) {
    _model.onSelectedCellsChanged(assignments);
    render();
  };
  _drawing->onPointerDown = [this](std::optional<double> angle) { _model.pointerDown(angle); };
  // Pointer moves arrive in quick succession, so the page is rendered only if the pending
  // transform really changed. Moves that change nothing cost a comparison.
  _drawing->onPointerMove = [this](std::optional<double> angle) {
    const auto before = _model.pendingTransform();
    _model.pointerMove(angle);
    if (!(before == _model.pendingTransform())) render();
  };
  _drawing->onPointerUp = [this] { _model.pointerUp(); };
  body->addWidget(_drawing, 1);
  _path = centredLabel(_layoutBody, "configurationPath");
  _path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  body->addWidget(_path);
  scroll->setWidget(_layoutBody);
  _content->addWidget(scroll);
  _pageHolder = new QWidget(_content);
  _pageHolderLayout = new QVBoxLayout(_pageHolder);
  _pageHolderLayout->setContentsMargins(0, 0, 0, 0);
  _content->addWidget(_pageHolder);
  column->addWidget(_content, 1);

  _actions = new ManufacturerWizardActions(this);
  column->addWidget(_actions);

  // New channel values only recolour cells, so the drawing is refreshed without rebuilding the
  // rest of the page.
  _liveValues = _controller->changes().listen([this](const RealCellsChanged&) { renderDrawing(); });
  render();
  // The restore is posted so that it runs after the constructor has returned. The context object
  // drops the call if the page is destroyed first, and _closed covers a page that is closed but
  // still alive.
  if (_model.needsRestore()) {
    QTimer::singleShot(0, this, [this] {
      if (_closed) return;
      _model.onSelectedCellsChanged(_model.geometryAssignments());
      render();
    });
  }
}

SelectLayoutForCells::~SelectLayoutForCells() = default;

// Without a messenger for this widget the text goes to the log, so it is not lost.
void SelectLayoutForCells::showMessage(const QString& text) {
  if (auto* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(text);
  else zelvoLog()->info(text.toStdString());
}

// Reports the end of the page at most once. The flag is set before the callback, so a nested call
// returns at once. A step names the earlier wizard step to go to; no step means that the page was
// left or its configuration saved.
void SelectLayoutForCells::close(std::optional<ManufacturerWizardStep> step) {
  if (_closed) return;
  _closed = true;
  if (_callbacks.onClosed) _callbacks.onClosed(step);
}

// Serves the header chips, Back and Continue alike. Requests for the current step or one that is
// not enabled are dropped, so callers need not check first.
void SelectLayoutForCells::navigateToStep(ManufacturerWizardStep step) {
  if (_closed || !_model.enabledSteps().contains(step) || step == _model.step()) return;
  // These two steps are not drawn here: the page closes and passes the step to its owner. The
  // rotation is stopped before that, while the model is still in use.
  if (step == ManufacturerWizardStep::start || step == ManufacturerWizardStep::electrical) {
    _model.stopRotation();
    close(step);
    return;
  }
  _model.navigateTo(step);
  render();
}

// Does nothing during a save. The previous step also passes through navigateToStep() and is
// ignored if it is not enabled.
void SelectLayoutForCells::back() {
  if (_model.saving()) return;
  if (const auto previous = previousWizardStep(_model.step())) navigateToStep(*previous);
}

// Differs from back() at the geometry step only: there it leaves the page without naming a step,
// while back() asks for the previous one.
void SelectLayoutForCells::systemBack() {
  if (_model.saving()) return;
  if (_model.step() == ManufacturerWizardStep::geometry) {
    close(std::nullopt);
    return;
  }
  back();
}

// Other keys go to the base class, which lets them travel on to the parent widget.
void SelectLayoutForCells::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    systemBack();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Takes a configuration edited by one of the pages or handed in from outside. The model is updated
// first because the later render reads from it.
void SelectLayoutForCells::updateConfiguration(const TesmarConfiguration& configuration) {
  _model.updateConfiguration(configuration);
  if (_palettePage) _palettePage->setConfiguration(configuration);
  if (_textPage) _textPage->setConfiguration(configuration);
  // A page's onChanged leads here, so the render is posted and runs only when the page's own
  // handler has returned.
  QTimer::singleShot(0, this, [this] {
    if (!_closed) render();
  });
}

void SelectLayoutForCells::setSaving(bool saving) {
  _model.setSaving(saving);
  render();
}

// Runs on its own for live values and as part of render(). Without a preview the hint takes the
// place of the drawing and the old inputs stay untouched.
void SelectLayoutForCells::renderDrawing() {
  const auto preview = _model.previewGeometry();
  _noPreview->setVisible(!preview);
  _drawing->setVisible(preview.has_value());
  if (!preview) return;
  const bool assigning = _model.step() == ManufacturerWizardStep::assignment;
  // The identity pairs the layout generation with the assignment flag. Going from geometry to
  // assignment turns, say, {3, false} into {3, true}, and the drawing restarts from
  // initialAssignments; a refresh for new channel values keeps the pair and with it the cells
  // already clicked. During a save both clicking and rotating are switched off.
  _drawing->setInputs({.geometry = *preview,
                       .bounds = _model.rotationBounds(),
                       .scanningCellCount = static_cast<int>(_model.activeCells().size()),
                       .electricalMatrixActiveCells = _model.activeCells(),
                       .adValues = _controller->adValues(),
                       .initialAssignments = _model.initialAssignments(),
                       .identity = {_model.layoutGeneration(), assigning},
                       .clickable = assigning && !_model.saving(),
                       .rotating = _model.rotating() && !_model.saving()});
}

// Can be called after any change and as often as needed, since it sets each widget from the model
// and does not rely on what was shown before. A closed page is left as it is.
void SelectLayoutForCells::render() {
  if (_closed) return;
  const auto& texts = uiTexts(this);
  const auto step = _model.step();
  const auto enabled = _model.enabledSteps();
  _title->setText(wizardStepTitle(texts, step));
  _appBack->setEnabled(!_model.saving());
  _header->setState(step, enabled, [this](ManufacturerWizardStep s) { navigateToStep(s); });

  const bool pageStep = step == ManufacturerWizardStep::palette || step == ManufacturerWizardStep::textFields;
  if (pageStep) {
    // The page is built only when its step is entered. Later renders of the same step keep it, so
    // an edit that triggers updateConfiguration() does not destroy the input being typed into.
    if (_shownPageStep != step && _model.configuration()) {
      // takeAt() passes ownership of the layout item to the caller, hence the delete. The item
      // does not own its widget, which is removed separately once control is back in the event
      // loop.
      while (auto* item = _pageHolderLayout->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
      }
      // updateConfiguration() uses these pointers when they are set, so they must not outlive the
      // pages just scheduled for deletion.
      _palettePage = nullptr;
      _textPage = nullptr;
      auto onChanged = [this](const TesmarConfiguration& c) { updateConfiguration(c); };
      if (step == ManufacturerWizardStep::palette) {
        _palettePage = new SelectManufacturerPalettePage(*_model.configuration(), onChanged, _pageHolder);
        _pageHolderLayout->addWidget(_palettePage);
      } else {
        _textPage = new EditManufacturerConfigurationTextPage(*_model.configuration(), onChanged, _pageHolder);
        _pageHolderLayout->addWidget(_textPage);
      }
      _shownPageStep = step;
    }
    _content->setCurrentWidget(_pageHolder);
  } else {
    // Forgetting the step makes a later return to the palette or text step build a fresh page from
    // the configuration of that moment.
    _shownPageStep.reset();
    _content->setCurrentIndex(0);
    const bool geometryStep = step == ManufacturerWizardStep::geometry;
    const auto source = _model.sourceGeometry();
    // Metrics are present only when there is a geometry to measure, so they also decide whether
    // the mirror and turn buttons are shown.
    const auto metrics = _model.geometryMetrics();
    _identifiers->setVisible(geometryStep && source.has_value());
    if (source) {
      _identifiers->setText(texts.configurationGeometryName() + ": " +
                            QString::fromStdString(source->identifiers().sensorGeometrySku()) + "    " +
                            texts.configurationChirality() + ": " + QString::fromStdString(_model.sensorChirality()) +
                            "    " + texts.configurationGeometryVersion() + ": " +
                            QString::fromStdString(source->identifiers().sensorGeometryVersion()));
    }
    _buttons->setVisible(geometryStep);
    for (auto* b : {_mirror, _turn90, _turn180, _rotate}) b->setVisible(geometryStep && metrics.has_value());
    _rotate->setText(_model.rotating() ? texts.doneAction() : texts.rotateGeometry());
    _angle->setVisible(_model.rotating());
    _angle->setText(texts.geometryRotationAngle() + " " + QString::number(_model.rotationAngle(), 'f', 1) +
                    QString::fromUtf8("°"));
    const bool assigning = step == ManufacturerWizardStep::assignment;
    _assignHint->setVisible(assigning);
    _assignedCount->setVisible(assigning);
    _assignedCount->setText(
        texts.assignedOfSelectedCells(_model.assignedCells(), static_cast<qint64>(_model.activeCells().size())));
    _metrics->setVisible(metrics.has_value());
    if (metrics) _metrics->setText(geometryMetricsLine(texts, *metrics));
    _tooFew->setVisible(geometryStep && _model.tooFewCells());
    if (metrics) {
      _tooFew->setText(texts.geometryHasTooFewCells(metrics->cellCount, static_cast<qint64>(_model.activeCells().size())));
    }
    _path->setVisible(step == ManufacturerWizardStep::save && _model.configurationPath().has_value());
    if (_model.configurationPath()) _path->setText(QString::fromStdString(*_model.configurationPath()));
    renderDrawing();
  }

  ManufacturerWizardActionsInputs actions;
  actions.onBack = [this] { back(); };
  actions.actionsEnabled = !_model.saving();
  actions.exportGeometry = _model.exportGeometry();
  actions.exportFileName = _model.knownFileName();
  actions.onBusyChanged = [this](bool busy) { setSaving(busy); };
  if (step == ManufacturerWizardStep::save) {
    // With a known path the filled button saves to it and an icon button offers saving under
    // another name. Without one, saving under a chosen name is the only choice and takes the
    // primary place.
    if (_model.configurationPath()) {
      actions.primaryButton = {texts.wizardSaveCurrent(), true, !_model.saving(), [this] { runDetached(saveWizard(false)); }};
      actions.secondaryButton = ManufacturerWizardButton{texts.saveConfigurationAs(), false, !_model.saving(),
                                                         [this] { runDetached(saveWizard(true)); }, true};
    } else {
      actions.primaryButton = {texts.saveConfigurationAs(), false, !_model.saving(), [this] { runDetached(saveWizard(true)); }};
    }
  } else {
    const auto next = nextWizardStep(step);
    // Continue is disabled at the last step and while the next step is not enabled, so unfinished
    // work holds the user at the current step.
    const bool canContinue = next && enabled.contains(*next);
    actions.primaryButton = {step == ManufacturerWizardStep::textFields ? texts.continueToSave() : texts.continueText(),
                             true, canContinue, [this, next] {
                               if (next) navigateToStep(*next);
                             }};
  }
  _actions->setInputs(std::move(actions));
}

// Opens the dialog without blocking and resumes when it has finished. A cancelled dialog has no
// result and leaves the model unchanged.
QCoro::Task<> SelectLayoutForCells::createRectangle() {
  QPointer<SelectLayoutForCells> self(this);
  auto* dialog = new RectangularGeometryDialog(static_cast<int>(_model.activeCells().size()), _model.selectedLayout(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  Completer<bool> closed;
  connect(dialog, &QDialog::finished, dialog, [closed](int) mutable { closed.complete(true); });
  QPointer<RectangularGeometryDialog> guard(dialog);
  dialog->open();
  co_await closed.outcome();
  // self is tested first because members may only be read while the page exists. The dialog
  // deletes itself on closing, so its result is read only if the guard still holds.
  if (!self || self->_closed || !guard) co_return;
  const auto result = guard->result();
  if (!result) co_return;
  _model.applyRectangle(*result);
  render();
}

// Picks a file, reads it in a worker and applies it on return. The page may be closed or destroyed
// during either wait, so both are followed by the same check.
QCoro::Task<> SelectLayoutForCells::loadGeometryFile() {
  QPointer<SelectLayoutForCells> self(this);
  const auto picked = co_await filePickerOf(this).pickFile({.allowedExtensions = {"txt", "sgm"}, .buttonId = "manufacturerGeometryFileButton"});
  if (!picked || !self || _closed) co_return;
  const std::filesystem::path file = picked->toStdString();
  // The worker gets its own copies of the path and the readers and therefore never touches the
  // page, which may be gone before it ends.
  auto readers = _readers;
  auto loaded = co_await runInWorker("manufacturer-geometry", [file, readers](const CancellationToken&) {
    return loadManufacturerGeometry(file, readers);
  });
  if (!self || _closed) co_return;
  const auto& texts = uiTexts(this);
  if (loaded.isFailure()) {
    const auto error = *loaded.failure();
    showMessage(error.kind == ManufacturerGeometryLoadFailure::noCells
                    ? texts.geometryFileContainsNoCells()
                    : texts.couldNotLoadGeometry(QString::fromStdString(error.detail.empty() ? file.filename().string()
                                                                                             : error.detail)));
    co_return;
  }
  const auto& value = loaded.value();
  auto applied = _model.applyGeometry(value.geometry, file.filename().string(), value.hasAecTable);
  // The message sets the file's cell count against the active cells, for example 12 cells in the
  // file for 16 active ones.
  if (applied.isFailure()) {
    showMessage(texts.geometryHasTooFewCells(static_cast<qint64>(value.geometry.allCells().size()),
                                             static_cast<qint64>(_model.activeCells().size())));
    co_return;
  }
  render();
}

// Saves to the known path or to one chosen in a dialog, then stops the controller and closes the
// page. A cancel or a failure leaves the page open for another try.
QCoro::Task<> SelectLayoutForCells::saveWizard(bool saveAs) {
  QPointer<SelectLayoutForCells> self(this);
  if (!_model.configuration() || _model.saving()) co_return;
  const auto configuration = *_model.configuration();
  // The dimensions serve only the proposed file name. A 4 by 8 rectangle gives 4 and 8, an
  // imported geometry of 20 cells gives 1 and 20, and without either they are 1 and 0.
  const int rows = _model.selectedLayout() ? _model.selectedLayout()->rows : 1;
  const int columns = _model.selectedLayout()       ? _model.selectedLayout()->columns
                      : _model.importedGeometry() ? static_cast<int>(_model.importedGeometry()->allCells().size())
                                                  : 0;
  // Set before the first wait, so that a second save, Back and clicks on the drawing are blocked
  // while the dialog is open and the file is being written.
  setSaving(true);
  const auto& texts = uiTexts(this);
  try {
    const auto known = _model.knownFileName();
    const std::string suggestion = saveAs && known ? copyFileNameFor(*known)
                                                   : defaultConfigurationFileName(rows, columns, std::chrono::system_clock::now());
    std::optional<std::filesystem::path> target;
    if (!saveAs && _model.configurationPath()) {
      target = *_model.configurationPath();
    } else {
      const QString buttonId = saveAs ? "manufacturerSaveConfigurationAsButton" : "saveTesmarConfigButton";
      QString proposed = QString::fromStdString(suggestion);
      // A typed name without the extension gets it; the file of that name is replaced only when
      // the user chose that very name, so the dialog asks again, proposing it.
      while (true) {
        auto chosen = co_await filePickerOf(this).saveFile({"tesmarconfig"}, buttonId, texts.pleaseNameTesmarConfigFile(), proposed);
        // Leaving the loop here keeps target empty, which skips the writing and goes on to the end
        // of the method.
        if (!chosen || !self || _closed) break;
        const std::filesystem::path typed = chosen->toStdString();
        const auto withExtension = withConfigurationExtension(typed);
        std::error_code ec;
        // The dialog has only asked about the name as typed. Typing "a" while "a.tesmarconfig"
        // exists opens it again with the full name; choosing that makes both paths equal and ends
        // the loop. With the error code argument exists() does not throw and answers false if the
        // check fails.
        if (withExtension != typed && std::filesystem::exists(withExtension, ec)) {
          proposed = QString::fromStdString(withExtension.string());
          continue;
        }
        target = withExtension;
        break;
      }
    }
    if (target && self && !_closed) {
      // The pending transform is passed along with the configuration copied at the start, so turns
      // and mirroring made on this page reach the file.
      co_await writeManufacturerConfiguration(configuration, *target, _model.pendingTransform());
      if (self && !_closed) {
        co_await _controller->stop();
        if (self && !_closed) {
          _model.clearAfterSave();
          showMessage(texts.configurationSavedTo(QString::fromStdString(target->string())));
          // Set on the model directly, without the render that setSaving() would add, because the
          // page closes right after.
          _model.setSaving(false);
          // Copied to a local because the owner may destroy the page while close() runs. After
          // that call no member is used.
          auto onSaved = _callbacks.onSaved;
          close(std::nullopt);
          if (onSaved) onSaved();
          co_return;
        }
      }
    }
  } catch (const std::exception& e) {
    // Logged before the page is checked, so the failure is recorded even if the page has gone.
    zelvoLog()->error(std::string("Could not save manufacturer configuration: ") + e.what());
    if (self && !_closed) showMessage(texts.errorWithMessage(QString::fromUtf8(e.what())));
  }
  // Reached after a cancel and after an error alike; it makes the page usable again. The
  // successful path has already returned above.
  if (self && !_closed) setSaving(false);
}

}  // namespace quantorium
