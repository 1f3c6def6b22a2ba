#pragma once
// The TESMAR section of the devices page: its title and one item per device in a grid of
// 340 × 500 cells, in the order the user stored. Items are dragged onto each other to reorder;
// the order persists through the DevicesOrderCubit.
//
//   auto* list = new TesmarDevicesList(*deviceConnectionBloc, *devicesOrder, actions, configurationOf);
//
// Thread contract: the UI event loop; both state holders must outlive the list.

#include <QFrame>

#include <functional>
#include <string>

#include "hub/devices_order_cubit.h"
#include "hub/ui/device_list_items.h"
#include "hub/ui/for_all_devices.h"

namespace quantorium {

inline constexpr const char* kDeviceKeyMimeType = "application/x-quantorium-device-key";

// An item that can be dragged by its device key and takes drops of other keys.
class DeviceDragFrame : public QFrame {
 public:
  using Dropped = std::function<void(const std::string& dragged, const std::string& onto)>;
  DeviceDragFrame(std::string key, QWidget* item, Dropped dropped, QWidget* parent = nullptr);
  const std::string& key() const { return _key; }
  bool highlighted() const { return _highlighted; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void setHighlighted(bool on);

  std::string _key;
  Dropped _dropped;
  QPoint _pressedAt;
  bool _pressed = false;
  bool _highlighted = false;
};

class TesmarDevicesList : public QFrame {
 public:
  TesmarDevicesList(StateHolder<DeviceConnectionState>& devices, DevicesOrderCubit& order, DeviceListActions actions,
                    ForAllDevices::ConfigurationOf configurationOf = {}, QWidget* parent = nullptr);
  ~TesmarDevicesList() override;

  ForAllDevices* devices() const { return _devices; }

 private:
  DevicesOrderCubit& _order;
  ForAllDevices* _devices;
  Subscription _orderChanges;
};

}  // namespace quantorium
