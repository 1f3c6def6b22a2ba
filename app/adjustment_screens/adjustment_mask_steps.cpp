/*
 * Lets the user run an adjustment area by area of a mask: choose the mask, choose the scope and
 * operation of the next pass, and deal with pressure release and sensor parts between passes. The
 * widgets read the flow's state and answer with events to the bloc or with calls of the
 * AdjustmentMaskCommands callbacks. The scope page keeps the user's choice in its own fields and
 * builds its content anew when the flow changes or a click alters the choice. Dialogs and the mask
 * chooser are awaited in coroutines, so a widget may be gone when its code resumes and is checked
 * through a QPointer first.
 */
#include "adjustment_screens/adjustment_mask_steps.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "adjustment_screens/adjustment_safety_dialog.h"
#include "foundation/detached_task.h"
#include "mask_model/mask_area_names.h"
#include "mask_model/tesmar_mask_cubit.h"
#include "mask_model/tesmar_mask_repository.h"
#include "mask_pages/mask_page_host.h"
#include "mask_pages/select_tesmar_mask_page.h"
#include "mask_results/mask_geometry_preview.h"
#include "shell_interface/shell_icons.h"
#include "widgets/retire_widget.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

constexpr const char* kDeviceOpenImage = ":/assets/adjustment_device_open.png";
// Used when the flow's mask matches no stored mask of the library, so that the chooser still gets
// a file name with it.
constexpr const char* kDefaultMaskFileName = "adjustment-mask.tesmarmask";

// Blocks both the scope page and the mask picker. The sensor replacement page tests the first two
// conditions itself and does not look at the automated run.
bool flowBusy(const AdjustmentFlowState& state) {
  return state.isBusy() || state.isAutomaticCalibrationInProgress() || state.isAutomatedRunActive();
}

// Scales the font the label starts with, so a 10 pt font becomes 13 pt at 1.3. The font must be
// sized in points, because Qt reports a point size of -1 for one sized in pixels.
QLabel* scaledLabel(const QString& text, QWidget* parent, double scale) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * scale);
  label->setFont(font);
  return label;
}

// False for a session without passes. Failed passes count in passes().size() but not here, so a
// session can have saved stages and still offer no finish.
bool anySuccessfulPass(const AdjustmentMaskSession& session) {
  return std::any_of(session.passes().begin(), session.passes().end(), [](const auto& pass) { return pass.successful; });
}

// The session's devices by id: the configuration's mat id, else the device id; a connected
// device's own name wins.
MaskAreaNames::DeviceNames sessionDeviceNames(const AdjustmentFlowState& state, const AdjustmentMaskSession& session) {
  MaskAreaNames::DeviceNames names;
  for (const auto& [id, configuration] : session.configurations()) {
    const std::string& tesmarId = configuration.hardwareIdentifiers().tesmarId();
    names[id] = tesmarId.empty() ? id : tesmarId;
  }
  // Must come after the configurations, because its assignment overwrites theirs. With id "a1" and
  // mat id "M7", a connected device named "Left" is shown as "Left", and one that is not connected
  // as "M7".
  for (const auto& device : state.devices()) names[device->id()] = device->name();
  return names;
}

}  // namespace

// The two words are looked up independently, adjustment first: an area that is adjusted but not
// calibrated reads complete, then pending.
QString maskAreaStatusText(const AppLocalizations& texts, const AdjustmentMaskSession& session, const TesmarArea& area) {
  auto word = [&](bool complete) { return complete ? texts.maskAreaComplete() : texts.maskAreaPending(); };
  return texts.maskAreaStatus(word(session.adjustedAreaIds().contains(area.uuid())),
                              word(session.calibratedAreaIds().contains(area.uuid())));
}

