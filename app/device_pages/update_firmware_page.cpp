/*
 * Draws the firmware page of one device and drives it from the shared cubit's state. A new state,
 * a sign-in change or a step of the version check goes through rebuild(), which drops the whole
 * body and builds one of three views, so whatever must outlast a rebuild is kept in page members.
 * A release picked from the list is remembered in _installing before its upload, and that later
 * leads to a check of the version; the held release is uploaded without it and gets no check. The
 * coroutines test after a wait that the page still exists before they touch it.
 */
#include "device_pages/update_firmware_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "device_pages/device_page_parts.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr const char* kFirmwareErrorColour = "#d32f2f";

QLabel* centredText(const QString& text, QWidget* parent, const QString& name = {}) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

QString releaseText(const FirmwareUpdateBundle& bundle) { return QString::fromStdString(bundle.version().toString()); }

}  // namespace

QString firmwareVersionText(const VersionNumber& version) { return QString::fromStdString(version.toString()); }
QString firmwareVersionText(const ConfigVersionNumber& version) { return QString::fromStdString(version.toString()); }

// Four causes have a text of their own; any other value, including one added to the enum later,
// reads as a general installation failure.
QString firmwareFailureText(const AppLocalizations& texts, FirmwareUpdateFailure failure) {
  switch (failure) {
    case FirmwareUpdateFailure::fileDownloadFailed: return texts.failedDownloadFirmware();
    case FirmwareUpdateFailure::fileNotFound: return texts.noFirmwareFileFound();
    case FirmwareUpdateFailure::noInternetConnection: return texts.failedRefreshNoInternet();
    case FirmwareUpdateFailure::noPermission: return texts.firmwareNoPermission();
    default: return texts.firmwareInstallationFailed();
  }
}

bool isNewerFirmware(const VersionNumber& candidate, const VersionNumber& installed) {
  return !(candidate <= installed);
}

UpdateFirmwarePage::UpdateFirmwarePage(std::shared_ptr<ConnectedTesmarDevice> device, bool showFirmwareCatalog,
                                       Links links, QWidget* parent)
    : QWidget(parent), _device(std::move(device)), _showCatalog(showFirmwareCatalog), _links(std::move(links)) {
  setObjectName("updateFirmwarePage");
  _layout = new QVBoxLayout(this);
  _layout->setContentsMargins(0, 0, 0, 0);
  _layout->addWidget(backBar(uiTexts(this), {}, [this] {
    if (_links.back) _links.back();
  }, this));
  // A finished or failed installation of an earlier visit is left behind.
  _links.firmware->resetUploadProgress();
  // Read after the reset above, so that the first state heard is compared with the step the page
  // opened on.
  _lastStep = _links.firmware->state().step;
  _states = _links.firmware->stream().listen([this](const FirmwareUpdateState& state) { onState(state); });
  // Signing in or out changes what standardView() builds. Without a changes function the page
  // notices only at its next rebuild.
  if (_links.signIn.changes) _signIns = _links.signIn.changes([this] { rebuild(); });
  rebuild();
}

UpdateFirmwarePage::~UpdateFirmwarePage() {
  *_alive = false;
  // Both subscriptions end before the reset below, so a state sent out by it cannot call rebuild()
  // on a page that is being destroyed.
  _states.cancel();
  _signIns.cancel();
  if (_links.firmware) _links.firmware->resetUploadProgress();
}

// Judged at each call by the version in the device's properties, not by the release being
// uploaded: the firmware now running is the one that has to answer.
bool UpdateFirmwarePage::respondsBeforeShutdown() const {
  return isFirmwareFeatureSupportedFor(FirmwareVersionFeatures::receiveResponsesBeforeShutdown,
                                       _device->properties().firmwareVersion);
}

// Acts on the change to uploaded, not on the step itself: if two states in a row are uploaded,
// only the first opens the instructions. The comparison must therefore come before _lastStep is
// overwritten.
void UpdateFirmwarePage::onState(const FirmwareUpdateState& state) {
  const bool nowUploaded = state.step == FirmwareUpdateSteps::uploaded && _lastStep != FirmwareUpdateSteps::uploaded;
  _lastStep = state.step;
  rebuild();
  if (nowUploaded && !respondsBeforeShutdown()) {
    // After this state's listeners: the instructions open over the rebuilt page.
    QTimer::singleShot(0, this, [this] { runDetached(showManualBootInstructions(_installing.has_value())); });
  }
}

