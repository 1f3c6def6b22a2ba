/*
 * Carries a device adjustment or calibration from choosing geometries to the final page, as one
 * widget that swaps its page whenever the flow's state asks for another step. The pages share a
 * single AdjustmentFlowBloc: they add events to it, and each state it emits comes back through
 * route, which raises the pressure and abort dialogs and lets adjustmentStepFor pick the page. The
 * step is derived from the state alone, so no page names its successor. AdjustmentFlowHost waits
 * until it is shown, gathers the services from the widget tree and builds AdjustmentFlowPage,
 * which creates the bloc, may hand it a bootstrap, and closes it after the widgets are gone.
 */
#include "adjustment_screens/adjustment_flow_page.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "adjustment_screens/adjustment_done_step.h"
#include "adjustment_screens/adjustment_geometry_steps.h"
#include "adjustment_screens/adjustment_mask_steps.h"
#include "adjustment_screens/adjustment_setup_steps.h"
#include "adjustment_screens/adjustment_table_step.h"
#include "adjustment_screens/calibration_leftovers_offer.h"
#include "core/app_config.h"
#include "foundation/detached_task.h"
#include "mask_model/tesmar_mask_repository.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "pressure_control/external_pressure_control_repository.h"
#include "shell_interface/pressure_alarm_dialog.h"
#include "shell_interface/quit_question.h"
#include "shell_interface/root_tree.h"
#include "core/sample_data.h"
#include "shell_interface/shell_dialogs.h"
#include "shell_interface/shell_icons.h"
#include "shell_interface/zelvo_app_bar.h"
#include "widgets/page_navigator.h"
#include "widgets/retire_widget.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

// An empty list has no false flag, so it counts as complete.
bool anyFalse(const std::vector<bool>& flags) {
  return std::find(flags.begin(), flags.end(), false) != flags.end();
}
// For lists of optionals or pointers, one entry per device. An empty list has nothing missing and,
// in anyPresent, nothing present either.
template <class T>
bool anyMissing(const std::vector<T>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const T& entry) { return !entry; });
}
template <class T>
bool anyPresent(const std::vector<T>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const T& entry) { return static_cast<bool>(entry); });
}

// The mask requests a step makes go to the page's own flow unless the opener takes them itself.
void bindMaskCommands(AdjustmentMaskCommands& commands, const std::shared_ptr<AdjustmentFlowBloc>& bloc) {
  // Held weakly, so a command kept after the page is gone neither prolongs the flow nor fails: the
  // lock comes back empty and the call does nothing.
  const std::weak_ptr<AdjustmentFlowBloc> flow = bloc;
  if (!commands.setMask) {
    commands.setMask = [flow](std::shared_ptr<const TesmarMask> mask) {
      if (auto b = flow.lock()) b->add(SetAdjustmentMask{std::move(mask)});
    };
  }
  if (!commands.startPass) {
    // The event takes the areas before the whole-object flag, the reverse of the command's order.
    // The command's last flag has no counterpart in the event and is dropped.
    commands.startPass = [flow](AdjustmentMaskOperation operation, bool wholeObject, AreaIdSet areas, bool) {
      if (auto b = flow.lock()) b->add(StartAdjustmentMaskPass{operation, std::move(areas), wholeObject});
    };
  }
  if (!commands.finalize) {
    commands.finalize = [flow] {
      if (auto b = flow.lock()) b->add(FinalizeAdjustmentMaskSession{});
    };
  }
  if (!commands.retryPressureRelease) {
    commands.retryPressureRelease = [flow] {
      if (auto b = flow.lock()) b->add(RetryAdjustmentPressureRelease{});
    };
  }
}

}  // namespace