// Opens the dialog without a nested event loop and suspends until it is finished. Closing it by
// Escape or the window frame rejects it and gives false. The dialog belongs to the window, not to
// `context`, so a rebuild of the page's content leaves it open, and `context` is not used after
// the wait.
QCoro::Task<bool> confirmFinishMaskSession(QWidget* context, int remaining) {
  const AppLocalizations& texts = uiTexts(context);
  QPointer<QDialog> dialog = new QDialog(context->window());
  dialog->setObjectName("finishMaskSessionDialog");
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(texts.finishMaskSessionTitle());
  auto* column = new QVBoxLayout(dialog);
  auto* title = scaledLabel(texts.finishMaskSessionTitle(), dialog, 1.3);
  title->setObjectName("title");
  column->addWidget(title);
  auto* body = new QLabel(texts.finishMaskSessionBody(remaining), dialog);
  body->setObjectName("body");
  body->setWordWrap(true);
  column->addWidget(body);
  auto* buttons = new QDialogButtonBox(dialog);
  auto* cancel = buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName("cancel");
  auto* finish = buttons->addButton(texts.finish(), QDialogButtonBox::AcceptRole);
  finish->setObjectName("finish");
  // The button box closes nothing by itself: without these two connections a click would never
  // lead to the finished signal awaited below.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  column->addWidget(buttons);
  dialog->open();
  const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
  // The window may have deleted its child dialog already. Deletion is deferred because this code
  // can be running inside the dialog's own finished signal.
  if (dialog) dialog->deleteLater();
  co_return answer == QDialog::Accepted;
}

// ---- AdjustmentSensorReplacementPage -------------------------------------------------------------