// Builds the body anew from the cubit's current state and the page's members. It can run from a
// signal of a widget inside the old body, which is why that body is not deleted on the spot.
void UpdateFirmwarePage::rebuild() {
  if (_body) {
    // Out of the page at once, so nothing finds it; deleted once its own signal has returned.
    _body->hide();
    _body->setParent(nullptr);
    _body->deleteLater();
  }
  const auto& state = _links.firmware->state();
  // A list installation comes first, as only it has a version to check. An uploaded held release
  // gets uploadedView() if the device can be restarted on command; otherwise the standard view
  // stays and the instructions dialog from onState() lies over it.
  if (state.step == FirmwareUpdateSteps::uploaded && _installing) {
    _body = installStatusView();
  } else if (state.step == FirmwareUpdateSteps::uploaded && respondsBeforeShutdown()) {
    _body = uploadedView();
  } else {
    _body = standardView();
  }
  _layout->addWidget(_body, 1);
  _body->show();
}

// The end of an upload of the held release: _installing is empty here, so the text takes its
// version from the cubit's bundle, or leaves it blank if there is none.
QWidget* UpdateFirmwarePage::uploadedView() {
  const auto& texts = uiTexts(this);
  auto* view = new QWidget(this);
  view->setObjectName("firmwareUploadedView");
  auto* column = new QVBoxLayout(view);
  column->addStretch(1);
  const auto& held = _links.firmware->state().downloadedBundle;
  column->addWidget(centredText(texts.firmwareUploadedForDevice(QString::fromStdString(_device->name()),
                                                                held ? releaseText(*held) : QString()),
                                view, "firmwareUploadedText"));
  column->addWidget(centredText(texts.pleaseRebootToBootmode(), view));
  // The empty action makes the button report the restart and close the pages instead of starting a
  // check.
  column->addWidget(new RebootToBootmodeButton(this, {}, view), 0, Qt::AlignHCenter);
  column->addStretch(1);
  return view;
}

QString UpdateFirmwarePage::installingLabel() const {
  if (!_installing) return {};
  const auto version = releaseText(*_installing);
  return _installingBeta ? uiTexts(this).firmwareBetaVersion(version) : version;
}

// Follows a list installation from upload to checked version, one stage at a time. rebuild()
// chooses it only while _installing holds a release, which the dereference below relies on.
QWidget* UpdateFirmwarePage::installStatusView() {
  const auto& texts = uiTexts(this);
  auto* view = new QWidget(this);
  view->setObjectName("firmwareInstallStatusView");
  auto* column = new QVBoxLayout(view);
  column->addStretch(1);
  const auto label = installingLabel();
  column->addWidget(centredText(texts.firmwareUploadedForDevice(QString::fromStdString(_device->name()), label), view,
                                "firmwareUploadedText"));
  // Tested before _verificationDone, which stays set from the earlier check when the user verifies
  // again; the other order would show the old result instead of the spinner.
  if (_verifying) {
    auto* spinner = new QProgressBar(view);
    // A range of 0 to 0 makes Qt draw a bar that moves without showing a share done.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(200);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addWidget(centredText(texts.verifyingFirmwareVersion(), view, "verificationText"));
  } else if (_verificationDone) {
    // Three outcomes: the device reports the installed version, reports nothing (only then is
    // another try offered), or reports a different one, which is named beside the expected label.
    if (_verifiedVersion && *_verifiedVersion == _installing->version()) {
      column->addWidget(centredText(texts.firmwareVersionVerified(label), view, "verificationText"));
    } else if (!_verifiedVersion) {
      column->addWidget(centredText(texts.firmwareVersionCouldNotBeVerified(), view, "verificationText"));
      auto* again = new QPushButton(texts.verifyFirmwareVersion(), view);
      again->setObjectName("verifyAgainButton");
      again->setFlat(true);
      connect(again, &QPushButton::clicked, this, [this] { runDetached(verifyFirmware()); });
      column->addWidget(again, 0, Qt::AlignHCenter);
    } else {
      column->addWidget(centredText(texts.firmwareVersionMismatch(label, firmwareVersionText(*_verifiedVersion)), view,
                                    "verificationText"));
    }
  } else if (respondsBeforeShutdown()) {
    column->addWidget(centredText(texts.pleaseRebootToBootmode(), view));
    // With verifyFirmware() as its action the button goes on to the check after the restart, and
    // this page stays open.
    column->addWidget(new RebootToBootmodeButton(this, [this]() -> QCoro::Task<> { return verifyFirmware(); }, view), 0,
                      Qt::AlignHCenter);
  } else {
    auto* instructions = new QPushButton(texts.firmwareRestartInstructions(), view);
    instructions->setObjectName("restartInstructionsButton");
    // True, because in this view there is always an installed release to check once the user
    // confirms the restart.
    connect(instructions, &QPushButton::clicked, this, [this] { runDetached(showManualBootInstructions(true)); });
    column->addWidget(instructions, 0, Qt::AlignHCenter);
  }
  column->addStretch(1);
  return view;
}

