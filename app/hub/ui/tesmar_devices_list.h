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
#include "hub/ui/device_drag_frame.h"
#include "hub/ui/device_list_items.h"
#include "hub/ui/for_all_devices.h"

namespace quantorium {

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
