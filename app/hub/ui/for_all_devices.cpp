#include "hub/ui/for_all_devices.h"

#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <typeinfo>

#include "foundation/named_loggers.h"
#include "widgets/retire_widget.h"

namespace quantorium {

DeviceViewKey deviceViewKeyOf(const TesmarDevice& device) {
  return {device.id(), device.state(), typeid(device).name()};
}

DeviceItem::DeviceItem(std::shared_ptr<TesmarDevice> device, std::shared_ptr<TesmarDeviceCubit> cubit, Builder builder,
                       QWidget* parent)
    : QWidget(parent),
      _device(std::move(device)),
      _cubit(std::move(cubit)),
      _builder(std::move(builder)),
      _key(deviceViewKeyOf(*_device)) {
  setObjectName(QString::fromStdString("deviceItem_" + _key.deviceId));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rebuild(_cubit->state());
  _states = _cubit->stream().listen([this](const TesmarDeviceState& state) { rebuild(state); });
}

DeviceItem::~DeviceItem() { retire(); }

void DeviceItem::retire() {
  _states = {};
  if (_cubit) _cubit->close();
}

void DeviceItem::rebuild(const TesmarDeviceState& state) {
  // The state may come from a press inside the old content: it goes once that press has returned.
  if (_content) {
    retireWidget(_content);
  }
  _content = _builder ? _builder(this, state, _device) : nullptr;
  if (_content) layout()->addWidget(_content);
}

ForAllDevices::ForAllDevices(StateHolder<DeviceConnectionState>& devices, Selector selector,
                             DeviceItem::Builder itemBuilder, ChildrenBuilder childrenBuilder,
                             ConfigurationOf configurationOf, QWidget* parent)
    : QWidget(parent),
      _selector(selector ? std::move(selector) : Selector(&ForAllDevices::defaultDeviceSelector)),
      _itemBuilder(std::move(itemBuilder)),
      _childrenBuilder(std::move(childrenBuilder)),
      _configurationOf(std::move(configurationOf)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Devices already connected when the view appears bring no plug alert.
  (void)_plugs.onState(devices.state());
  onState(devices.state());
  _states = devices.stream().listen([this](const DeviceConnectionState& state) {
    if (auto alert = _plugs.onState(state)) showPlugAlert(QString::fromStdString(*alert));
    onState(state);
  });
}

ForAllDevices::~ForAllDevices() { _states = {}; }

ForAllDevices::Devices ForAllDevices::defaultDeviceSelector(const DeviceConnectionState& state) {
  Devices devices;
  for (const auto& [group, list] : state.tesmarDevices()) devices.insert(devices.end(), list.begin(), list.end());
  return devices;
}

void ForAllDevices::onState(const DeviceConnectionState& state) {
  auto devices = _selector(state);
  std::erase(devices, nullptr);
  // The selector groups devices by state; without this a device that connects would move to the
  // end and put its Disconnect where another device's Connect was. The body side is judged once,
  // when a device is first shown: its configuration is often known only once it has connected,
  // and a card that then jumped to the front would move under the pointer.
  std::erase_if(_shownOrder, [&](const std::string& id) {
    const bool gone =
        std::none_of(devices.begin(), devices.end(), [&](const auto& device) { return device->id() == id; });
    if (gone) _firstConfiguration.erase(id);
    return gone;
  });
  for (const auto& device : devices) {
    if (std::find(_shownOrder.begin(), _shownOrder.end(), device->id()) != _shownOrder.end()) continue;
    _shownOrder.push_back(device->id());
    _firstConfiguration[device->id()] = _configurationOf ? _configurationOf(device->id()) : std::nullopt;
  }
  const auto placeOf = [this](const std::shared_ptr<TesmarDevice>& device) {
    return std::find(_shownOrder.begin(), _shownOrder.end(), device->id()) - _shownOrder.begin();
  };
  std::stable_sort(devices.begin(), devices.end(),
                   [&](const auto& a, const auto& b) { return placeOf(a) < placeOf(b); });
  devices = sortTesmarDevices<std::shared_ptr<TesmarDevice>>(
      devices,
      [this](const std::shared_ptr<TesmarDevice>& device) { return _firstConfiguration.at(device->id()); },
      [](const std::shared_ptr<TesmarDevice>& device) -> const TesmarDevice& { return *device; });

  std::vector<DeviceItem*> previous = std::move(_items);
  _items.clear();
  for (const auto& device : devices) {
    const auto key = deviceViewKeyOf(*device);
    auto kept = std::find_if(previous.begin(), previous.end(),
                             [&](DeviceItem* item) { return item && item->key() == key; });
    if (kept != previous.end()) {
      _items.push_back(*kept);
      *kept = nullptr;
      continue;
    }
    auto cubit = TesmarDeviceCubit::create(device);
    if (cubit.isFailure()) {
      // A powered-off device has no per-device state; it is not listed.
      zelvoLog()->info(cubit.failure().value_or("No device state for " + device->id()));
      continue;
    }
    _items.push_back(new DeviceItem(device, cubit.value(), _itemBuilder, this));
  }
  // Items whose device left or changed key: their cubits close with them.
  for (DeviceItem* gone : previous) {
    if (!gone) continue;
    gone->retire();
    gone->hide();
    gone->deleteLater();
  }
  // Most changes of the devices' states (a search starting or ending, another device's
  // properties) leave the list as it is: the shown grid stays, so a Connect under the pointer is
  // not replaced by a hidden copy that shows only once the event loop comes round.
  if (!_children || _items != _laidOut) relayout();
}

void ForAllDevices::relayout() {
  _laidOut = _items;
  for (DeviceItem* item : _items) item->setParent(this);
  if (_children) {
    _children->hide();
    _children->deleteLater();
  }
  _children = _childrenBuilder ? _childrenBuilder(_items) : nullptr;
  if (!_children) {
    _children = new QWidget;
    auto* column = new QVBoxLayout(_children);
    for (DeviceItem* item : _items) column->addWidget(item);
  }
  layout()->addWidget(_children);
  for (DeviceItem* item : _items) item->show();
}

void ForAllDevices::showPlugAlert(const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, "No Plug ID found!", text, QMessageBox::NoButton, this);
  box->setObjectName("plugIdAlert");
  box->addButton("OK", QMessageBox::AcceptRole)->setObjectName("okButton");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace quantorium