// The view before and during an upload, and after a failed one. From top to bottom: installed
// version, catalogue or sign-in hint, held release, then progress and error if the state has them.
QWidget* UpdateFirmwarePage::standardView() {
  const auto& texts = uiTexts(this);
  const auto& state = _links.firmware->state();
  const bool busy = state.isBusy();
  const bool signedIn = _showCatalog && _links.signIn.isSignedIn && _links.signIn.isSignedIn();
  // Asked for only while the cubit is idle; a rebuild after the busy state ends comes through here
  // again.
  if (signedIn && !busy) requestCatalogIfNeeded();

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("firmwareStandardView");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget(scroll);
  // The body stops growing at this width, and the outer widget, which fills the scroll area, keeps
  // it in the middle of a wider window.
  body->setMaximumWidth(720);
  auto* outer = new QWidget(scroll);
  auto* centring = new QHBoxLayout(outer);
  centring->addWidget(body);
  scroll->setWidget(outer);
  auto* column = new QVBoxLayout(body);
  column->setSpacing(12);
  auto* installed = new QLabel(texts.installedFirmwareVersion(firmwareVersionText(_device->properties().firmwareVersion)), body);
  installed->setObjectName("installedFirmwareVersion");
  column->addWidget(installed);
  auto divider = [&] {
    auto* line = new QFrame(body);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
  };
  if (signedIn) {
    addVersionSelector(column, body, busy);
    divider();
  } else if (_showCatalog) {
    auto* login = new QLabel(texts.loginToAccessCatalog(), body);
    login->setObjectName("loginToAccessCatalog");
    column->addWidget(login);
    divider();
  }
  addHeldRelease(column, body, busy);
  if (busy) {
    auto* progress = new QProgressBar(body);
    progress->setObjectName("firmwareBusy");
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    column->addWidget(progress);
  }
  if (state.error) {
    auto* error = new QLabel(firmwareFailureText(texts, *state.error), body);
    error->setObjectName("firmwareError");
    error->setWordWrap(true);
    error->setStyleSheet(QString("color: %1;").arg(kFirmwareErrorColour));
    column->addWidget(error);
  }
  column->addStretch(1);
  return scroll;
}

// Loads the catalogue once per page without the user asking. A failed load is not repeated by
// later rebuilds; the refresh button is the way to try again.
void UpdateFirmwarePage::requestCatalogIfNeeded() {
  if (_catalogRequested) return;
  // Set before the timer runs, since each rebuild in the meantime calls this method again and
  // would queue another request.
  _catalogRequested = true;
  if (!_links.firmware->catalog().stableBundles.empty()) return;
  // Deferred because this runs in the middle of rebuild(), and a state sent out by the request
  // would start a second rebuild inside the first.
  QTimer::singleShot(0, this, [this] {
    if (_links.signIn.isSignedIn && _links.signIn.isSignedIn()) {
      runDetached(_links.firmware->getAvailableFirmwareVersions());
    } else {
      // The user signed out before the timer ran; clearing the flag lets the next sign-in load the
      // catalogue.
      _catalogRequested = false;
    }
  });
}

