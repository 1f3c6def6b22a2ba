/*
 * Builds the device groups of an app bar and runs the flows behind their items. Each group listens
 * to a bloc or cubit and on a change sets the busy state of its items, and in the device groups
 * also their actions; a null action means the item cannot be used. Clicks add events, push a page
 * onto the navigator above the widget or start coroutines that are kept in a task list.
 * standardDevicesAppBar() leaves out a group whose holders the root lacks. The groups keep plain
 * references to these holders, so the holders have to outlive them.
 */
#include "shell/device_app_bar_groups.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QPointer>
#include <QShowEvent>

#include "camera/camera_devices_cubit.h"
#include "camera/ui/camera_devices_column.h"
#include "device_config/device_information.h"
#include "foundation/named_loggers.h"
#include "hub/device_connection_bloc.h"
#include "hub/tesmar_connection_hub.h"
#include "shell/global_dependency_injection.h"
#include "shell/shell_bar_cubits.h"
#include "shell_interface/shell_dialogs.h"
#include "shell_interface/shell_icons.h"
#include "sd_download/download_state_holders.h"
#include "shell_interface/usb_download_cubit.h"
#include "shell_interface/zelvo_branding.h"
#include "widgets/page_navigator.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr int kIconSize = 26;
const QColor kRed(0xff, 0x5a, 0x5a);

QString deviceListText(const std::vector<UsbDeviceInfo>& devices) {
  QStringList lines;
  for (const auto& device : devices) lines << "- " + QString::fromStdString(device.deviceName);
  return lines.join("\n");
}

// Pushes the page onto the navigator above `from` and waits until it is gone.
QCoro::Task<> pushAndWait(QWidget* from, QWidget* page) {
  auto* navigator = findInTree<PageNavigator>(from);
  if (!navigator || !page) {
    // The page is handed over with the call, so without a navigator to take it, it is deleted
    // here.
    delete page;
    co_return;
  }
  QPointer<QWidget> shown = page;
  navigator->push(page);
  // If push() has already destroyed the page, the guarded pointer is null and there is no wait;
  // the destroyed signal would have been missed.
  if (shown) co_await qCoro(page, &QObject::destroyed);
}

}  // namespace

void WidgetTasks::add(QCoro::Task<> task) {
  // Finished tasks are removed here, at the next add, and not at the moment they end. The list
  // therefore holds the running tasks and those that ended since the last call.
  _tasks.remove_if([](const QCoro::Task<>& t) { return t.isReady(); });
  _tasks.push_back(std::move(task));
}

QString deviceNames(const ConnectedDeviceList& devices) {
  QStringList names;
  for (const auto& device : devices) names << QString::fromStdString(device->name());
  return names.join(", ");
}

void openAdjustmentFlow(QWidget* from, BottomBarCubit* bottomBar, const ConnectedDeviceList& devices,
                        std::optional<AutoCalibrationFlowBootstrap> bootstrap) {
  auto* navigator = findInTree<PageNavigator>(from);
  const auto* pages = shellPagesOf(from);
  // All of these are tested before the bottom bar is touched, so a flow that cannot open leaves
  // the bar as it was.
  if (!navigator || !pages || !pages->adjustmentFlowPage) return;
  QWidget* page = pages->adjustmentFlowPage(devices, deviceNames(devices), std::move(bootstrap));
  if (!page) return;
  // The bar is hidden only once there is a page, because the page's destruction is what shows it
  // again.
  if (bottomBar) {
    bottomBar->hide();
    // Leaving the flow brings the bar back.
    QObject::connect(page, &QObject::destroyed, [bottomBar] { bottomBar->show(); });
  }
  navigator->push(page);
}

// ---- HulvaAppBarGroup ---------------------------------------------------------------------------