// Tests the conditions in the order the user meets them, so the first unfinished one wins and a
// state that loses an earlier condition leads back to that step. With two devices and isZeroed
// {true, false} the answer is zeroing, even if both tables are already built.
AdjustmentStep adjustmentStepFor(const AdjustmentFlowState& state, bool calibrationOnly) {
  using Phase = AdjustmentMaskPhase;
  if (!state.geometryDone()) return AdjustmentStep::geometrySelection;
  if (!state.isGeometryBeenShown()) return AdjustmentStep::geometryPreview;
  const auto& session = state.maskSession();
  if (session) {
    // These phases come before the checks on cells and settings, so a mask session in review shows
    // its scope page whatever those checks would say. A phase not named here, such as running,
    // falls through to the ordinary order.
    const Phase phase = session->phase();
    if (phase == Phase::selection || phase == Phase::review || phase == Phase::releasingPressure ||
        phase == Phase::replacingSensorParts) {
      return AdjustmentStep::maskScope;
    }
    // A finalized session ends the flow at once, including in a calibration; the report check
    // below relies on that.
    if (phase == Phase::finalized) return AdjustmentStep::done;
  }
  if (!state.cellSelectionDone()) return AdjustmentStep::cellSelection;
  if (!state.settingsDone()) return AdjustmentStep::sensorSettings;
  if (calibrationOnly || state.isCalibrationPass()) {
    // Progress and reports are looked at before zeroing and reference points, so a started or
    // completed calibration isn't sent back to those steps.
    if (state.isAutomaticCalibrationInProgress()) return AdjustmentStep::tableCreation;
    // One report is enough once the calibration has stopped: with reports {present, none} the flow
    // moves on. Inside a mask session it stays on the table page, because there only the finalized
    // phase leads to the done page.
    if (anyPresent(state.automaticCalibrationReports())) {
      return session ? AdjustmentStep::tableCreation : AdjustmentStep::done;
    }
    if (anyFalse(state.isZeroed())) return AdjustmentStep::zeroing;
    if (anyMissing(state.adjustmentTableBuilders())) return AdjustmentStep::referencePoints;
    return AdjustmentStep::tableCreation;
  }
  if (anyFalse(state.isZeroed())) return AdjustmentStep::zeroing;
  if (anyMissing(state.adjustmentTableBuilders())) return AdjustmentStep::referencePoints;
  // A running mask pass holds the flow on the table page even when every device has its
  // configuration. Without a session, configurations {set, none} stay there too, and {set, set}
  // lead to done once no automatic calibration is in progress.
  const bool running = session && session->phase() == Phase::running;
  if (!state.isAutomaticCalibrationInProgress() && !running && !anyMissing(state.configurations())) {
    return AdjustmentStep::done;
  }
  return AdjustmentStep::tableCreation;
}

// Goes through the general pressure alarm's text, so the same readings are worded alike wherever
// they are reported.
QString pressureLeftInChamberText(const AppLocalizations& texts, const PressureLeftInChamber& left) {
  return pressureAlarmText(texts, PressureAlarm{.lastSetKpa = left.lastSetKpa,
                                                .manometerKpa = left.manometerKpa,
                                                .confirmedKpa = left.confirmedKpa,
                                                .unansweredKpa = left.unansweredKpa});
}

// Compares the whole lists, so an error that disappears counts as a change as well as one that
// appears.
bool adjustmentFlowErrorsChanged(const AdjustmentFlowState& previous, const AdjustmentFlowState& current) {
  return previous.errors() != current.errors();
}

// Shows every error the state holds, not just the new ones: going from {A, none} to {A, B} shows A
// again along with B. Entries without an error are skipped, and without a messenger above the
// place nothing is shown.
void adjustmentFlowErrorListener(QWidget* place, const AdjustmentFlowState& state) {
  auto* messenger = SnackBarMessenger::of(place);
  if (!messenger) return;
  for (const auto& error : state.errors()) {
    if (error) messenger->showSnackBar(flowErrorText(uiTexts(place), *error));
  }
}

// ---- AdjustmentStepPage --------------------------------------------------------------------------

AdjustmentStepPage::AdjustmentStepPage(std::shared_ptr<AdjustmentFlowBloc> bloc, QWidget* parent)
    : QWidget(parent), _bloc(std::move(bloc)) {}

// To be called once the derived page is constructed: follow is virtual, and during this base's
// constructor the call would not reach the derived override. The first call passes the same state
// twice, so a page fills itself from the second argument and finds no difference between the two.
// Errors already in that first state are not shown, since only the listener checks for them.
void AdjustmentStepPage::startFollowing() {
  const AdjustmentFlowState first = _bloc->state();
  follow(first, first);
  _previous = first;
  _states = _bloc->stream().listen([this](const AdjustmentFlowState& state) {
    // Copied out before _previous is replaced, so follow still gets the older state, and a state
    // arriving while follow runs would be compared with this one.
    const AdjustmentFlowState previous = *_previous;
    _previous = state;
    if (_showErrors && adjustmentFlowErrorsChanged(previous, state)) adjustmentFlowErrorListener(this, state);
    follow(previous, state);
  });
}

// ---- AdjustmentFlow ------------------------------------------------------------------------------

