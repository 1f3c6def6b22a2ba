#pragma once
// One view per TESMAR device, each with its own TesmarDeviceCubit, rebuilt from the device state.
// A device whose state or wrapper type changes gets a new item and a new cubit; the old cubit is
// closed. While on screen it also warns about devices that connect with an invalid plug id.
//
//   auto* list = new ForAllDevices(*deviceConnectionBloc, ForAllDevices::defaultDeviceSelector,
//       [](QWidget* at, const TesmarDeviceState& state, const auto& device) { return new QLabel(...); },
//       [](const std::vector<DeviceItem*>& items) { return gridOf(items); });
//
// Thread contract: the UI event loop; the device state holder must outlive the view.

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/tesmar_configuration.h"
#include "foundation/state_holder.h"
#include "hub/device_connection_bloc.h"
#include "hub/devices_order_cubit.h"
#include "hub/tesmar_device_cubit.h"
#include "hub/ui/devices_page_rules.h"

namespace quantorium {

// The key of a device's item: its id, its state and the run-time type of the device object.
DeviceViewKey deviceViewKeyOf(const TesmarDevice& device);

class DeviceItem : public QWidget {
 public:
  using Builder = std::function<QWidget*(QWidget* context, const TesmarDeviceState& state,
                                         const std::shared_ptr<TesmarDevice>& device)>;

  DeviceItem(std::shared_ptr<TesmarDevice> device, std::shared_ptr<TesmarDeviceCubit> cubit, Builder builder,
             QWidget* parent = nullptr);
  ~DeviceItem() override;

  const DeviceViewKey& key() const { return _key; }
  const std::shared_ptr<TesmarDevice>& device() const { return _device; }
  TesmarDeviceCubit& cubit() const { return *_cubit; }
  QWidget* content() const { return _content; }
  // Closes the cubit and stops following it; the item is about to go.
  void retire();

 private:
  void rebuild(const TesmarDeviceState& state);

  std::shared_ptr<TesmarDevice> _device;
  std::shared_ptr<TesmarDeviceCubit> _cubit;
  Builder _builder;
  DeviceViewKey _key;
  QWidget* _content = nullptr;
  Subscription _states;
};

class ForAllDevices : public QWidget {
 public:
  using Devices = std::vector<std::shared_ptr<TesmarDevice>>;
  using Selector = std::function<Devices(const DeviceConnectionState&)>;
  // Builds the view that lays the items out; the items are moved into it.
  using ChildrenBuilder = std::function<QWidget*(const std::vector<DeviceItem*>& items)>;
  // The configuration the device information holds for a device id, for the body-side order.
  using ConfigurationOf = std::function<std::optional<TesmarConfiguration>(const std::string& deviceId)>;

  ForAllDevices(StateHolder<DeviceConnectionState>& devices, Selector selector, DeviceItem::Builder itemBuilder,
                ChildrenBuilder childrenBuilder, ConfigurationOf configurationOf = {}, QWidget* parent = nullptr);
  ~ForAllDevices() override;

  // Every device of every state, the groups in the map's order.
  static Devices defaultDeviceSelector(const DeviceConnectionState& state);

  // The items in the order they were laid out.
  const std::vector<DeviceItem*>& items() const { return _items; }
  // Rebuilds the layout from the current items (the order the children builder chooses may change).
  void relayout();

 private:
  void onState(const DeviceConnectionState& state);
  void showPlugAlert(const QString& text);

  Selector _selector;
  DeviceItem::Builder _itemBuilder;
  ChildrenBuilder _childrenBuilder;
  ConfigurationOf _configurationOf;
  std::vector<DeviceItem*> _items;
  // Ids in the order they were first shown: a device keeps its place when its state changes.
  std::vector<std::string> _shownOrder;
  // Per shown id, its configuration when it was first shown: the body side it is sorted by.
  std::map<std::string, std::optional<TesmarConfiguration>> _firstConfiguration;
  QWidget* _children = nullptr;
  // The items the shown children hold, in their order.
  std::vector<DeviceItem*> _laidOut;
  PlugIdWatch _plugs;
  Subscription _states;
};

}  // namespace quantorium