HulvaAppBarGroup::HulvaAppBarGroup(DeviceConnectionBloc& devices, TesmarConnectionHub& hub, BottomBarCubit* bottomBar,
                                   QWidget* parent)
    : QWidget(parent), _devices(devices), _hub(hub), _bottomBar(bottomBar) {
  setObjectName("hulvaAppBarGroup");
  const auto& texts = uiTexts(parent);
  _scan = new BusyAppBarItem(false, [this] { _devices.add(SearchTesmarDevices{}); }, "wifi", texts.scanWifi(), this);
  _forgetAll = new ZelvoAppBarItem(shellIcon("link_off", kRed, kIconSize), texts.forgetAll(), nullptr);
  _adjust = new ZelvoAppBarItem(shellIcon("adjust"), texts.adjust(), nullptr);
  _calibrate = new ZelvoAppBarItem(shellIcon("science_outlined"), texts.calibrate(), nullptr);
  _downloadAll = new ZelvoAppBarItem(shellIcon("download_for_offline"), texts.downloadAll(), nullptr);
  _group = new ZelvoAppBarGroup({_scan, _forgetAll, _adjust, _calibrate, _downloadAll}, texts.hulva(), true, this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_group);

  // The items have to exist by now, since follow() sets their state. The current state is applied
  // directly and the subscription below takes care of later changes.
  follow(devices.state());
  followInformation();
  _deviceStates = devices.stream().listen([this](const DeviceConnectionState& state) { follow(state); });
  _staleDevices = hub.staleDevicesStream().listen([this](const std::vector<std::shared_ptr<TesmarDevice>>& stale) {
    // Only the ids are copied, so this list does not keep the stale devices alive.
    _staleIds.clear();
    for (const auto& device : stale) _staleIds.push_back(device->id());
    if (_staleIds.empty()) {
      _forgetAll->setAction(nullptr);
    } else {
      _forgetAll->setAction([this] {
        // The loop walks a copy: a deletion may make the hub report a new stale list, and the
        // listener above would then change _staleIds during the walk.
        for (const auto& id : std::vector<std::string>(_staleIds)) _hub.deleteStaleDevice(id);
      });
    }
  });
}

void HulvaAppBarGroup::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  followInformation();
}

void HulvaAppBarGroup::followInformation() {
  // Called from the constructor and again each time the widget is shown, because the cubit may not
  // be found the first time. Once the subscription is active, further calls do nothing.
  if (_informationChanges.isActive()) return;
  auto information = rootRead<DeviceInformationCubit>(this);
  if (!information) return;
  _informationChanges = information->stream().listen([this](const DeviceInformationState&) { follow(_devices.state()); });
  // Evaluates the items once more, now that the cubit has been found; what it held before the
  // subscription would otherwise count only at the next change.
  follow(_devices.state());
}

// Works out all items anew from the given state, so it can be called at any time and in any order
// with the other listeners. It also refills _connected and _calibration, which the item actions
// read when they are clicked.
void HulvaAppBarGroup::follow(const DeviceConnectionState& state) {
  _scan->setBusy(state.searchStatus()->isSearchingTesmar());
  _connected = state.connectedDevices();
  const auto count = _connected.size();
  const auto& texts = uiTexts(this);
  // Adjusting and calibrating take one or two devices. None gives the hint that devices are
  // needed, three give the hint that there are too many.
  const bool fits = count >= 1 && count <= 2;
  // A greyed item says why it cannot be used.
  if (fits) {
    _adjust->setAction([this] { openAdjustmentFlow(this, _bottomBar, _connected); });
    _adjust->setToolTip(QString());
  } else {
    _adjust->setAction(nullptr);
    _adjust->setToolTip(count == 0 ? texts.adjustNeedsDevices() : texts.adjustTooManyDevices(static_cast<int>(count)));
  }
  // Only devices with a stored configuration can be calibrated.
  _calibration.clear();
  QStringList unconfigured;
  const auto* pages = shellPagesOf(this);
  for (const auto& device : _connected) {
    // Without the shell's pages or their lookup every device counts as unconfigured, which leaves
    // calibrating unavailable.
    auto info = pages && pages->deviceInformation ? pages->deviceInformation(this, device->id()) : std::nullopt;
    if (info) {
      _calibration.push_back(std::move(*info));
    } else {
      unconfigured << QString::fromStdString(device->name());
    }
  }
  // The tooltip gives the first reason that applies, the number of devices before the missing
  // configurations. With three devices, one of them unconfigured, it speaks only of the number.
  if (!fits) {
    _calibrate->setToolTip(count == 0 ? texts.calibrateNeedsDevices() : texts.calibrateTooManyDevices(static_cast<int>(count)));
  } else if (!unconfigured.isEmpty()) {
    _calibrate->setToolTip(texts.calibrateNeedsConfiguration(unconfigured.join(", ")));
  } else {
    _calibrate->setToolTip(QString());
  }
  // Each connected device must have given an entry: with two connected and one configured the
  // sizes are 1 and 2, and there is no action.
  if (fits && _calibration.size() == count) {
    _calibrate->setAction([this] {
      AutoCalibrationFlowBootstrap bootstrap;
      for (const auto& info : _calibration) {
        // Both lists grow by one entry per device, so the same index means the same device in
        // each. An empty path is stored as nullopt and not skipped, which would shift the files
        // after it.
        bootstrap.configurations.push_back(info.configuration);
        bootstrap.configurationFiles.push_back(info.configurationFilePath.empty()
                                                   ? std::nullopt
                                                   : std::optional<std::filesystem::path>(info.configurationFilePath));
      }
      openAdjustmentFlow(this, _bottomBar, _connected, std::move(bootstrap));
    });
  } else {
    _calibrate->setAction(nullptr);
  }
  if (_connected.empty()) {
    _downloadAll->setAction(nullptr);
  } else {
    _downloadAll->setAction([this] { _tasks.add(downloadAll(_connected)); });
  }
}