// Stable releases first, then the beta ones if included. The order matters: a position in this
// list is also the index in the combo box.
std::vector<std::pair<FirmwareUpdateBundle, bool>> UpdateFirmwarePage::listedReleases() const {
  std::vector<std::pair<FirmwareUpdateBundle, bool>> listed;
  const auto& catalog = _links.firmware->catalog();
  for (const auto& bundle : catalog.stableBundles) listed.emplace_back(bundle, false);
  if (_includeBeta) {
    for (const auto& bundle : catalog.versionedBetaBundles) listed.emplace_back(bundle, true);
  }
  return listed;
}

void UpdateFirmwarePage::addVersionSelector(QVBoxLayout* column, QWidget* body, bool busy) {
  const auto& texts = uiTexts(this);
  auto* heading = new QHBoxLayout;
  heading->addWidget(new QLabel(texts.firmwareCatalog(), body), 1);
  auto* refresh = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), texts.refresh(), body);
  refresh->setObjectName("refreshCatalogButton");
  refresh->setEnabled(!busy);
  connect(refresh, &QPushButton::clicked, this, [this] {
    // The choice is dropped with the old list, so the user picks again from the refreshed one.
    _selected.reset();
    runDetached(_links.firmware->getAvailableFirmwareVersions());
  });
  heading->addWidget(refresh);
  column->addLayout(heading);

  auto* beta = new QCheckBox(texts.includeBetaFirmware(), body);
  beta->setObjectName("includeBetaSwitch");
  beta->setChecked(_includeBeta);
  beta->setEnabled(!busy);
  // Connected after setChecked(), so restoring the tick does not count as a change. The rebuild
  // waits for the event loop because it removes this very check box.
  connect(beta, &QCheckBox::toggled, this, [this](bool on) {
    _includeBeta = on;
    QTimer::singleShot(0, this, [this] { rebuild(); });
  });
  column->addWidget(beta);

  const auto listed = listedReleases();
  // The selection stays only while its release is listed.
  if (_selected) {
    // The list a release came from counts too, so a release found in both lists is not mixed up.
    // Unticking beta therefore drops a beta selection, while a stable one stays.
    const bool stillListed = std::any_of(listed.begin(), listed.end(), [&](const auto& entry) {
      return entry.first.matchesRelease(*_selected) && entry.second == _selectedIsBeta;
    });
    if (!stillListed) _selected.reset();
  }
  auto* versions = new QComboBox(body);
  versions->setObjectName("firmwareVersionSelector");
  const bool enabled = !busy && !listed.empty();
  if (!enabled) {
    // An empty list reads differently before and after a refresh: first an invitation to refresh,
    // then the news that there are no updates. A filled list that is only blocked by a running
    // task keeps the usual prompt.
    const bool refreshed = _links.firmware->state().refreshedTimestamp.has_value();
    versions->setPlaceholderText(listed.empty() ? (refreshed ? texts.noUpdates() : texts.tapToRefresh())
                                                : texts.selectFirmwareVersion());
  } else {
    versions->setPlaceholderText(texts.selectFirmwareVersion());
  }
  for (const auto& [bundle, isBeta] : listed) {
    const auto version = releaseText(bundle);
    versions->addItem(isBeta ? texts.firmwareBetaVersion(version) : version);
  }
  // Index -1 shows the placeholder, so no release looks chosen unless the loop below finds the
  // remembered one.
  versions->setCurrentIndex(-1);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (_selected && listed[i].first.matchesRelease(*_selected) && listed[i].second == _selectedIsBeta) {
      versions->setCurrentIndex(static_cast<int>(i));
    }
  }
  versions->setEnabled(enabled);
  // Qt sends activated only for a choice by the user, so setCurrentIndex() above cannot cause an
  // endless round of rebuilds. The lambda keeps its own copy of the list, so the index still fits
  // if the catalogue changes meanwhile.
  connect(versions, &QComboBox::activated, this, [this, listed](int index) {
    if (index < 0 || index >= static_cast<int>(listed.size())) return;
    _selected = listed[static_cast<std::size_t>(index)].first;
    _selectedIsBeta = listed[static_cast<std::size_t>(index)].second;
    QTimer::singleShot(0, this, [this] { rebuild(); });
  });
  column->addWidget(versions);

  auto* install = new QPushButton(texts.installSelectedFirmware(), body);
  install->setObjectName("installSelectedFirmwareButton");
  // Any version other than the installed one may be chosen, so an older release can be installed
  // from here, unlike in addHeldRelease().
  install->setEnabled(!busy && _selected && !(_selected->version() == _device->properties().firmwareVersion));
  connect(install, &QPushButton::clicked, this, [this] { runDetached(installSelected()); });
  column->addWidget(install);
}