namespace {

// Resolves when the dialog closes; its texts follow the interrupted flag at the moment it opens.
QCoro::Task<> abortFlowDialog(QWidget* context, bool interrupted) {
  const AppLocalizations& texts = uiTexts(context);
  // The dialog belongs to the window and can be destroyed with it during the wait below; the
  // guarded pointer then turns null and the clean-up is skipped.
  QPointer<QDialog> dialog = new QDialog(context->window());
  dialog->setObjectName("adjustmentAbortDialog");
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(interrupted ? texts.adjustmentInterruptedTitle() : texts.deviceDisconnectedTitle());
  auto* column = new QVBoxLayout(dialog);
  auto* title = new QLabel(dialog->windowTitle(), dialog);
  title->setObjectName("title");
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.3);
  title->setFont(font);
  auto* body = new QLabel(interrupted ? texts.adjustmentInterruptedNoConfigBody() : texts.adjustmentFlowAborted(), dialog);
  body->setObjectName("body");
  body->setWordWrap(true);
  column->addWidget(title);
  column->addWidget(body);
  auto* buttons = new QDialogButtonBox(dialog);
  auto* ok = buttons->addButton(texts.ok(), QDialogButtonBox::AcceptRole);
  ok->setObjectName("ok");
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  column->addWidget(buttons);
  dialog->open();
  // finished is emitted for a rejected dialog too, so closing it with Escape resolves the task
  // just as OK does.
  co_await qCoro(dialog.data(), &QDialog::finished);
  // Deleted later, because the coroutine may be resumed from within the dialog's own finished
  // signal.
  if (dialog) dialog->deleteLater();
}

}  // namespace

// Routes the current state before listening, so a page stands there without waiting for the first
// change. The connection list is optional; without it the flow doesn't notice a device that
// disconnects.
AdjustmentFlow::AdjustmentFlow(std::shared_ptr<AdjustmentFlowBloc> bloc, const AdjustmentFlowPageInputs& inputs,
                               QWidget* parent)
    : QWidget(parent), _bloc(std::move(bloc)), _inputs(inputs) {
  setObjectName("adjustmentFlow");
  const AppLocalizations& texts = uiTexts(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 12);
  auto* abort = new ZelvoAppBarItem(shellIcon("close", QColor(0xff, 0x5a, 0x5a)), texts.abortConfiguration(),
                                    [this] { runDetached(askToInterrupt()); });
  abort->setObjectName("abortConfiguration");
  column->addWidget(new ZelvoAppBar({new ZelvoAppBarGroup({abort})}, this));
  auto* body = new QWidget(this);
  _stack = new QStackedLayout(body);
  column->addWidget(body, 1);
  route(_bloc->state());
  _states = _bloc->stream().listen([this](const AdjustmentFlowState& state) { route(state); });
  if (_inputs.deviceConnections) {
    _devices = _inputs.deviceConnections->stream().listen(
        [this](const DeviceConnectionState& state) { followConnectedDevices(state.connectedDevices()); });
  }
}

AdjustmentFlow::~AdjustmentFlow() = default;

// The two flags keep a second click from opening another question, or one after the flow was
// already interrupted. The hold lives in the coroutine's frame, so it is still in force when
// interrupt adds the abort and goes only when the coroutine ends. Any answer but "abort" just
// lifts the hold and the run continues.
QCoro::Task<> AdjustmentFlow::askToInterrupt() {
  if (_interrupted || _asking) co_return;
  QPointer<AdjustmentFlow> self(this);
  _asking = true;
  const AppLocalizations& texts = uiTexts(this);
  // The run sets no further level while the user decides; Abort then ends it before it sets one.
  auto hold = _bloc->holdPressureSets();
  const auto answer = co_await askDialog(this, "abortConfigurationQuestion", texts.abortConfiguration(),
                                         texts.abortConfigurationQuestion(),
                                         {{"continue", texts.continueAdjustment()}, {"abort", texts.abortConfiguration(), true}});
  // The flow can be destroyed while the question is open; no member may be touched after that.
  if (!self) co_return;
  _asking = false;
  if (answer == QString("abort")) interrupt();
}