// The list is taken by value: the connected devices may change while the question is open, and the
// download goes to those present at the click.
QCoro::Task<> HulvaAppBarGroup::downloadAll(ConnectedDeviceList devices) {
  QPointer<HulvaAppBarGroup> self = this;
  const auto& texts = uiTexts(this);
  const auto answer = co_await askDialog(this, "downloadAllDialog", texts.downloadAllMeasurementsTitle(),
                                         texts.downloadAllMeasurementsConfirm(),
                                         {{"cancel", texts.cancel()}, {"download", texts.download()}});
  // Any answer other than the download button, a dismissed dialog included, ends here, as does a
  // group destroyed in the meantime.
  if (!self || answer != QString("download")) co_return;
  const auto* pages = shellPagesOf(this);
  if (!pages) co_return;
  // The start and the page are separate hooks and either may be unset. The task then lasts until
  // the pushed page is gone.
  if (pages->startDownloadAll) pages->startDownloadAll(this, devices);
  if (pages->downloadAllMeasurementsPage) co_await pushAndWait(this, pages->downloadAllMeasurementsPage());
}

// ---- TrevanisAppBarGroup ------------------------------------------------------------------------

TrevanisAppBarGroup::TrevanisAppBarGroup(DeviceConnectionBloc& devices, UsbDownloadCubit& downloads, QWidget* parent)
    : QWidget(parent), _devices(devices), _downloads(downloads) {
  setObjectName("trevanisAppBarGroup");
  const auto& texts = uiTexts(parent);
  _scan = new BusyAppBarItem(false, [this] { _devices.add(SearchUsbDevices{}); }, "usb", texts.scanUsb(), this);
  _download = new ZelvoAppBarItem(shellIcon("download", Qt::white, kIconSize), texts.download(), nullptr);
  _erase = new ZelvoAppBarItem(shellIcon("layers_clear", kRed, kIconSize), texts.eraseMemory(), nullptr);
  _repair = new ZelvoAppBarItem(shellIcon("system_update_alt", colorSchemeOf(parent).primary, kIconSize),
                                texts.repairImu(), nullptr);
  auto* group = new ZelvoAppBarGroup({_scan, _download, _erase, _repair}, texts.trevanis(), true, this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(group);
  // Has to be set before refresh(), which reads the member and not the bloc's state.
  _searching = devices.state().searchStatus()->isSearchingUsb();
  refresh();
  _deviceStates = devices.stream().listen([this](const DeviceConnectionState& state) {
    const bool searching = state.searchStatus()->isSearchingUsb();
    // The device stream also reports changes that have nothing to do with a USB search; only a
    // change of this flag leads to a refresh here.
    if (searching == _searching) return;
    _searching = searching;
    refresh();
  });
  _downloadStates = downloads.stream().listen([this](const UsbDownloadState&) { refresh(); });
}

std::vector<UsbDeviceInfo> TrevanisAppBarGroup::selectedDevices() const {
  // The cubit's selection holds positions in this list. Walking the list and not the selection
  // gives the list's order and ignores repeated or outdated positions: with three devices and the
  // selection 2, 0, 7 the result is the devices at 0 and 2.
  const auto& listed = _devices.state().usbDevices();
  std::vector<UsbDeviceInfo> devices;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto& selected = _downloads.state().selectedDevices;
    if (std::find(selected.begin(), selected.end(), static_cast<int>(i)) != selected.end()) devices.push_back(listed[i]);
  }
  return devices;
}

void TrevanisAppBarGroup::refresh() {
  _scan->setBusy(_searching);
  // No operation can start during a USB search or while the cubit is busy. Otherwise downloading
  // and erasing need at least one selected device, and the repair needs exactly one.
  const bool busy = _searching || _downloads.state().isBusy();
  const auto selected = selectedDevices().size();
  // The Action type is written out because a lambda and nullptr have no common type for the
  // conditional operator.
  _download->setAction(!busy && selected >= 1 ? ZelvoAppBarItem::Action([this] { _tasks.add(download()); }) : nullptr);
  _erase->setAction(!busy && selected >= 1 ? ZelvoAppBarItem::Action([this] { _tasks.add(eraseMemory()); }) : nullptr);
  _repair->setAction(!busy && selected == 1 ? ZelvoAppBarItem::Action([this] { _tasks.add(uploadFirmware()); })
                                            : nullptr);
}