// Asks, uploads the chosen release, and leaves the switch to the status view to onState().
QCoro::Task<> UpdateFirmwarePage::installSelected() {
  if (!_selected) co_return;
  const auto& texts = uiTexts(this);
  // Copied before the question, because a rebuild behind the open dialog can clear _selected; what
  // is installed is then still what the user confirmed.
  const auto release = *_selected;
  const bool beta = _selectedIsBeta;
  const auto version = releaseText(release);
  const auto label = beta ? texts.firmwareBetaVersion(version) : version;
  std::weak_ptr<bool> alive = _alive;
  const bool yes = co_await askInDialog(
      this, "installFirmwareDialog", texts.installSelectedFirmware(),
      texts.firmwareInstallConfirmation(firmwareVersionText(_device->properties().firmwareVersion), label),
      texts.yes(), texts.cancel());
  if (!yes || alive.expired()) co_return;
  // Must be set before the upload: the uploaded state arrives through onState() while the call
  // below is still running, and rebuild() then needs _installing to pick the status view.
  _installing = release;
  _installingBeta = beta;
  auto firmware = _links.firmware;
  co_await firmware->installSelectedFirmware(release, _device);
  if (alive.expired()) co_return;
  // The upload did not go through. Forgetting the release keeps a later upload of the held one
  // from being shown and checked as this installation.
  if (firmware->state().step != FirmwareUpdateSteps::uploaded) {
    _installing.reset();
    rebuild();
  }
}

// Shows the release held on the computer and offers it only if it is newer than the installed one.
void UpdateFirmwarePage::addHeldRelease(QVBoxLayout* column, QWidget* body, bool busy) {
  const auto& texts = uiTexts(this);
  const auto& held = _links.firmware->state().downloadedBundle;
  auto* latest = new QLabel(held ? texts.latestFirmwareVersion(releaseText(*held)) : texts.noFirmwareAvailableCheckSettings(), body);
  latest->setObjectName("heldFirmwareText");
  latest->setWordWrap(true);
  column->addWidget(latest);
  if (held && isNewerFirmware(held->version(), _device->properties().firmwareVersion)) {
    auto* eligible = new QLabel(texts.eligibleForUpdate(QString::fromStdString(_device->name()), releaseText(*held)), body);
    eligible->setObjectName("eligibleText");
    eligible->setWordWrap(true);
    column->addWidget(eligible);
    auto* upload = new QPushButton(texts.uploadFirmwareToDevice(), body);
    upload->setObjectName("uploadFirmwareButton");
    upload->setEnabled(!busy);
    connect(upload, &QPushButton::clicked, this, [this] {
      // Read again at the click, as the held release may have changed since the button was built.
      // _installing is left alone, so no version check follows this upload.
      const auto& release = _links.firmware->state().downloadedBundle;
      if (release) runDetached(_links.firmware->startFirmwareUpdate(*release, _device));
    });
    column->addWidget(upload, 0, Qt::AlignLeft);
  } else if (held) {
    // Up to date only against a release at hand: with none, nothing was compared.
    auto* upToDate = new QLabel(texts.deviceUpToDate(), body);
    upToDate->setObjectName("upToDateText");
    column->addWidget(upToDate);
    column->addWidget(new QLabel(texts.checkSettingsForNewFirmware(), body));
  }
}