AdjustmentSensorReplacementPage::AdjustmentSensorReplacementPage(std::shared_ptr<AdjustmentFlowBloc> bloc,
                                                                 const AdjustmentMaskCommands& commands,
                                                                 const AdjustmentFlowState& state, QWidget* parent)
    : QWidget(parent) {
  // The page shows the state it was built with and does not follow the flow; the scope page puts a
  // new one in its place on a change.
  setObjectName("adjustmentSensorReplacementPage");
  const AppLocalizations& texts = uiTexts(parent);
  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  // Together with the stretch at the end, this keeps the content in the vertical middle when the
  // scroll area is taller than it.
  column->addStretch(1);
  scroll->setWidget(content);
  auto centred = [&](QWidget* widget) { column->addWidget(widget, 0, Qt::AlignHCenter); };
  auto centredText = [&](const QString& text, const char* name, double scale) {
    auto* label = scaledLabel(text, content, scale);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    // The full width, centred text: an aligned item gets its hint's width, narrower than the width
    // its height was computed for, and a wrapped text loses its lines.
    column->addWidget(label);
  };
  // The state must hold a session. The scope page guarantees this by returning before it builds
  // this page when there is none.
  const auto& session = *state.maskSession();
  // Weak, so that the button's handler does not keep the flow alive; a click after the flow has
  // gone does nothing.
  std::weak_ptr<AdjustmentFlowBloc> flow = bloc;
  if (session.phase() == AdjustmentMaskPhase::replacingSensorParts) {
    const QPixmap picture(kDeviceOpenImage);
    // A picture that cannot be loaded is left out, and the instruction and buttons below still
    // appear.
    if (!picture.isNull()) {
      auto* image = new QLabel(content);
      image->setObjectName("deviceOpenImage");
      // Fits the picture into 480 by 280 without distortion: 960 by 700 is limited by its height,
      // factor 0.4, and becomes 384 by 280.
      image->setPixmap(picture.scaled(480, 280, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      centred(image);
    }
    centredText(texts.adjustmentReplaceSensorParts(), "replaceSensorParts", 1.3);
    const bool enabled = !state.isBusy() && !state.isAutomaticCalibrationInProgress();
    auto* confirm = new QPushButton(texts.adjustmentSensorPartsReplaced(), content);
    confirm->setObjectName("confirm-sensor-parts-replaced");
    confirm->setMinimumHeight(40);
    confirm->setEnabled(enabled);
    connect(confirm, &QPushButton::clicked, this, [flow] {
      if (auto held = flow.lock()) held->add(ConfirmAdjustmentSensorPartsReplaced{});
    });
    centred(confirm);
    // The callbacks are optional, and an empty one means its button is not built. Finishing also
    // needs at least one successful pass, as otherwise there is no result to finish with.
    if (anySuccessfulPass(session) && commands.finalize) {
      auto* finish = new QPushButton(texts.finish(), content);
      finish->setObjectName("finish");
      finish->setFlat(true);
      finish->setEnabled(enabled);
      // The callback is captured by value, because `commands` is a reference parameter that the
      // handler must not rely on after the constructor returns.
      connect(finish, &QPushButton::clicked, this, [finalize = commands.finalize] { finalize(); });
      centred(finish);
    }
  } else if (state.isBusy()) {
    auto* progress = new QProgressBar(content);
    progress->setObjectName("releasingProgress");
    // Minimum and maximum both zero make Qt show a moving indicator without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(240);
    centred(progress);
    centredText(texts.adjustmentReleasingPressure(), "releasingPressure", 1.0);
  } else {
    // Reached while the session is still in the pressure release phase but the flow is no longer
    // busy, which is taken as a release that did not succeed.
    centredText(texts.adjustmentPressureReleaseFailed(), "pressureReleaseFailed", 1.0);
    if (commands.retryPressureRelease) {
      auto* retry = new QPushButton(texts.adjustmentRetryPressureRelease(), content);
      retry->setObjectName("retry-mask-pressure-release");
      retry->setMinimumHeight(40);
      connect(retry, &QPushButton::clicked, this, [again = commands.retryPressureRelease] { again(); });
      centred(retry);
    }
  }
  column->addStretch(1);
}

// ---- AdjustmentMaskScopePage ---------------------------------------------------------------------

AdjustmentMaskScopePage::AdjustmentMaskScopePage(std::shared_ptr<AdjustmentFlowBloc> bloc,
                                                 AdjustmentMaskCommands commands, QWidget* parent)
    : AdjustmentStepPage(std::move(bloc), parent), _commands(std::move(commands)) {
  setObjectName("adjustmentMaskScopePage");
  _column = new QVBoxLayout(this);
  showErrorsOnChange(true);
  // Stays last, since following leads to rebuild, which adds to _column.
  startFollowing();
}

// Both states are ignored: rebuild reads the bloc's current state, the same way as when a click
// calls it.
void AdjustmentMaskScopePage::follow(const AdjustmentFlowState&, const AdjustmentFlowState&) { rebuild(); }

void AdjustmentMaskScopePage::rebuild() {
  // A control that changes the choice rebuilds the page from its own click: the old widgets go later.
  if (_content) {
    _column->removeWidget(_content);
    retireWidget(_content);
    // Cleared at once, because a rebuild without a session returns early and the next one would
    // otherwise retire the same widget twice.
    _content = nullptr;
  }
  const AdjustmentFlowState& state = bloc().state();
  // Remembered before any return so that it matches what the page shows; startPass later compares
  // it with the flow's session.
  _builtSession = state.maskSession();
  if (!_builtSession) return;
  const AdjustmentMaskSession& session = *_builtSession;
  if (session.phase() == AdjustmentMaskPhase::releasingPressure ||
      session.phase() == AdjustmentMaskPhase::replacingSensorParts) {
    _content = new AdjustmentSensorReplacementPage(sharedBloc(), _commands, state, this);
    _column->addWidget(_content);
    return;
  }
  const AppLocalizations& texts = uiTexts(this);
  const int passCount = static_cast<int>(session.passes().size());
  // A changed pass count ends the validity of the choice made for the previous pass. Going from 1
  // to 2 passes clears the ticks and the whole object choice, while the operation picked by the
  // user is kept.
  if (passCount != _knownPassCount) {
    _selectedAreaIds.clear();
    _wholeObject = false;
    _knownPassCount = passCount;
  }
  // A flow that only calibrates overrides everything, then comes the user's own pick, then the
  // session's operation. With no pick and a session set to adjustment, adjustment is shown.
  const AdjustmentMaskOperation operation =
      state.calibrationOnly() ? AdjustmentMaskOperation::calibration : _operation.value_or(session.operation());
  _shownOperation = operation;
  const auto& areas = session.mask()->areas();
  std::set<std::string> available;
  for (const auto& area : areas) {
    // Asked for the operation on display, so the available areas are worked out again whenever the
    // operation changes.
    if (!session.areaCompleted(area, operation)) available.insert(area.uuid());
  }
  // Done before `selected` is built. The box of a completed area is disabled, so the user could
  // not remove such a tick: {A, B} selected with {B, C} available leaves {B}.
  std::erase_if(_selectedAreaIds, [&](const std::string& id) { return !available.contains(id); });
  // Counts the areas still open for this operation, ticked or not; the question before finishing
  // shows this number.
  _availableCount = static_cast<int>(available.size());
  std::vector<TesmarArea> selected;
  for (const auto& area : areas) {
    // The whole object takes in completed areas too. The single ticks stay stored and show again
    // when the whole object is switched off.
    if (_wholeObject || _selectedAreaIds.contains(area.uuid())) selected.push_back(area);
  }
  const bool busy = flowBusy(state);
  const bool anySuccess = anySuccessfulPass(session);

  _content = new QWidget(this);
  _content->setObjectName("maskScopeContent");
  // Disabling the container disables everything inside it, whatever the single controls are set to
  // below.
  _content->setEnabled(!busy);
  _column->addWidget(_content);
  auto* column = new QVBoxLayout(_content);
  auto* title = scaledLabel(passCount > 0 ? texts.maskScopeRemainingTitle() : texts.maskScopeFirstTitle(), _content, 1.6);
  title->setObjectName("title");
  column->addWidget(title, 0, Qt::AlignHCenter);

  if (!state.calibrationOnly()) addOperationChoice(column, operation);

  auto* whole = new QCheckBox(texts.maskWholeObject(), _content);
  whole->setObjectName("whole-object");
  whole->setChecked(_wholeObject);
  // Offered until a pass has succeeded; failed passes alone do not close it.
  whole->setEnabled(!anySuccess);
  // Connected after setChecked, since toggled is also emitted for changes made by code and would
  // start another rebuild in the middle of this one.
  connect(whole, &QCheckBox::toggled, this, [self = QPointer<AdjustmentMaskScopePage>(this)](bool on) {
    if (!self) return;
    self->_wholeObject = on;
    self->rebuild();
  });
  column->addWidget(whole);

  auto* row = new QHBoxLayout();
  column->addLayout(row, 1);
  addAreaList(row, state, session, available);
  addDevicePreviews(row, state, session, selected);
  addActions(column, session, passCount, busy, anySuccess);
}

// Shows the operations as a row of joined buttons of which exactly one is checked. The handlers
// use clicked, which setChecked does not emit, so building the row changes no choice.
void AdjustmentMaskScopePage::addOperationChoice(QVBoxLayout* column, AdjustmentMaskOperation shown) {
  const AppLocalizations& texts = uiTexts(this);
  QPointer<AdjustmentMaskScopePage> self(this);
  auto* segments = new QHBoxLayout();
  segments->setSpacing(0);
  auto* group = new QButtonGroup(_content);
  group->setExclusive(true);
  const std::pair<AdjustmentMaskOperation, QString> choices[] = {
      {AdjustmentMaskOperation::adjustment, texts.maskOperationAdjustment()},
      {AdjustmentMaskOperation::calibration, texts.maskOperationCalibration()},
      {AdjustmentMaskOperation::adjustmentAndCalibration, texts.maskOperationAdjustmentAndCalibration()}};
  for (const auto& [value, text] : choices) {
    auto* segment = new QPushButton(text, _content);
    segment->setObjectName(QString("operation-") + QString::fromUtf8(std::string(nameOf(value)).c_str()));
    segment->setCheckable(true);
    segment->setChecked(value == shown);
    segment->setMinimumHeight(34);
    // The theme draws checked and unchecked buttons alike: the chosen operation must stand out.
    segment->setStyleSheet(
        "QPushButton:checked { background-color: palette(highlight); color: palette(highlighted-text); }");
    group->addButton(segment);
    segments->addWidget(segment);
    connect(segment, &QPushButton::clicked, this, [self, value] {
      // _operation is empty until the first click on a segment. After that, clicking the same
      // segment again keeps the ticked areas.
      if (!self || self->_operation == value) return;
      self->_operation = value;
      // The ticks were made against the areas open for the other operation, so they do not carry
      // over.
      self->_selectedAreaIds.clear();
      self->rebuild();
    });
  }
  column->addLayout(segments);
  column->setAlignment(segments, Qt::AlignHCenter);
}

// Adds a tile for each area of the session's mask, completed ones included, so that their status
// stays visible; `available` decides which can be ticked.
void AdjustmentMaskScopePage::addAreaList(QHBoxLayout* row, const AdjustmentFlowState& state,
                                          const AdjustmentMaskSession& session, const std::set<std::string>& available) {
  const AppLocalizations& texts = uiTexts(this);
  const auto deviceNames = sessionDeviceNames(state, session);
  // Display names are worked out over the areas of the flow's mask if it has one, although the
  // tiles come from the session's mask.
  const std::vector<TesmarArea>& nameAreas =
      state.adjustmentMask() && *state.adjustmentMask() ? (*state.adjustmentMask())->areas()
                                                        : session.mask()->areas();
  const MaskAreaNames areaNames = MaskAreaNames::forAdjustment(nameAreas);
  QPointer<AdjustmentMaskScopePage> self(this);
  auto* listScroll = new QScrollArea(_content);
  listScroll->setWidgetResizable(true);
  listScroll->setMinimumWidth(320);
  listScroll->setMaximumWidth(420);
  auto* list = new QWidget(listScroll);
  auto* entries = new QVBoxLayout(list);
  for (const auto& area : session.mask()->areas()) {
    auto* tile = new QWidget(list);
    auto* tileRow = new QHBoxLayout(tile);
    tileRow->setContentsMargins(4, 4, 4, 4);
    auto* check = new QCheckBox(tile);
    check->setObjectName(QString::fromStdString("mask-area-" + area.uuid()));
    // With the whole object chosen, the boxes appear ticked and locked without a change to
    // _selectedAreaIds.
    check->setChecked(_wholeObject || _selectedAreaIds.contains(area.uuid()));
    check->setEnabled(!_wholeObject && available.contains(area.uuid()));
    tileRow->addWidget(check, 0, Qt::AlignTop);
    auto* texts2 = new QVBoxLayout();
    auto* name = new QLabel(QString::fromStdString(areaNames.displayName(area, deviceNames)), tile);
    name->setObjectName("areaName");
    auto* status = new QLabel(maskAreaStatusText(texts, session, area), tile);
    status->setObjectName("areaStatus");
    // Disabled only for the muted text colour; a label takes no input here.
    status->setEnabled(false);
    texts2->addWidget(name);
    texts2->addWidget(status);
    tileRow->addLayout(texts2, 1);
    if (area.colorAsArgb()) {
      auto* swatch = new QLabel(tile);
      swatch->setObjectName("areaColour");
      swatch->setFixedSize(18, 18);
      // Keeps the alpha part of the colour: 0x80FF0000 is written as #80ff0000, which style sheets
      // read as half-transparent red.
      swatch->setStyleSheet(QString("background: %1; border-radius: 3px;")
                                .arg(QColor::fromRgba(*area.colorAsArgb()).name(QColor::HexArgb)));
      tileRow->addWidget(swatch, 0, Qt::AlignVCenter);
    }
    // The handler gets its own copy, because `area` refers into the session, which can be replaced
    // before the click.
    const std::string id = area.uuid();
    connect(check, &QCheckBox::toggled, this, [self, id](bool on) {
      if (!self) return;
      if (on) {
        self->_selectedAreaIds.insert(id);
      } else {
        self->_selectedAreaIds.erase(id);
      }
      // Brings the previews and the run button in line with the new ticks. It also retires the
      // clicked box itself, so nothing of this tile may be used afterwards.
      self->rebuild();
    });
    entries->addWidget(tile);
  }
  entries->addStretch(1);
  listScroll->setWidget(list);
  row->addWidget(listScroll);
}

// Adds a preview for each device that has a configuration in the session, whether connected or
// not, with the cells the current choice would take in.
void AdjustmentMaskScopePage::addDevicePreviews(QHBoxLayout* row, const AdjustmentFlowState& state,
                                                const AdjustmentMaskSession& session,
                                                const std::vector<TesmarArea>& selected) {
  const auto deviceNames = sessionDeviceNames(state, session);
  for (const auto& [deviceId, configuration] : session.configurations()) {
    auto* device = new QWidget(_content);
    device->setObjectName("maskScopeDevice");
    auto* deviceColumn = new QVBoxLayout(device);
    const auto found = deviceNames.find(deviceId);
    auto* name = new QLabel(QString::fromStdString(found != deviceNames.end() ? found->second : deviceId), device);
    name->setObjectName("deviceName");
    deviceColumn->addWidget(name, 0, Qt::AlignHCenter);
    std::set<int> highlighted;
    if (_wholeObject) {
      for (const auto& cell : configuration.sensorGeometry().allCells()) {
        // The whole object means the cells with status ok; cells with another status stay out of
        // the highlight.
        if (cell.status() == TesmarSensorCellStatus::ok) highlighted.insert(cell.scanningOrderNumber());
      }
    } else {
      for (const auto& area : selected) {
        // The set merges overlapping areas: {3, 4} and {4, 5} highlight 3, 4 and 5 once each.
        for (int cell : session.areaCells(area, deviceId)) highlighted.insert(cell);
      }
    }
    TesmarMaskGeometryPreviewInputs inputs{.deviceId = deviceId, .configuration = configuration, .areas = selected};
    inputs.cellsInScope = std::move(highlighted);
    auto* preview = new TesmarMaskGeometryPreview(std::move(inputs), device);
    preview->setObjectName("maskScopePreview");
    deviceColumn->addWidget(preview, 1);
    row->addWidget(device, 1);
  }
}

// Adds the saved stage count and the buttons that leave the page. Which buttons exist depends on
// the session and on which callbacks are set.
void AdjustmentMaskScopePage::addActions(QVBoxLayout* column, const AdjustmentMaskSession& session, int passCount,
                                         bool busy, bool anySuccess) {
  const AppLocalizations& texts = uiTexts(this);
  QPointer<AdjustmentMaskScopePage> self(this);
  if (passCount > 0) {
    auto* stages = new QLabel(texts.maskSavedStages(passCount), _content);
    stages->setObjectName("savedStages");
    column->addWidget(stages);
  }

  auto* buttons = new QHBoxLayout();
  // The way back to the geometries exists until the first pass is recorded, successful or not.
  if (passCount == 0) {
    auto* back = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), texts.backToGeometryAndMask(), _content);
    back->setObjectName("back-to-geometry");
    back->setFlat(true);
    connect(back, &QPushButton::clicked, this, [self] {
      if (self) self->bloc().add(ReturnToAdjustmentGeometryPreview{});
    });
    buttons->addWidget(back);
  }
  buttons->addStretch(1);
  if (_commands.startPass) {
    auto* run = new QPushButton(texts.runSelectedScope(), _content);
    run->setObjectName("start-mask-pass");
    run->setMinimumHeight(40);
    // Needs a scope: either the whole object or at least one ticked area. The ticks were reduced
    // to available areas earlier in the rebuild, so a completed area alone does not enable it.
    run->setEnabled(!busy && (_wholeObject || !_selectedAreaIds.empty()));
    connect(run, &QPushButton::clicked, this, [self] {
      // A click handler cannot await, so the coroutine runs detached and checks for itself whether
      // the page still exists.
      if (self) runDetached(self->startPass());
    });
    buttons->addWidget(run);
  }
  if (session.phase() == AdjustmentMaskPhase::review && anySuccess && _commands.finalize) {
    auto* finish = new QPushButton(texts.finishAndCombineResults(), _content);
    finish->setObjectName("finish-mask-session");
    finish->setMinimumHeight(40);
    connect(finish, &QPushButton::clicked, this, [self] {
      if (self) runDetached(self->finish());
    });
    buttons->addWidget(finish);
  }
  column->addLayout(buttons);
}