QCoro::Task<> TrevanisAppBarGroup::download() {
  // The download, the erase and the firmware upload each begin with this reset.
  _downloads.resetDeviceManager();
  // The cubit outlives the page; the devices section shows how the download ended.
  auto& downloads = _downloads;
  co_await downloads.download(selectedDevices());
}

QCoro::Task<> TrevanisAppBarGroup::eraseMemory() {
  _downloads.resetDeviceManager();
  // The selection is read once, so the devices named in the dialog are the ones that get erased,
  // even if the selection changes while the dialog is open.
  const auto devices = selectedDevices();
  const auto list = deviceListText(devices);
  const auto& texts = uiTexts(this);
  // Built here and not through askDialog(), because the dialog stays open while the erase runs;
  // eraseStep() closes it afterwards.
  auto* dialog = new ShellDialog(
      this, "eraseMemoryDialog", texts.eraseMemory(),
      "Are you sure you want to erase the memory of the selected devices? We recommend to erase one sensor after "
      "the other and not multiple at once.\n\n" + list,
      {{"cancel", texts.cancel()}, {"eraseMemory", texts.eraseMemory(), true, false}}, false);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  connect(dialog->button("eraseMemory"), &QPushButton::clicked, this,
          [this, dialog, devices, list] { _tasks.add(eraseStep(dialog, devices, list)); });
  dialog->open();
  // Nothing is awaited, but the co_return makes this a coroutine, which gives refresh() a task to
  // store like the others.
  co_return;
}

QCoro::Task<> TrevanisAppBarGroup::eraseStep(QPointer<ShellDialog> dialog, std::vector<UsbDeviceInfo> devices,
                                             QString list) {
  QPointer<TrevanisAppBarGroup> self = this;
  const auto& texts = uiTexts(this);
  // Both buttons are disabled before the wait, so a second click cannot start another erase and
  // cancel cannot be pressed halfway through.
  dialog->button("cancel")->setEnabled(false);
  QPushButton* erase = dialog->button("eraseMemory");
  erase->setEnabled(false);
  erase->setText(QString::fromUtf8("\u25CC ") + texts.eraseMemory());
  auto& downloads = _downloads;
  const auto result = co_await downloads.eraseMemory(devices);
  // The erase goes on in the cubit, but its outcome is shown only if both the group and the dialog
  // are still there.
  if (!self || !dialog) co_return;
  // Closed before the next message, so that the failure or restart dialog does not appear on top
  // of it.
  dialog->closeWith("eraseMemory");
  if (result.isFailure()) {
    co_await askDialog(this, "eraseMemoryFailedDialog", texts.eraseMemoryFailedTitle(),
                       "The memory erase failed. Please try again.", {{"ok", "Ok"}});
    co_return;
  }
  const auto answer = co_await askDialog(
      this, "restartDeviceDialog", texts.restartDeviceTitle(),
      "Disconnect and restart the selected devices by holding the power button for ~5 seconds.\n\n" + list,
      {{"restarted", texts.restartedAndReconnectedDevices()}}, false);
  // The dialog has a single button, so any answer means the devices were restarted, and they are
  // searched for again. Dismissing it gives no answer and starts no search.
  if (self && answer) _devices.add(SearchUsbDevices{});
}

QCoro::Task<> TrevanisAppBarGroup::uploadFirmware() {
  QPointer<TrevanisAppBarGroup> self = this;
  _downloads.resetDeviceManager();
  const auto devices = selectedDevices();
  // The item is offered only for one selected device, but the selection is read again here, and
  // front() below needs an element.
  if (devices.size() != 1) co_return;
  const auto& texts = uiTexts(this);
  const auto answer = co_await askDialog(
      this, "repairImuDialog", texts.repairImu(),
      texts.repairImuConfirmBody() + "\n\n- " + QString::fromStdString(devices.front().deviceName),
      {{"cancel", texts.cancel()}, {"repairImu", texts.repairImu()}}, false);
  if (!self || answer != QString("repairImu")) co_return;
  // The cubit outlives the page; its result is only shown while the page is there.
  auto& downloads = _downloads;
  const auto result = co_await downloads.uploadFirmware(devices.front());
  if (!self) co_return;
  if (result.isFailure()) {
    // After a failure the done state is reset before the message is shown; after a success it
    // stays until the user has closed the restart notice.
    _downloads.resetDone();
    // Missing firmware images have a text of their own. Any other failure, or one without details,
    // gets the general upload text.
    const bool notInstalled = result.failure() && result.failure()->kind == FirmwareUploadFailure::Kind::imagesNotInstalled;
    co_await askDialog(this, "repairImuFailedDialog", texts.repairImu(),
                       notInstalled ? texts.repairImuFirmwareMissingBody() : texts.repairImuUploadFailedBody(),
                       {{"ok", texts.ok()}});
    co_return;
  }
  co_await askDialog(this, "repairImuUploadedDialog", texts.repairImuUploadedTitle(), texts.repairImuRestartBody(),
                     {{"ok", texts.ok()}});
  if (self) _downloads.resetDone();
}

