/*
 * Builds the card of one connected device and keeps it current by replacing its whole content. A
 * device is represented by a shared wrapper that the connection state may swap for a new one with
 * the same id, so code here looks up the live wrapper by id before it reads properties that may
 * have changed. Changes of the device information and new wrappers lead to rebuild(), while other
 * connection states only switch the disconnect button. connectedDeviceItem() creates the card and
 * supplies its details and disconnect actions, which can outlive the state they were made from.
 */
#include "hub/ui/connected_device_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "domain/version_number.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "hub/ui/battery_status_line.h"
#include "hub/ui/battery_status_texts.h"
#include "hub/ui/device_list_items.h"
#include "hub/ui/device_power_actions.h"
#include "hub/ui/device_property_lines.h"
#include "texts/app_localizations.h"
#include "widgets/fitted_label.h"
#include "widgets/page_navigator.h"
#include "widgets/retire_widget.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

constexpr const char* kErrorColour = "#ffb4ab";

QToolButton* smallIconButton(QStyle::StandardPixmap icon, const char* name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(parent->style()->standardIcon(icon));
  button->setAutoRaise(true);
  return button;
}

}  // namespace

// Finds the wrapper that now stands for the held device, matched by id. Without a device list, or
// when the device has left it, the held wrapper is returned, so the result is null only if the
// held pointer was.
std::shared_ptr<ConnectedTesmarDevice> liveConnectedDevice(const StateHolder<DeviceConnectionState>* devices,
                                                           const std::shared_ptr<ConnectedTesmarDevice>& held) {
  if (!devices || !held) return held;
  for (const auto& live : devices->state().connectedDevices()) {
    if (live && live->id() == held->id()) return live;
  }
  return held;
}

SelectConfigButton::SelectConfigButton(std::shared_ptr<ConnectedTesmarDevice> device,
                                       std::shared_ptr<DeviceConfigurationChoices> choices, QWidget* parent)
    : QPushButton(uiTexts(parent).selectConfigFile(), parent), _device(std::move(device)), _choices(std::move(choices)) {
  setObjectName("selectConfigButton");
  refresh();
  // The choices may change while the button is on screen, for example when file names arrive, so
  // the enabled state is worked out again each time. Without choices the button stays disabled.
  if (_choices) _changes = _choices->onChange([this] { refresh(); });
  connect(this, &QPushButton::clicked, this, [this] { open(); });
}

// The change callback captures this and must not outlive the button.
SelectConfigButton::~SelectConfigButton() { _changes = {}; }

void SelectConfigButton::refresh() {
  // One source of configurations is enough: bundled ones, files on this device or local files.
  setEnabled(_choices && (_choices->offersBundled() || !_choices->onDeviceFileNames(_device->id()).empty() ||
                          !_choices->localFileNames().empty()));
}

void SelectConfigButton::open() {
  if (!_choices) return;
  // The listing is requested before the page is made, and also when no navigator is found.
  _choices->requestDeviceListing(_device);
  // The navigator is looked up before the page is created, so no page is built that nobody would
  // take over.
  auto* navigator = findInTree<PageNavigator>(this);
  if (!navigator) {
    zelvoLog()->warning("No navigator for the configuration choice of " + _device->id());
    return;
  }
  if (QWidget* page = _choices->choicePage(_device)) navigator->push(page);
}

// The device must not be null, since its id is read right away. The parts are optional: the card
// leaves out or disables what it has no part for.
ConnectedDeviceCard::ConnectedDeviceCard(std::function<void()> details, std::function<void()> disconnect,
                                         std::shared_ptr<ConnectedTesmarDevice> device, QString ip,
                                         ConnectedDeviceCardParts parts, QWidget* parent)
    : QFrame(parent),
      _detailsAction(std::move(details)),
      _disconnectAction(std::move(disconnect)),
      _device(std::move(device)),
      _ip(std::move(ip)),
      _parts(std::move(parts)) {
  setObjectName("connectedDeviceItem");
  setProperty("deviceId", QString::fromStdString(_device->id()));
  setFrameShape(QFrame::StyledPanel);
  setStyleSheet("ConnectedDeviceCard { background: rgba(255, 255, 255, 10); }");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  // The content is built before either subscription starts, so a callback always finds a finished
  // card.
  rebuild();
  if (_parts.information) _information = _parts.information->onChange([this] { rebuild(); });
  if (_parts.devices) {
    _connections = _parts.devices->stream().listen([this](const DeviceConnectionState& state) { followDevices(state); });
  }
}