// Handles the quit question in its phases: the hold taken when it is asked outlives this call in
// _quitQuestionHold until the answer arrives as a later event. Checking the type first is what
// makes the cast below valid; other events go to QWidget unchanged.
bool AdjustmentFlow::event(QEvent* event) {
  if (event->type() != QuitQuestionEvent::type()) return QWidget::event(event);
  switch (static_cast<QuitQuestionEvent*>(event)->phase()) {
    case QuitQuestionEvent::Phase::asked:
      _quitQuestionHold = _bloc->holdPressureSets();
      break;
    case QuitQuestionEvent::Phase::quitting:
      // Ended before the hold goes: a set that waits returns without sending.
      _bloc->endRuns();
      _quitQuestionHold.reset();
      break;
    case QuitQuestionEvent::Phase::declined:
      _quitQuestionHold.reset();
      break;
  }
  return true;
}

// Only requests the end. _leaving keeps route from swapping pages on the states that follow, and
// the closing dialog opens when a state says the flow should abort. _interrupted selects that
// dialog's wording and makes further calls do nothing.
void AdjustmentFlow::interrupt() {
  if (_interrupted) return;
  _interrupted = true;
  _leaving = true;
  _bloc->add(AbortAdjustmentFlow{});
}

// Aborts when a device of this flow is no longer among the connected ones. Devices are matched by
// id, so a new object for the same device still counts as present. _interrupted stays untouched
// here, so on its own a lost device gives the dialog its disconnected wording.
void AdjustmentFlow::followConnectedDevices(const std::vector<std::shared_ptr<ConnectedTesmarDevice>>& connected) {
  // A copy: each abort replaces the state the list lives in.
  const AdjustmentFlowDevices mine = _bloc->state().devices();
  for (const auto& device : mine) {
    const bool present = std::any_of(connected.begin(), connected.end(),
                                     [&](const auto& other) { return other->id() == device->id(); });
    if (present) continue;
    _leaving = true;
    // Added once per lost device, so two losses add two aborts; _abortShown in route still lets
    // only one dialog open.
    _bloc->add(AbortAdjustmentFlow{});
  }
}

// Runs for the first state and each later one, so both dialogs are guarded by a flag that lets
// them open once. The step is chosen last: a state that aborts sets _leaving first and so builds
// no new page behind the dialog. One state can raise both dialogs.
void AdjustmentFlow::route(const AdjustmentFlowState& state) {
  if (const auto& left = state.pressureLeftInChamber(); left && !_pressureAlarmRaised) {
    // Set even when the alarm below is already covered, so this failure isn't raised again after
    // the other alarm has gone.
    _pressureAlarmRaised = true;
    // Only a failure not told yet: an alarm the pressure control showed for it stands for this one.
    const auto& pressure = _inputs.dependencies.externalPressureControl;
    if (!pressure || !pressure->alarmCovered()) {
      runDetached(pressureAlarmDialog(this, pressureLeftInChamberText(uiTexts(this), *left)));
    }
  }
  if (state.shouldAbortAdjustmentFlow() && !_abortShown) {
    _abortShown = true;
    _leaving = true;
    runDetached(abortAndLeave());
  }
  if (!_leaving) show(adjustmentStepFor(state, _inputs.calibrationOnly));
}

// Leaves only after the dialog is closed, and only if the flow still exists then. Which wording is
// shown is settled when the dialog is opened. With no navigator above the flow, the page stays
// where it is.
QCoro::Task<> AdjustmentFlow::abortAndLeave() {
  QPointer<AdjustmentFlow> self = this;
  co_await abortFlowDialog(this, _interrupted);
  if (!self) co_return;
  if (auto* navigator = findInTree<PageNavigator>(self.data())) navigator->pop();
}

// A state that maps to the current step leaves the page standing, so what the user has typed there
// survives and the page follows the state by itself.
void AdjustmentFlow::show(AdjustmentStep step) {
  // _built tells the first call apart: _step holds a value before any page exists, and comparing
  // that alone could skip the first page.
  if (_built && step == _step) return;
  _built = true;
  _step = step;
  QWidget* next = makePage(step);
  // A page that names itself keeps its name; the others get a common one.
  next->setObjectName(next->objectName().isEmpty() ? "adjustmentStep" : next->objectName());
  _stack->addWidget(next);
  _stack->setCurrentWidget(next);
  // The old page leaves the stack only after the new one is current, so the stack does not switch
  // to some other page in between.
  if (_page) {
    _stack->removeWidget(_page);
    retireWidget(_page);
  }
  _page = next;
}