// ---- CameraAppBarGroup --------------------------------------------------------------------------

CameraAppBarGroup::CameraAppBarGroup(CameraDevicesCubit& cameras, QWidget* parent) : QWidget(parent) {
  setObjectName("cameraAppBarGroup");
  const auto& texts = uiTexts(parent);
  // The first busy state is read from the cubit, since the subscription that follows it is made
  // only at the end of the constructor.
  _refresh = new BusyAppBarItem(
      cameras.state().isLoading, [this, &cameras] { _tasks.add(cameras.refreshCameras()); }, "refresh",
      texts.refreshCameras(), this);
  auto* group = new ZelvoAppBarGroup({_refresh}, texts.camera(), true, this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(group);
  _states = cameras.stream().listen([this](const CameraState& state) { _refresh->setBusy(state.isLoading); });
}

// ---- AdjustSensorButton -------------------------------------------------------------------------

AdjustSensorButton::AdjustSensorButton(ConnectedDeviceList devices, BottomBarCubit* bottomBar, QWidget* parent)
    : QWidget(parent) {
  setObjectName("adjustSensorButton");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // With more than two devices the widget stays empty and no button is made.
  if (devices.size() > 2) return;
  const auto& texts = uiTexts(parent);
  _button = new QPushButton(devices.size() == 2 ? texts.adjustSensors() : texts.adjustSensor(), this);
  _button->setObjectName("adjustSensor");
  _button->setStyleSheet("QPushButton { border: 1px solid palette(mid); border-radius: 8px; padding: 6px 14px; }");
  // The button keeps its own copy of the list, so the flow opens for the devices given at
  // construction, not for those connected at the click.
  connect(_button, &QPushButton::clicked, this,
          [this, bottomBar, devices] { openAdjustmentFlow(this, bottomBar, devices); });
  layout->addWidget(_button);
}

// ---- app bars -----------------------------------------------------------------------------------

ZelvoAppBar* standardDevicesAppBar(QWidget* place) {
  std::vector<QWidget*> groups;
  auto devices = rootRead<DeviceConnectionBloc>(place);
  auto hub = rootRead<TesmarConnectionHub>(place);
  auto bottomBar = rootRead<BottomBarCubit>(place);
  // The bottom bar is optional: with a null here the adjustment flow opens without hiding or
  // showing a bar.
  if (devices && hub) groups.push_back(new HulvaAppBarGroup(*devices, *hub, bottomBar.get(), place));
  if (auto downloads = rootRead<UsbDownloadCubit>(place); devices && downloads) {
    groups.push_back(new TrevanisAppBarGroup(*devices, *downloads, place));
  }
  if (auto cameras = rootRead<CameraDevicesCubit>(place)) {
    // Shown where cameras can be used, as the devices tab's camera section is.
    auto* feature = new HideCameraFeature(new CameraAppBarGroup(*cameras, place), cameras, place);
    feature->setObjectName("cameraAppBarFeature");
    auto follow = [feature = QPointer<HideCameraFeature>(feature)] {
      // isVisibleTo() tells whether the child would show if the feature did, so it also works
      // before the bar is on screen or while the feature is hidden. With isVisible() a hidden
      // feature would find its child invisible and could never come back.
      if (feature) feature->setVisible(feature->child()->isVisibleTo(feature));
    };
    follow();
    // No member can hold this subscription, so it lives on the heap and is deleted when the
    // feature is destroyed.
    auto* states = new Subscription(cameras->stream().listen([follow](const CameraState&) { follow(); }));
    QObject::connect(feature, &QObject::destroyed, [states] { delete states; });
    groups.push_back(feature);
  }
  return tabAppBar(std::move(groups), place);
}

}  // namespace quantorium