// Asks for the device to be closed, then starts the pass with the choice as it was at the press.
// It needs a built session, which holds because its button exists only on a page built from one.
QCoro::Task<> AdjustmentMaskScopePage::startPass() {
  QPointer<AdjustmentMaskScopePage> self(this);
  // The choice at the press: the page may change while the dialog is open.
  AreaIdSet areaIds;
  for (const auto& area : _builtSession->mask()->areas()) {
    if (_selectedAreaIds.contains(area.uuid())) areaIds.insert(area.uuid());
  }
  const bool wholeObject = _wholeObject;
  // Takes the operation on display, since _operation is empty as long as the user has not picked
  // one.
  const AdjustmentMaskOperation operation = _shownOperation;
  // A copy, because a rebuild behind the open dialog overwrites _builtSession and the comparison
  // below would then always find the sessions equal.
  const AdjustmentMaskSession builtFrom = *_builtSession;
  const bool confirmed = co_await confirmAdjustmentDeviceClosed(this);
  // The page can be destroyed while the dialog is open; from here on its members are reached
  // through `self`.
  if (!confirmed || !self) co_return;
  // A session that changed behind the dialog is not the one the user chose for.
  if (self->bloc().state().maskSession() != builtFrom) co_return;
  self->_commands.startPass(operation, wholeObject, std::move(areaIds), true);
}

