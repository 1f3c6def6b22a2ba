#pragma once
// The one application-wide list of devices: the Wi-Fi devices of the connection hub grouped by
// state, the simulated mats folded into the same groups as if they were real, and the USB force
// devices of the last USB search. On top it keeps which devices are being initialised (just
// connected and not yet configured, or a configuration being applied) and whether a Wi-Fi or USB
// search runs or has just failed.
//
//   auto devices = std::make_shared<DeviceConnectionBloc>(hub, simulated, usb);
//   devices->add(SearchTesmarDevices{});
//   for (const auto& device : devices->state().connectedDevices()) ...
//
// Events are handled concurrently: a search that waits does not hold back later events, and a
// second search of the same kind while one runs is dropped (its flag is set before the first wait).
// Create the bloc with make_shared (a search keeps it alive); close() before letting it go.
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "foundation/state_holder.h"
#include "hub/simulated_tesmar_repository.h"
#include "hub/tesmar_connection_hub.h"
#include "hub/usb_connection_hub.h"
#include "link/device/connected_tesmar_device.h"

namespace quantorium {

inline constexpr std::string_view kDeviceSearchErrorMessage = "An error occured while searching for devices";

// The search flags and the error of a search that has just failed. Compared by identity: every
// change is a new object.
class SearchStatus {
 public:
  static std::shared_ptr<const SearchStatus> idle();
  static std::shared_ptr<const SearchStatus> of(bool isSearchingUsb, bool isSearchingTesmar,
                                                std::optional<std::string> errorMessage = std::nullopt);

  bool isSearchingUsb() const { return _usb; }
  bool isSearchingTesmar() const { return _tesmar; }
  // Set only on the status that reports a failed search.
  const std::optional<std::string>& errorMessage() const { return _error; }

  // A new status with that flag, the other flag taken over and no error.
  std::shared_ptr<const SearchStatus> searchUsb(bool value) const;
  std::shared_ptr<const SearchStatus> searchTesmar(bool value) const;
  std::string toString() const;

  SearchStatus(bool usb, bool tesmar, std::optional<std::string> error)
      : _usb(usb), _tesmar(tesmar), _error(std::move(error)) {}

 private:
  bool _usb;
  bool _tesmar;
  std::optional<std::string> _error;
};

class DeviceConnectionState {
 public:
  DeviceConnectionState() : _searchStatus(SearchStatus::idle()) {}

  // Every known Wi-Fi and simulated device by state; a state without devices may be absent.
  const DevicesByState& tesmarDevices() const { return _tesmarDevices; }
  const std::vector<UsbDeviceInfo>& usbDevices() const { return _usbDevices; }
  const std::set<std::string>& initializingDeviceIds() const { return _initializing; }
  // One more each time tesmarDevices is replaced, so that every replacement reaches listeners.
  int revision() const { return _revision; }
  const std::shared_ptr<const SearchStatus>& searchStatus() const { return _searchStatus; }

  // The connected-device wrappers of the connected group (measuring devices included), in order.
  std::vector<std::shared_ptr<ConnectedTesmarDevice>> connectedDevices() const;

  // copyWith, one field at a time; withTesmarDevices also counts the revision on.
  DeviceConnectionState withTesmarDevices(DevicesByState devices) const;
  DeviceConnectionState withUsbDevices(std::vector<UsbDeviceInfo> devices) const;
  DeviceConnectionState withInitializingDeviceIds(std::set<std::string> ids) const;
  DeviceConnectionState withSearchStatus(std::shared_ptr<const SearchStatus> status) const;

  // Revision, the three collections element by element (devices by object), the status by identity.
  friend bool operator==(const DeviceConnectionState& a, const DeviceConnectionState& b);
  std::string toString() const;

 private:
  DevicesByState _tesmarDevices;
  std::vector<UsbDeviceInfo> _usbDevices;
  std::set<std::string> _initializing;
  int _revision = 0;
  std::shared_ptr<const SearchStatus> _searchStatus;
};

// The public events.
struct DeviceInitializationStarted {
  std::string deviceId;
};
struct DeviceInitializationFinished {
  std::string deviceId;
};
struct SearchUsbDevices {};
struct SearchTesmarDevices {};
// The bloc's copy of a connected device is replaced by the instance a page holds.
struct UpdateConnectedDevice {
  std::shared_ptr<ConnectedTesmarDevice> updatedDevice;
  std::shared_ptr<TesmarDevice> previousDevice;
};

namespace device_connection_detail {
struct UpdateDevices {
  DevicesByState grouping;
};
struct UpdateUsbDevices {
  std::vector<UsbDeviceInfo> devices;
};
struct UpdateSearchStatus {
  std::shared_ptr<const SearchStatus> status;
};
}  // namespace device_connection_detail

using DeviceConnectionEvent =
    std::variant<DeviceInitializationStarted, DeviceInitializationFinished, SearchUsbDevices, SearchTesmarDevices,
                 UpdateConnectedDevice, device_connection_detail::UpdateDevices,
                 device_connection_detail::UpdateUsbDevices, device_connection_detail::UpdateSearchStatus>;

class DeviceConnectionBloc : public Bloc<DeviceConnectionEvent, DeviceConnectionState>,
                             public std::enable_shared_from_this<DeviceConnectionBloc> {
 public:
  DeviceConnectionBloc(std::shared_ptr<TesmarConnectionHub> hub, std::shared_ptr<SimulatedTesmarRepository> simulated,
                       std::shared_ptr<UsbConnectionHub> usb);
  ~DeviceConnectionBloc() override;

  // Only the public events; the bloc's own ones are refused.
  void add(DeviceInitializationStarted event) { Bloc::add(std::move(event)); }
  void add(DeviceInitializationFinished event) { Bloc::add(std::move(event)); }
  void add(SearchUsbDevices event) { Bloc::add(event); }
  void add(SearchTesmarDevices event) { Bloc::add(event); }
  void add(UpdateConnectedDevice event) { Bloc::add(std::move(event)); }

  // Ends the three subscriptions, then closes the bloc.
  void close() override;

  // The grouping with the simulated devices of the last simulated list in the groups of their own
  // states, and every other device with a simulated id left out. Merging twice changes nothing.
  DevicesByState mergeSimulatedDevices(const DevicesByState& grouping) const;

 protected:
  QCoro::Task<> onEvent(DeviceConnectionEvent event) override;

 private:
  void updateDevices(const DevicesByState& grouping);
  enum class SearchKind { tesmar, usb };
  // Runs one search unless one of its kind runs; its flag is set before the first wait.
  QCoro::Task<> search(SearchKind kind);
  // The failed search's flag cleared (the other search's flag as it is now), first with the error
  // text and then without it.
  void reportFailedSearch(bool usb);

  std::shared_ptr<TesmarConnectionHub> _hub;
  std::shared_ptr<SimulatedTesmarRepository> _simulated;
  std::shared_ptr<UsbConnectionHub> _usb;
  SimulatedDeviceList _lastSimulated;
  Subscription _hubDevices;
  Subscription _usbDevices;
  Subscription _simulatedDevices;
};

// Keeps the bloc's copy of a connected device in line with the instance a page holds: when the
// connected group lists another object under the device's id, the bloc is told to take the page's.
class DeviceConnectionMediator {
 public:
  static void synchronize(DeviceConnectionBloc& bloc, const std::shared_ptr<ConnectedTesmarDevice>& device);
};

}  // namespace quantorium
