#pragma once
// The devices page's card of a connected TESMAR device: name and details button, ready label,
// property lines ending in the battery line, the configuration choice and import, the adjustment
// and Disconnect; on firmware that answers before shutting down also restart and power off, each
// behind a confirmation.
//
// The card includes nothing of the configuration, adjustment or measuring rooms: what it offers of
// them comes in through ConnectedDeviceCardParts, filled by the root tree.
//
//   actions.connected = [parts](QWidget* at, TesmarDeviceCubit& cubit, const TesmarDeviceState& state) {
//     return connectedDeviceItem(at, cubit, state, parts);
//   };
//
// Thread contract: the UI event loop; the parts' sources outlive the cards.

#include <QFrame>
#include <QPushButton>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/battery_issue_cubit.h"
#include "hub/device_connection_bloc.h"
#include "hub/tesmar_device_cubit.h"
#include "hub/ui/device_information_lookup.h"

class QToolButton;

namespace quantorium {

// The configuration files a device can be given: those in its archive on the SD card and those in
// the archive on the computer.
class DeviceConfigurationChoices {
 public:
  virtual ~DeviceConfigurationChoices() = default;
  // The file names last listed of this device's archive; none before the first listing.
  virtual std::vector<std::string> onDeviceFileNames(const std::string& deviceId) const = 0;
  virtual std::vector<std::string> localFileNames() const = 0;
  // Whether configurations come with the program, so there is a choice without any file.
  virtual bool offersBundled() const { return false; }
  // Asks for a new listing of the device's archive, without waiting for it.
  virtual void requestDeviceListing(const std::shared_ptr<ConnectedTesmarDevice>& device) = 0;
  // The page on which the user picks the device's configuration.
  virtual QWidget* choicePage(const std::shared_ptr<ConnectedTesmarDevice>& device) = 0;
  // Calls `changed` after every change of either list.
  virtual Subscription onChange(std::function<void()> changed) const = 0;
};

using DeviceWidgetFactory = std::function<QWidget*(const std::shared_ptr<ConnectedTesmarDevice>& device, QWidget* parent)>;

struct ConnectedDeviceCardParts {
  // The live device list: which devices are initialising, and the device's current wrapper.
  std::shared_ptr<StateHolder<DeviceConnectionState>> devices;
  std::shared_ptr<DeviceInformationLookup> information;
  std::shared_ptr<StateHolder<BatteryIssueState>> batteries;
  std::shared_ptr<DeviceConfigurationChoices> configurations;  // none: "Select config file" stays disabled
  DeviceWidgetFactory importButton;  // "Import config file"
  DeviceWidgetFactory adjustButton;  // the adjustment of this one device
  // The device's details page, given the item's own per-device holder and the device's entry.
  std::function<QWidget*(std::shared_ptr<TesmarDeviceCubit> cubit, std::shared_ptr<ConnectedTesmarDevice> device,
                         std::optional<DeviceInformationEntry> information)>
      detailsPage;
  // Stops the running measurement of this one device (the measuring holder's stop); given the
  // device as the live list holds it.
  std::function<void(const std::shared_ptr<ConnectedTesmarDevice>& device)> stopMeasuring;
};

// The device as `devices` lists it now, else `held`. The hub may re-wrap a connected device when
// its properties change while a list keeps the item's first holder and wrapper, so whether the
// device measures is read here, not from the holder.
std::shared_ptr<ConnectedTesmarDevice> liveConnectedDevice(const StateHolder<DeviceConnectionState>* devices,
                                                           const std::shared_ptr<ConnectedTesmarDevice>& held);

// "Select config file": enabled while configurations come with the program or the device's archive
// or the local one lists a file; a press
// asks for a new listing of the device's archive and opens the choice page on the tab's navigator.
class SelectConfigButton final : public QPushButton {
 public:
  SelectConfigButton(std::shared_ptr<ConnectedTesmarDevice> device, std::shared_ptr<DeviceConfigurationChoices> choices,
                     QWidget* parent = nullptr);
  ~SelectConfigButton() override;

 private:
  void refresh();
  void open();

  std::shared_ptr<ConnectedTesmarDevice> _device;
  std::shared_ptr<DeviceConfigurationChoices> _choices;
  Subscription _changes;
};

class ConnectedDeviceCard final : public QFrame {
 public:
  ConnectedDeviceCard(std::function<void()> details, std::function<void()> disconnect,
                      std::shared_ptr<ConnectedTesmarDevice> device, QString ip, ConnectedDeviceCardParts parts,
                      QWidget* parent = nullptr);
  ~ConnectedDeviceCard() override;

  QPushButton* disconnectButton() const { return _disconnect; }
  QToolButton* detailsButton() const { return _details; }
  // Null where the firmware cannot confirm a shutdown.
  QToolButton* restartButton() const { return _restart; }
  QToolButton* powerOffButton() const { return _powerOff; }

 private:
  void rebuild();
  void followDevices(const DeviceConnectionState& state);

  std::function<void()> _detailsAction;
  std::function<void()> _disconnectAction;
  std::shared_ptr<ConnectedTesmarDevice> _device;
  QString _ip;
  ConnectedDeviceCardParts _parts;
  QWidget* _content = nullptr;
  QPushButton* _disconnect = nullptr;
  QToolButton* _details = nullptr;
  QToolButton* _restart = nullptr;
  QToolButton* _powerOff = nullptr;
  Subscription _information;
  Subscription _connections;
};

// The card for a connected state of the item's holder: the details action pushes the details page
// on the tab's navigator, the disconnect action asks first while the device measures (as the live
// list says), then stops that measurement and disconnects.
QWidget* connectedDeviceItem(QWidget* context, TesmarDeviceCubit& cubit, const TesmarDeviceState& state,
                             const ConnectedDeviceCardParts& parts);

}  // namespace quantorium