// The number of open areas is passed by value at the press, so the question keeps that number even
// if the page is rebuilt behind it.
QCoro::Task<> AdjustmentMaskScopePage::finish() {
  QPointer<AdjustmentMaskScopePage> self(this);
  const bool confirmed = co_await confirmFinishMaskSession(this, _availableCount);
  if (confirmed && self) self->_commands.finalize();
}

// ---- AdjustmentMaskPicker ------------------------------------------------------------------------

bool adjustmentMaskPickerEnabled(const AdjustmentFlowState& state) {
  // The mask can be chosen once there are devices and no listed geometry is missing, because the
  // chooser is given a configuration for each device.
  if (state.devices().empty()) return false;
  if (std::any_of(state.geometries().begin(), state.geometries().end(), [](const auto& g) { return !g; })) return false;
  const auto& session = state.maskSession();
  // A session alone does not lock the mask: it can still be changed until a pass is recorded or
  // running.
  if (session && (!session->passes().empty() || session->phase() == AdjustmentMaskPhase::running)) return false;
  return !flowBusy(state);
}

AdjustmentMaskPicker::AdjustmentMaskPicker(std::shared_ptr<AdjustmentFlowBloc> bloc, AdjustmentMaskCommands commands,
                                           std::shared_ptr<TesmarMaskRepository> library,
                                           std::shared_ptr<const FileStorageRepository> storage, QWidget* parent)
    : QWidget(parent),
      _bloc(std::move(bloc)),
      _commands(std::move(commands)),
      _library(std::move(library)),
      _storage(std::move(storage)) {
  setObjectName("adjustmentMaskPicker");
  const AppLocalizations& texts = uiTexts(parent);
  auto* row = new QHBoxLayout(this);
  row->addStretch(1);
  _button = new QPushButton(shellIcon("layers", palette().color(QPalette::ButtonText)), texts.selectMaskOptional(), this);
  _button->setObjectName("select-adjustment-mask");
  _button->setMinimumHeight(36);
  row->addWidget(_button);
  _count = new QLabel(this);
  _count->setObjectName("maskAreaCount");
  row->addWidget(_count);
  _remove = new QPushButton(texts.removeMask(), this);
  _remove->setObjectName("remove-adjustment-mask");
  _remove->setFlat(true);
  row->addWidget(_remove);
  row->addStretch(1);
  QPointer<AdjustmentMaskPicker> self(this);
  connect(_button, &QPushButton::clicked, this, [self] {
    if (self) runDetached(self->chooseMask());
  });
  connect(_remove, &QPushButton::clicked, this, [self] {
    // A null mask tells the command to remove the current one.
    if (self) self->_commands.setMask(nullptr);
  });
  // Shows the state at construction. The constructor subscribes to nothing, so later states have
  // to be handed to follow by the owner.
  follow(_bloc->state());
}