// Both subscriptions call into this card, so they end before its members go.
ConnectedDeviceCard::~ConnectedDeviceCard() {
  _information = {};
  _connections = {};
}

void ConnectedDeviceCard::followDevices(const DeviceConnectionState& state) {
  // A re-wrapped device brings its new properties (a measurement started, a new name).
  if (liveConnectedDevice(_parts.devices.get(), _device) != _device) {
    rebuild();
    return;
  }
  // A device whose configuration is being applied is not disconnected under it.
  if (_disconnect) _disconnect->setEnabled(!state.initializingDeviceIds().contains(_device->id()));
}

// Replaces the whole content instead of updating single widgets, so every pointer to a child set
// here refers to the newest content. It must run again whenever the wrapper or the information
// changes, because the children take their values once, at construction.
void ConnectedDeviceCard::rebuild() {
  // A rebuild may come from a press inside the old content: it goes once that press has returned.
  if (_content) {
    retireWidget(_content);
  }
  // Read everything below from the wrapper the live list holds now.
  if (_parts.devices) _device = liveConnectedDevice(_parts.devices.get(), _device);
  const AppLocalizations& texts = uiTexts(this);
  // No information source and no entry for this device look the same from here on: the device
  // counts as not configured.
  const auto information = _parts.information ? _parts.information->entryOf(_device->id()) : std::nullopt;
  zelvoLog()->debug("Device Hub page - Device(" + _device->deviceInfo() + ") is configured via DeviceInformationCubit with: " +
                    (information ? information->configurationFile.filename().string() : std::string("null")));
  const auto& properties = _device->properties();

  _content = new QWidget(this);
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  auto* header = new QHBoxLayout;
  _details = smallIconButton(QStyle::SP_FileDialogDetailedView, "detailsButton", _content);
  // The handler holds its own copy of the action and does not reach into the card when pressed.
  connect(_details, &QToolButton::clicked, this, [action = _detailsAction] {
    if (action) action();
  });
  header->addWidget(_details);
  header->addWidget(shrinkingDeviceLine(QString::fromStdString(properties.name), "deviceName"), 1);
  // The previous buttons belong to the retired content. The pointers are cleared first because
  // firmware without the feature gets no new ones.
  _restart = nullptr;
  _powerOff = nullptr;
  if (isFirmwareFeatureSupportedFor(FirmwareVersionFeatures::receiveResponsesBeforeShutdown, properties.firmwareVersion)) {
    _restart = smallIconButton(QStyle::SP_BrowserReload, "restartButton", _content);
    _powerOff = smallIconButton(QStyle::SP_TitleBarCloseButton, "powerOffButton", _content);
    // Over the item, not the card: the card goes with every new state of its holder, and a
    // question or a failure told over it would go with it.
    QPointer<QWidget> place = parentWidget() ? parentWidget() : this;
    connect(_restart, &QToolButton::clicked, this, [place, device = _device] {
      auto asking = confirmDevicePowerAction(place, kRestartActionWord, [device] { return device->restart(); });
    });
    connect(_powerOff, &QToolButton::clicked, this, [place, device = _device] {
      runDetached(confirmDevicePowerAction(place, kPowerOffActionWord, [device] { return device->powerOff(); }));
    });
    header->addWidget(_restart);
    header->addWidget(_powerOff);
  }
  column->addLayout(header);

  const bool measuring = properties.systemStatus.measurementStatus == TesmarMeasurementStatus::inProgress;
  // A missing entry makes the first flag false, so the label shows the not configured text unless
  // a measurement is running.
  column->addWidget(new ReadyLabel(information && information->hasConfiguration, measuring, _content));
  // Made inside the card, so that it finds the card's language for its texts.
  QWidget* battery = _parts.batteries ? new BatteryStatusLine(*_parts.batteries, _device->id(), _content) : nullptr;
  column->addWidget(new DevicesPagePropertyLines(_ip, properties, information, battery, _content), 1);
  column->addWidget(new SelectConfigButton(_device, _parts.configurations, _content));
  if (_parts.importButton) {
    // The factory may be absent, and it may also return null to leave the button out for this
    // device.
    if (QWidget* import = _parts.importButton(_device, _content)) column->addWidget(import);
  }
  if (_parts.adjustButton) {
    if (QWidget* adjust = _parts.adjustButton(_device, _content)) column->addWidget(adjust);
  }
  _disconnect = new QPushButton(texts.disconnect());
  _disconnect->setObjectName("disconnectButton");
  _disconnect->setFlat(true);
  _disconnect->setStyleSheet(QString("QPushButton { color: %1; }").arg(kErrorColour));
  connect(_disconnect, &QPushButton::clicked, this, [action = _disconnectAction] {
    if (action) action();
  });
  column->addWidget(_disconnect);
  // followDevices() returns right after a rebuild, and the first build happens before any state is
  // delivered, so the new button needs its enabled state here. Otherwise it could be pressed
  // during an initialization already under way.
  if (_parts.devices) _disconnect->setEnabled(!_parts.devices->state().initializingDeviceIds().contains(_device->id()));
  layout()->addWidget(_content);
}