// Each page gets the same flow, so what must outlast a change of step has to be in the flow's
// state, not in a page. The result must not be null, because show uses it unchecked.
QWidget* AdjustmentFlow::makePage(AdjustmentStep step) {
  switch (step) {
    case AdjustmentStep::geometrySelection:
      return new SelectGeometry(_bloc, _inputs.sources, this);
    case AdjustmentStep::geometryPreview:
      return new ShowGeometries(_bloc, _inputs.displaySettings,
                                {.commands = _inputs.maskCommands,
                                 .library = _inputs.maskLibrary,
                                 .storage = _inputs.dependencies.fileStorage},
                                this);
    case AdjustmentStep::cellSelection:
      return new SelectAdjustmentCells(_bloc, _inputs.displaySettings, this);
    case AdjustmentStep::done:
      return new DeviceAdjustmentDone(_bloc, _inputs.calibrationOnly, this);
    case AdjustmentStep::maskScope:
      return new AdjustmentMaskScopePage(_bloc, _inputs.maskCommands, this);
    case AdjustmentStep::sensorSettings:
      return new ApplySettings(_bloc, _inputs.config, this);
    case AdjustmentStep::zeroing:
      // The clock is dereferenced here, so the dependencies must carry one by the time zeroing is
      // reached.
      return new ZeroDevices(_bloc, *_inputs.dependencies.clock, this);
    case AdjustmentStep::referencePoints:
      return new CreateReferencePoints(_bloc, _inputs.config, _inputs.configFile, this);
    case AdjustmentStep::tableCreation:
      return new CreateAdjustmentTables(_bloc,
                                        {.calibrationOnly = _inputs.calibrationOnly,
                                         .pressureControl = _inputs.dependencies.externalPressureControl,
                                         .displaySettings = _inputs.displaySettings,
                                         .store = _inputs.dependencies.store,
                                         .clock = _inputs.dependencies.clock},
                                        this);
  }
  // Reached only for a value outside the cases above; an empty widget keeps show working.
  return new QWidget(this);
}

// ---- AdjustmentFlowPage --------------------------------------------------------------------------