void AdjustmentMaskPicker::follow(const AdjustmentFlowState& state) {
  const AppLocalizations& texts = uiTexts(this);
  setEnabled(adjustmentMaskPickerEnabled(state));
  // Both an absent value and a present but null mask count as no mask.
  const bool hasMask = state.adjustmentMask() && *state.adjustmentMask();
  _button->setText(hasMask ? texts.changeMask() : texts.selectMaskOptional());
  _count->setVisible(hasMask);
  _remove->setVisible(hasMask);
  if (hasMask) {
    const auto& session = state.maskSession();
    // Prefers the session's mask, whose areas are the ones the scope page lists, and falls back to
    // the flow's mask before a session has one.
    const std::size_t count = session && session->mask() ? session->mask()->areas().size()
                                                         : (*state.adjustmentMask())->areas().size();
    _count->setText(texts.maskAreaCount(static_cast<int>(count)));
  }
}

// Opens the mask chooser with a configuration for each device and hands the chosen mask to the
// flow. The current mask stays as it is when the user closes without choosing.
QCoro::Task<> AdjustmentMaskPicker::chooseMask() {
  QPointer<AdjustmentMaskPicker> self(this);
  // A copy, so that the device indices below refer to one consistent state.
  const AdjustmentFlowState state = _bloc->state();
  MaskEditorConfigurations configurations;
  for (std::size_t i = 0; i < state.devices().size(); ++i) {
    std::optional<TesmarConfiguration> configuration;
    // The lists are matched by device index and may be shorter than the device list, hence the
    // bounds checks. The user's own configuration comes first, then the flow's, then a default
    // with a cut-off of 0 kPa and a resolution of 5 kPa.
    if (i < state.userSelectedConfigurations().size()) configuration = state.userSelectedConfigurations()[i];
    if (!configuration && i < state.configurations().size()) configuration = state.configurations()[i];
    if (!configuration) configuration = TesmarConfiguration().withPressureCutOffkPa(0).withPressureResolutionkPa(5);
    // The geometry chosen in the flow replaces the one in the configuration, so the mask is drawn
    // on the cells that will be adjusted.
    if (i < state.geometries().size() && state.geometries()[i]) {
      configuration = configuration->withSensorGeometry(*state.geometries()[i]);
    }
    configurations.emplace_back(state.devices()[i]->id(), *configuration);
  }
  // The chooser works on a cubit of its own; the flow learns of a new mask only through setMask at
  // the end.
  auto cubit = std::make_shared<TesmarMaskCubit>();
  if (state.adjustmentMask() && *state.adjustmentMask()) {
    const auto& mask = *state.adjustmentMask();
    std::filesystem::path file = kDefaultMaskFileName;
    for (const auto& stored : _library->masks()) {
      // Matched by uuid, not by file name. The search does not stop at a hit, so the last stored
      // match gives the file.
      if (stored && stored->mask && stored->mask->uuid() == mask->uuid()) file = stored->file;
    }
    cubit->setMask(mask, file);
  }
  SelectTesmarMaskPageInputs inputs{.hideContinue = true,
                                    .returnSelection = true,
                                    .keepActiveMask = true,
                                    .compatibleOnly = true,
                                    .configurations = std::move(configurations)};
  auto* page = new SelectTesmarMaskPage({.storage = _storage ? *_storage : FileStorageRepository({}, {})}, _library,
                                        cubit, std::move(inputs));
  QPointer<SelectTesmarMaskPage> chooser(page);
  // Shared by the close handler and this coroutine, so the result outlives the page.
  auto chosen = std::make_shared<StoredTesmarMaskRef>();
  co_await presentMaskPage(this, page, [page, chooser, chosen](std::function<void()> close) {
    page->onClose = [chooser, chosen, close] {
      // Read before close(), after which the page may no longer exist.
      if (chooser) *chosen = chooser->chosen();
      close();
    };
  });
  // Covers a picker destroyed meanwhile, a chooser closed without a selection and a stored entry
  // without a mask.
  if (!self || !*chosen || !(*chosen)->mask) co_return;
  self->_commands.setMask((*chosen)->mask);
}

}  // namespace quantorium
