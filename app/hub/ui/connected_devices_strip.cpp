/*
 * Shows the connected devices in two views: a grid of draggable cards and a compact row with
 * health and battery. For the grid, ForAllDevices takes the devices from the connection state, has
 * cards built from their states and hands the items to layOut, which sorts them together with the
 * camera cards. A drop only asks the order holder for a move; the holder's stream then triggers
 * the new layout. The destructors drop the subscriptions first, because the callbacks use raw
 * pointers to the views.
 */
#include "hub/ui/connected_devices_strip.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "hub/ui/battery_status_line.h"
#include "hub/ui/device_drag_frame.h"
#include "hub/ui/device_list_items.h"
#include "hub/ui/extent_grid_layout.h"
#include "texts/app_localizations.h"
#include "widgets/retire_widget.h"
#include "widgets/ui_texts.h"

namespace quantorium {

// The cubit must already be owned by a shared_ptr, or shared_from_this throws. The state is
// copied, so a rebuild after changed device information still works from the state given here.
MeasureDeviceCard::MeasureDeviceCard(TesmarDeviceCubit& cubit, const TesmarDeviceState& state,
                                     const ConnectedDevicesParts& parts, QWidget* parent)
    : QFrame(parent), _cubit(cubit.shared_from_this()), _state(state), _parts(parts) {
  setObjectName(QString::fromStdString("measureDeviceCard_" + state.id()));
  setFrameShape(QFrame::StyledPanel);
  setStyleSheet("MeasureDeviceCard { background: rgba(255, 255, 255, 10); }");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  rebuild();
  if (_parts.information) _information = _parts.information->onChange([this] { rebuild(); });
}

MeasureDeviceCard::~MeasureDeviceCard() { _information = {}; }

// The old content goes first and _zero is cleared with it, since the button is a child of that
// content. When the device is not connected the card therefore stays empty and zeroButton() gives
// null.
void MeasureDeviceCard::rebuild() {
  if (_content) {
    retireWidget(_content);
    _content = nullptr;
    _zero = nullptr;
  }
  const auto& device = _state.connectedDevice();
  if (_state.kind() != TesmarDeviceStateKind::connected || !device) {
    zelvoLog()->warning("Device is not connected");
    return;
  }
  _content = new QWidget(this);
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  const auto& properties = device->properties();
  const bool measuring = properties.systemStatus.measurementStatus == TesmarMeasurementStatus::inProgress;
  auto* labels = new QHBoxLayout;
  // The measure page knows only measuring or not: a device listed here counts as configured.
  labels->addWidget(new ReadyLabel(true, measuring, _content));
  labels->addWidget(_parts.zeroLabel ? _parts.zeroLabel(properties.zeroingState, _content)
                                     : new QLabel(QString::fromUtf8(nameOf(properties.zeroingState).data(), int(nameOf(properties.zeroingState).size()))));
  column->addLayout(labels);
  const auto entry = _parts.information ? _parts.information->entryOf(_state.id()) : std::nullopt;
  const auto configurationName = entry ? configurationDisplayName(entry->configurationFile) : std::string();
  // The stretch of 1 gives the spare height to the properties and keeps the button at the bottom.
  column->addWidget(new DeviceProperties({_state.ip(), properties, device,
                                          configurationName, _parts.identification},
                                         _content),
                    1);
  _zero = new QPushButton(uiTexts(this).zeroDevice());
  _zero->setObjectName("zeroDeviceButton");
  // The holder is handed over as a coroutine parameter, which is copied into the coroutine's
  // frame. A capture would live in the temporary lambda and be gone once the coroutine suspends.
  // Owning the holder also lets a zeroing finish after this card has been replaced.
  connect(_zero, &QPushButton::clicked, this, [holder = _cubit] {
    // The per-device holder keeps a failed zeroing in its state; the strip tells it.
    runDetached([](std::shared_ptr<TesmarDeviceCubit> cubit) -> QCoro::Task<> {
      (void)co_await cubit->zero();
    }(holder));
  });
  column->addWidget(_zero);
  layout()->addWidget(_content);
}

ConnectedDevices::ConnectedDevices(StateHolder<DeviceConnectionState>& devices, DevicesOrderCubit& order,
                                   ConnectedDevicesParts parts, QWidget* parent)
    : QWidget(parent), _order(order), _parts(std::move(parts)) {
  setObjectName("connectedDevices");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto selector = [](const DeviceConnectionState& state) {
    ForAllDevices::Devices connected;
    for (const auto& device : state.connectedDevices()) connected.push_back(device);
    return connected;
  };
  // The context has to be a DeviceItem, because the card needs that item's cubit; for another
  // widget no card is built. A failure in the state is reported in both cases.
  auto builder = [this](QWidget* context, const TesmarDeviceState& state, const std::shared_ptr<TesmarDevice>&) {
    auto* item = dynamic_cast<DeviceItem*>(context);
    // A zeroing the device refused is told, not dropped.
    reportDeviceStateFailure(context, state);
    return item ? static_cast<QWidget*>(new MeasureDeviceCard(item->cubit(), state, _parts, context)) : nullptr;
  };
  _devices = new ForAllDevices(devices, selector, builder,
                               [this](const std::vector<DeviceItem*>& items) { return layOut(items); }, {}, this);
  layout->addWidget(_devices);
  _orderChanges = order.stream().listen([this](const DevicesOrderState&) { _devices->relayout(); });
  if (_parts.onCamerasChanged) _cameraChanges = _parts.onCamerasChanged([this] { _devices->relayout(); });
}

ConnectedDevices::~ConnectedDevices() {
  _orderChanges = {};
  _cameraChanges = {};
}

// Makes a new grid and new drag frames around the given items at each call. The grid is returned
// without a parent, so the caller has to take it over.
QWidget* ConnectedDevices::layOut(const std::vector<DeviceItem*>& items) {
  struct Card {
    ViewKey key;
    QWidget* view;
  };
  std::vector<Card> cards;
  for (DeviceItem* item : items) cards.push_back({ViewKey(item->key()), item});
  auto* grid = new QWidget;
  grid->setObjectName("connectedDevicesGrid");
  const auto platform = _parts.platform ? _parts.platform(this) : QuantoriumPlatformCapabilities::fromContext(this);
  if (platformShowsCameras(platform) && _parts.cameraCards) {
    for (auto& [id, card] : _parts.cameraCards(grid)) cards.push_back({ViewKey(id), card});
  }
  const auto sorted = _order.getSortedMeasurementPageDevices(cards, [](const Card& card) { return card.key; });
  auto* flow = new ExtentGridLayout(grid, {kMaxCellWidth, 0, kCellWidthToHeight, 0, 0});
  // Filled anew in sorted order. A card without a key is entered as an empty string, so positions
  // here match the cards placed.
  _shownKeys.clear();
  // Devices and cameras get the same mime type, which is what lets one be dropped on the other.
  const DragFrameLook look{kDeviceKeyMimeType, kDragFeedback, 0.85, false};
  for (const auto& card : sorted) {
    const auto key = DevicesOrderCubit::extractDeviceKeyFromWidget(card.key);
    _shownKeys.push_back(key);
    // DeviceDragFrame reads an empty key as no drag data, so such a card is placed bare and can
    // neither be dragged nor take a drop.
    if (key.empty()) {
      flow->addWidget(card.view);
      continue;
    }
    flow->addWidget(new DeviceDragFrame(
        key, card.view, [this](const std::string& from, const std::string& to) { _order.reorderMeasure(from, to); },
        look));
  }
  // A camera card that the order left out (a repeated id) goes with the grid.
  for (const auto& card : cards) {
    if (!card.view->parent()) card.view->setParent(grid);
  }
  return grid;
}

// Readiness is tested before the percentage, so a number that comes with dataNotReady is not
// shown. The percentage is tested for presence, not value: a level of 0 gives " (0%)", and only a
// missing one gives the dash.
QString connectedDeviceBatteryText(const Battery& battery) {
  if (battery.levelState == BatteryLevelState::dataNotReady) return {};
  if (!battery.levelPercent) return QString::fromUtf8(" (\u2014)");
  return " (" + QString::number(*battery.levelPercent) + "%)";
}

TesmarConnectedDevices::TesmarConnectedDevices(StateHolder<DeviceConnectionState>& devices, QWidget* parent)
    : QWidget(parent) {
  setObjectName("tesmarConnectedDevices");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  rebuild(devices.state());
  _states = devices.stream().listen([this](const DeviceConnectionState& state) { rebuild(state); });
}

TesmarConnectedDevices::~TesmarConnectedDevices() {
  _states = {};
  _deviceStreams.clear();
}

// The device listeners hold raw label pointers, so they end before the labels go. The old entries
// are hidden at once because deleteLater waits for the event loop. takeAt passes on ownership of
// the layout item, and deleting that item does not delete its widget.
void TesmarConnectedDevices::rebuild(const DeviceConnectionState& state) {
  _deviceStreams.clear();
  while (auto* item = layout()->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  for (const auto& device : state.connectedDevices()) {
    auto* entry = new QWidget(this);
    entry->setObjectName(QString::fromStdString("connectedDeviceEntry_" + device->id()));
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* health = new QLabel;
    health->setObjectName("connectionHealth");
    health->setVisible(false);
    row->addWidget(health);
    auto* name = new QLabel(QString::fromStdString(device->name()));
    name->setObjectName("deviceName");
    row->addWidget(name);
    auto* battery = new QLabel;
    battery->setObjectName("batteryText");
    row->addWidget(battery);
    _deviceStreams.push_back(device->connectionHealthStream().listen([health](const ConnectionHealth& value) {
      // Indexed by the numeric value of ConnectionHealth, so the colours must stay in the
      // enumerators' order, and a new enumerator needs an entry here. The value 1, for example,
      // gives #fbc02d, the yellow.
      static constexpr const char* kColours[] = {"#4caf50", "#fbc02d", "#e53935"};
      const char* colour = kColours[static_cast<int>(value)];
      // Only the dot: the fonts that ship have no Wi-Fi sign, which was drawn as a missing-glyph box.
      health->setText(QString("<span style=\"color:%1\">\u25CF</span>").arg(colour));
      health->setProperty("health", QString::fromUtf8(nameOf(value).data(), int(nameOf(value).size())));
      health->setVisible(true);
    }));
    _deviceStreams.push_back(device->batteryStream().listen(
        [battery](const Battery& reading) { battery->setText(connectedDeviceBatteryText(reading)); }));
    layout()->addWidget(entry);
  }
}

}  // namespace quantorium
