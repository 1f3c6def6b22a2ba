#pragma once
// The measure page's strip of connected devices while no measurement runs: one card per connected
// TESMAR device (its own TesmarDeviceCubit through ForAllDevices) and, where the platform has
// cameras, one card per selected camera, in the order the user stored for the measure page.
// Cards are reordered by dragging one onto another (devices and cameras share the one list).
// TesmarConnectedDevices is the bottom bar's row of connected devices.
//
//   auto* strip = new ConnectedDevices(*deviceConnectionBloc, *devicesOrder, parts);
//
// The strip includes nothing of the measuring or camera rooms: what it shows of them (the zero
// label, the identification lines, the camera cards) comes in through ConnectedDevicesParts.
//
// Thread contract: the UI event loop; the state holders and the parts' sources outlive the views.

#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/state_holder.h"
#include "hub/device_connection_bloc.h"
#include "hub/devices_order_cubit.h"
#include "hub/ui/device_properties_panel.h"
#include "hub/ui/device_information_lookup.h"
#include "hub/ui/for_all_devices.h"
#include "widgets/platform_capabilities.h"

class QPushButton;

namespace quantorium {

struct ConnectedDevicesParts {
  std::shared_ptr<DeviceInformationLookup> information;  // none: no configuration is known
  // The zeroing pill of a device card; a plain text when unset.
  std::function<QWidget*(ZeroingState state, QWidget* parent)> zeroLabel;
  // The filled identification slots of the coming measurement, for every device card.
  ComingIdentification identification;
  // The cards of the selected cameras, keyed by camera id.
  std::function<std::vector<std::pair<std::string, QWidget*>>(QWidget* parent)> cameraCards;
  // Calls back after every change of the camera selection.
  std::function<Subscription(std::function<void()>)> onCamerasChanged;
  std::function<QuantoriumPlatformCapabilities(const QWidget*)> platform = QuantoriumPlatformCapabilities::fromContext;
};

// One connected device on the measure page: ready label and zero label, its properties and the
// "Zero device" button, which is always offered (the device refuses what it cannot do).
class MeasureDeviceCard : public QFrame {
 public:
  MeasureDeviceCard(TesmarDeviceCubit& cubit, const TesmarDeviceState& state, const ConnectedDevicesParts& parts,
                    QWidget* parent = nullptr);
  ~MeasureDeviceCard() override;
  // Null when the device was not connected as the card was built.
  QPushButton* zeroButton() const { return _zero; }

 private:
  void rebuild();

  std::shared_ptr<TesmarDeviceCubit> _cubit;
  TesmarDeviceState _state;
  // A copy: the strip's members go before its child cards do.
  ConnectedDevicesParts _parts;
  QWidget* _content = nullptr;
  QPushButton* _zero = nullptr;
  Subscription _information;
};

class ConnectedDevices : public QWidget {
 public:
  static constexpr int kMaxCellWidth = 320;
  static constexpr double kCellWidthToHeight = 0.68;
  static constexpr QSize kDragFeedback{260, 320};

  ConnectedDevices(StateHolder<DeviceConnectionState>& devices, DevicesOrderCubit& order, ConnectedDevicesParts parts,
                   QWidget* parent = nullptr);
  ~ConnectedDevices() override;

  ForAllDevices* devices() const { return _devices; }
  // The keys of the cards (device ids and camera ids) in the order shown.
  std::vector<std::string> shownKeys() const { return _shownKeys; }

 private:
  QWidget* layOut(const std::vector<DeviceItem*>& items);

  DevicesOrderCubit& _order;
  ConnectedDevicesParts _parts;
  ForAllDevices* _devices = nullptr;
  std::vector<std::string> _shownKeys;
  Subscription _orderChanges;
  Subscription _cameraChanges;
};

// The bottom bar's row: per connected device its connection health (nothing until the first
// value; a green, yellow or red dot), its name and its battery level.
class TesmarConnectedDevices : public QWidget {
 public:
  explicit TesmarConnectedDevices(StateHolder<DeviceConnectionState>& devices, QWidget* parent = nullptr);
  ~TesmarConnectedDevices() override;

 private:
  void rebuild(const DeviceConnectionState& state);

  std::vector<Subscription> _deviceStreams;
  Subscription _states;
};

// " (87%)", " (—)" without a percentage, "" while the level is not ready.
QString connectedDeviceBatteryText(const Battery& battery);

}  // namespace quantorium