// Tells the user to restart the device by hand. The check follows only if the dialog was
// confirmed, the caller wanted it and the page is still open.
QCoro::Task<> UpdateFirmwarePage::showManualBootInstructions(bool verifyAfterwards) {
  const auto& texts = uiTexts(this);
  const auto name = QString::fromStdString(_device->name());
  std::weak_ptr<bool> alive = _alive;
  QPointer<UpdateFirmwarePage> self = this;
  auto showing = tellInDialog(this, "manualBootInstructions", texts.firmwareUpdateForDevice(name),
                              texts.firmwareUploadSuccessInstructions(name), texts.iRebootedDevice());
  const bool rebooted = co_await std::move(showing);
  if (!rebooted || !verifyAfterwards || alive.expired() || !self) co_return;
  co_await self->verifyFirmware();
}

// Checks the version the device reports. The rebuild before the wait shows the spinner, the one
// after it the outcome. A second call during a check returns at once, as does a call without a
// verify function.
QCoro::Task<> UpdateFirmwarePage::verifyFirmware() {
  if (_verifying || !_links.verify) co_return;
  std::weak_ptr<bool> alive = _alive;
  _verifying = true;
  rebuild();
  // A copy held by the coroutine, so the function outlives the page if that closes during the
  // check.
  auto verify = _links.verify;
  auto version = co_await verify(_device);
  // Once the page is gone its last owner of the flag is too; from here on no member may be
  // touched, and the result is dropped.
  if (alive.expired()) co_return;
  _verifying = false;
  _verificationDone = true;
  _verifiedVersion = version;
  rebuild();
}

void UpdateFirmwarePage::closeAfterReboot() {
  if (_links.closeAfterReboot) _links.closeAfterReboot();
}

// The label is needed before this widget is built, so the texts are looked up through the parent
// or, without one, the page.
RebootToBootmodeButton::RebootToBootmodeButton(UpdateFirmwarePage* page, std::function<QCoro::Task<>()> action,
                                               QWidget* parent)
    : QPushButton(uiTexts(parent ? parent : page).rebootIntoBootMode(), parent), _page(page), _action(std::move(action)) {
  setObjectName("rebootIntoBootModeButton");
  connect(this, &QPushButton::clicked, this, [this] { runDetached(reboot()); });
}

// Confirmation, restart, then the action or the closing message. The button can vanish during a
// wait, as any rebuild of the page replaces it, so what is needed later is copied first.
QCoro::Task<> RebootToBootmodeButton::reboot() {
  const auto& texts = uiTexts(this);
  const auto failed = texts.failedRebootBootMode();
  const auto restartedText = texts.deviceRestartedBootMode();
  QPointer<RebootToBootmodeButton> self = this;
  auto page = _page;
  // The action may be verifyFirmware(), whose first step rebuilds the page and discards this
  // button together with _action; the local copy lives on until the coroutine ends.
  auto action = _action;
  const bool yes = co_await askInDialog(this, "rebootConfirmation", texts.areYouSure(), texts.rebootIntoBootModeConfirm(),
                                        texts.yes(), texts.cancel());
  if (!yes || !self || !page) co_return;
  auto device = page->device();
  auto restarted = co_await device->restartIntoBootMode();
  if (!self || !page) co_return;
  // After a failed restart neither the check nor the closing takes place, so the user can press
  // the button again.
  if (restarted.isFailure()) {
    showBriefly(page, failed);
    co_return;
  }
  if (action) {
    co_await action();
    co_return;
  }
  showBriefly(page, restartedText);
  page->closeAfterReboot();
}

// The callback lives in the button's connection and goes when the button does; an empty one makes
// the click do nothing.
QWidget* updateFirmwareTile(const AppLocalizations& texts, std::function<void()> open, QWidget* parent) {
  auto* button = new QPushButton(texts.updateFirmware());
  button->setObjectName("openFirmwarePageButton");
  QObject::connect(button, &QPushButton::clicked, button, [open = std::move(open)] {
    if (open) open();
  });
  return settingsCard("updateFirmwareTile", QIcon::fromTheme("system-software-update"), texts.updateFirmware(),
                      texts.updateFirmwareSubtitle(), button, parent);
}

}  // namespace quantorium