// Returns null when the state holds no connected device, so the caller has to check the result.
// The new card is a child of the context widget.
QWidget* connectedDeviceItem(QWidget* context, TesmarDeviceCubit& cubit, const TesmarDeviceState& state,
                             const ConnectedDeviceCardParts& parts) {
  const auto& device = state.connectedDevice();
  if (!device) return nullptr;
  // The actions keep the cubit alive through this pointer. The cubit must already be owned by a
  // shared_ptr, or shared_from_this() throws.
  auto holder = cubit.shared_from_this();
  // The actions may run after the widget is gone; the QPointer turns null then instead of
  // dangling.
  QPointer<QWidget> place = context;
  auto details = [place, holder, held = device, parts] {
    if (!place || !parts.detailsPage) return;
    // Resolved at the moment of the press, so the page gets the current wrapper even if the one
    // captured here has been replaced since.
    const auto device = liveConnectedDevice(parts.devices.get(), held);
    auto* navigator = findInTree<PageNavigator>(place);
    if (!navigator) {
      zelvoLog()->warning("No navigator for the details of " + device->id());
      return;
    }
    const auto information = parts.information ? parts.information->entryOf(device->id()) : std::nullopt;
    if (QWidget* page = parts.detailsPage(holder, device, information)) navigator->push(page);
  };
  auto disconnect = [place, holder, device, devices = parts.devices, stop = parts.stopMeasuring] {
    // Each call looks up the live wrapper again. The captured one could go on reporting a running
    // measurement after a new wrapper has reported the device ready.
    auto isReady = [devices, device] {
      return liveConnectedDevice(devices.get(), device)->properties().systemStatus.measurementStatus ==
             TesmarMeasurementStatus::ready;
    };
    runDetached(disconnectConnectedDevice(
        place, holder,
        [devices, device, stop] {
          // The stop action is optional, and it too receives the live wrapper, not the captured
          // one.
          if (stop) stop(liveConnectedDevice(devices.get(), device));
        },
        isReady));
  };
  return new ConnectedDeviceCard(details, disconnect, device, QString::fromStdString(state.ip()), parts, context);
}

}  // namespace quantorium