AdjustmentFlowPage::AdjustmentFlowPage(AdjustmentFlowPageInputs inputs,
                                       std::optional<AutoCalibrationFlowBootstrap> bootstrap, QWidget* parent)
    : QWidget(parent) {
  setObjectName("adjustmentFlowPage");
  // A bootstrap makes the flow calibration-only whatever the opener set. This has to happen before
  // the inputs go to AdjustmentFlow, which picks its steps by the flag.
  inputs.calibrationOnly = inputs.calibrationOnly || bootstrap.has_value();
  _bloc = AdjustmentFlowBloc::create(inputs.dependencies);
  // Needs the flow to exist and must precede the construction of AdjustmentFlow below, whose pages
  // receive these commands.
  bindMaskCommands(inputs.maskCommands, _bloc);
  if (bootstrap) {
    // The devices are in the state holder's order; the bootstrap is in the opener's.
    BootstrapAutoCalibrationOnlyFlow event;
    const auto& devices = _bloc->state().devices();
    // With differing counts the devices can't be paired, so the loop is skipped and the
    // configurations go on below in the opener's order, without files.
    const bool matches = bootstrap->configurations.size() == inputs.dependencies.devices.size();
    for (std::size_t at = 0; matches && at < devices.size(); ++at) {
      const auto& opened = inputs.dependencies.devices;
      // Finds the opener's index for each device in the state. If the opener gave {A, B} with {cA,
      // cB} and the state holds {B, A}, the indices are 1 and 0 and the event carries {cB, cA}.
      const auto i = static_cast<std::size_t>(std::find(opened.begin(), opened.end(), devices[at]) - opened.begin());
      event.configurations.push_back(bootstrap->configurations[i]);
      // The file list may be shorter than the configurations; a device beyond its end gets no
      // file, and both lists in the event stay equally long.
      event.files.push_back(i < bootstrap->configurationFiles.size() ? bootstrap->configurationFiles[i] : std::nullopt);
    }
    if (!matches) event.configurations = bootstrap->configurations;
    _bloc->add(std::move(event));
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _flow = new AdjustmentFlow(_bloc, inputs, this);
  column->addWidget(_flow);
}

namespace {
// Takes the pointer by value, so the coroutine's frame keeps the flow alive until the close has
// finished, long after the page is gone.
QCoro::Task<> closeFlow(std::shared_ptr<AdjustmentFlowBloc> bloc) { co_await bloc->closeFlow(); }
}  // namespace

AdjustmentFlowPage::~AdjustmentFlowPage() {
  // The steps go first: none of them may see the closing states.
  delete _flow;
  // Nothing more is set from here; the close comes on the next turn of the event loop.
  _bloc->endRuns();
  // Closing stops the devices, whose new states reach the widgets that list them: not while the
  // tree around this page is being taken apart (a closing window). The window's own close has
  // released the pressure before.
  // Queued on the window, not the application: after the program's last turn of the loop the
  // close is dropped with the window. One still queued at the application's end would be
  // destroyed under the lock of its event queue, and the flow's workers post as they go: the
  // program never ended.
  QObject* context = window() != this ? static_cast<QObject*>(window()) : QCoreApplication::instance();
  // The lambda holds its own reference to the flow, so the close doesn't depend on this page's
  // members.
  QTimer::singleShot(0, context, [bloc = _bloc] { runDetached(closeFlow(bloc)); });
}

// ---- AdjustmentFlowHost --------------------------------------------------------------------------

AdjustmentFlowHost::AdjustmentFlowHost(AdjustmentFlowDevices devices,
                                       std::optional<AutoCalibrationFlowBootstrap> bootstrap, QWidget* parent)
    : QWidget(parent), _devices(std::move(devices)), _bootstrap(std::move(bootstrap)) {
  setObjectName("adjustmentFlowHost");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
}

// Built on showing rather than in the constructor, because the services are looked up through the
// parents, which need not be in place when the host is created. Later shows keep the existing
// page, and a show without a root above leaves everything untouched, so the next one tries again.
void AdjustmentFlowHost::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_page) return;
  auto* root = findInTree<RootTree>(this);
  if (!root) return;
  AdjustmentFlowPageInputs inputs;
  inputs.config = findInTree<AppConfigHolder>(this);
  const auto config = inputs.config ? inputs.config->current() : std::nullopt;
  // Without a holder, or with one that has no configuration yet, the built-in defaults apply.
  inputs.dependencies.adjustment = config ? config->adjustment : AppConfig::appConfigDefaults().adjustment;
  inputs.dependencies.devices = _devices;
  inputs.dependencies.externalPressureControl = root->read<ExternalPressureControlRepository>();
  auto measuring = root->read<TesmarMeasuringBloc>();
  if (measuring) {
    // Shares ownership with the measuring object while pointing at its reservations: holding this
    // pointer keeps that object alive, and the reservations are not deleted on their own.
    inputs.dependencies.reservations =
        std::shared_ptr<TesmarMeasurementReservations>(measuring, &measuring->reservations());
  }
  inputs.dependencies.fileStorage = root->read<FileStorageRepository>();
  inputs.dependencies.transferConfigurationCubit = root->read<TransferConfigurationCubit>();
  inputs.dependencies.store = root->store();
  inputs.dependencies.clock = &root->clock();
  inputs.deviceConnections = root->read<DeviceConnectionBloc>();
  inputs.displaySettings = root->read<DisplaySettingsCubit>();
  inputs.maskLibrary = root->read<TesmarMaskRepository>();
  inputs.sources = {.archive = root->read<TesmarConfigurationArchiveCubit>(),
                    .transfer = inputs.dependencies.transferConfigurationCubit,
                    .storage = inputs.dependencies.fileStorage,
                    .deviceInformation = root->read<DeviceInformationCubit>(),
                    .bundled = root->bundledConfigurations(),
                    .assets = std::make_shared<QtResourceAssets>()};
  // The bootstrap is moved out, so it serves one page only; the check on _page at the top keeps
  // this from running twice.
  _page = new AdjustmentFlowPage(std::move(inputs), std::move(_bootstrap), this);
  layout()->addWidget(_page);
}

// Fills in the shell's hooks, so the shell can open this flow without knowing its widgets.
void installAdjustmentFlowPage(ShellPages& pages) {
  pages.adjustmentFlowPage = [](const ConnectedDeviceList& devices, const QString&,
                                       std::optional<AutoCalibrationFlowBootstrap> bootstrap) -> QWidget* {
    // Created without a parent: the caller has to place it in the tree, and the page is built once
    // it is shown there. The text argument is not used.
    return new AdjustmentFlowHost(devices, std::move(bootstrap));
  };
  pages.calibrationLeftoversAtStart = [](QWidget* window) {
    auto* root = findInTree<RootTree>(window);
    const auto storage = root ? root->read<FileStorageRepository>() : nullptr;
    // Without a root or a file storage there are no folders to look in, so nothing is offered.
    if (storage) {
      runDetached(offerCalibrationLeftovers(window, storage->tempDirPath(), storage->tesmarConfigDirPath()));
    }
  };
}

}  // namespace quantorium
