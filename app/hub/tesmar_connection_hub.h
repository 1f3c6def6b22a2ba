#pragma once
// The registry of every Wi-Fi TESMAR device the application knows: those a scanner finds, those
// reached at a given address, and those remembered from an earlier run. It connects nothing on its
// own; when a device reaches "connected" it reads the device's properties once, sets its clock,
// wraps it as a ConnectedTesmarDevice, starts its heartbeat and remembers it in the stale-device
// list. A device found under a provisional id takes its hardware id then, and a second device that
// reports the hardware id of one already connected is dropped. Every 10 s it checks that the host
// address of each connection still exists.
//
// Thread contract: the owner's event loop. Create with init(); the hub lives for the application.

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/clock.h"
#include "foundation/logger.h"
#include "foundation/result.h"
#include "foundation/stream.h"
#include "foundation/completer.h"
#include "link/device/connected_tesmar_device.h"
#include "link/discovery/scan.h"
#include "hub/stale_device_repository.h"
#include "link/device/tesmar_wifi_device.h"

namespace quantorium {

// The failure of the hub's operations.
class TesmarConnectionFailure {
 public:
  enum class Kind { deviceNotKnown, deviceReconnection, withInfo };
  static TesmarConnectionFailure deviceNotKnown() { return {Kind::deviceNotKnown, ""}; }
  static TesmarConnectionFailure deviceReconnection(std::string message) { return {Kind::deviceReconnection, std::move(message)}; }
  static TesmarConnectionFailure withInfo(std::string message = "") { return {Kind::withInfo, std::move(message)}; }

  Kind kind() const { return _kind; }
  // DeviceReconnectionFailure: shown under the stale-device warning when not empty.
  const std::string& message() const { return _message; }
  bool operator==(const TesmarConnectionFailure&) const = default;
  // "DeviceNotKnownFailure()", "DeviceReconnectionFailure(Device not found)", ...
  std::string toString() const;

 private:
  TesmarConnectionFailure(Kind kind, std::string message) : _kind(kind), _message(std::move(message)) {}
  Kind _kind;
  std::string _message;
};

using HubResult = Result<TesmarConnectionFailure>;

// The registry: id to device in insertion order. One live object for the hub's life.
class DeviceRegistry {
 public:
  std::shared_ptr<TesmarDevice> find(const std::string& id) const;
  bool contains(const std::string& id) const { return find(id) != nullptr; }
  // Replaces in place or appends.
  void put(const std::string& id, std::shared_ptr<TesmarDevice> device);
  // Moves the entry at oldId to newId in oldId's place, dropping whatever newId held.
  void rename(const std::string& oldId, const std::string& newId);
  bool erase(const std::string& id);
  const std::vector<std::pair<std::string, std::shared_ptr<TesmarDevice>>>& entries() const { return _entries; }
  std::vector<std::string> ids() const;

 private:
  std::vector<std::pair<std::string, std::shared_ptr<TesmarDevice>>> _entries;
};

using DevicesByState = std::map<TesmarState, std::vector<std::shared_ptr<TesmarDevice>>>;

// The clock and connections every device of the hub uses; the scanner for searches.
struct TesmarConnectionHubLinks {
  GlobalDeviceConnections* connections = nullptr;  // required
  Clock* clock = nullptr;                          // null: the system clock
  Clock* deviceClock = nullptr;                    // the devices' own clock; null: the hub's
  std::shared_ptr<Scan> scan;                      // null: an MdnsScan
};

class TesmarConnectionHub : public std::enable_shared_from_this<TesmarConnectionHub> {
 public:
  static constexpr std::chrono::seconds kInterfaceCheckPeriod{10};
  static constexpr std::chrono::seconds kReappearanceWait{30};

  // Throws std::invalid_argument without links.connections.
  static std::shared_ptr<TesmarConnectionHub> init(std::shared_ptr<StaleDeviceRepository> staleDevices,
                                                   TesmarConnectionHubLinks links);
  ~TesmarConnectionHub();

  // The writer and reader of the stale-device list entries (ConnectedTesmarDevice's JSON).
  static HydratedDeviceCodec staleDeviceCodec(TesmarWifiDevice::Links links = {});

  // Stops the periodic check of the connections' host interfaces: the connections it reads may end
  // with the tree, while a device's task still holds the hub.
  void close();
  // Replaces the scanner (the old one is neither stopped nor closed).
  void setScan(std::shared_ptr<Scan> scan);
  const std::shared_ptr<Scan>& scan() const { return _scan; }

  // Drops the available devices without a static IP, then runs a whole scan.
  QCoro::Task<HubResult> searchForAvailableDevices();

  // The live registry; a new listener gets it at once. Every publication is the same object.
  Stream<std::shared_ptr<DeviceRegistry>> deviceStatus() const { return _registryStream.stream(); }
  const DeviceRegistry& registry() const { return *_registry; }
  Stream<bool> isScanningStream() const { return _scan->isScanningStream(); }
  // The registry grouped by state, in registry order; states without devices are absent.
  Stream<DevicesByState> devicesByStateStream() const { return _byStateStream.stream(); }
  Stream<std::vector<std::shared_ptr<TesmarDevice>>> staleDevicesStream() const { return _staleStream.stream(); }
  static DevicesByState groupDevicesByState(const DeviceRegistry& registry);
  // A confirmed zeroing survives a reconnection when the device still measures (neither side
  // ready or zeroing) with the same plug and the same firmware.
  static bool keepsZeroing(const ConnectedDeviceProperties& before, const ConnectedDeviceProperties& now);

  // Reconnects a known device: directly while it is reachable, else by a search and a wait of up
  // to 30 s for it to reappear. Callers asking for one id at the same time share one attempt.
  QCoro::Task<HubResult> attemptDeviceReconnection(std::string id);
  // Connects the device at ip:port under knownId.
  QCoro::Task<HubResult> connectToDeviceByIpWithKnownId(std::string ip, int port, std::string knownId);
  void deleteStaleDevice(const std::string& id);

 private:
  struct StateQueue {
    std::deque<TesmarState> states;
    bool running = false;
  };
  struct StateSubscription {
    Subscription subscription;
    std::shared_ptr<StateQueue> queue;
  };
  struct PendingReconnection {
    bool done = false;
    std::optional<HubResult> result;
    std::exception_ptr error;
    std::vector<std::shared_ptr<Completer<HubResult>>> waiting;
  };

  TesmarConnectionHub(std::shared_ptr<StaleDeviceRepository> staleDevices, TesmarConnectionHubLinks links);
  void start();
  QCoro::Task<> restoreStaleDevices();
  void handleAvailableDevices(const std::vector<DiscoveredDevice>& devices);
  void onNewDevice(std::shared_ptr<TesmarWifiDevice> device, TesmarState initialState);
  QCoro::Task<> processStates(std::shared_ptr<TesmarWifiDevice> device, std::shared_ptr<StateQueue> queue);
  QCoro::Task<> onStateChanged(std::shared_ptr<TesmarWifiDevice> device, TesmarState state);
  QCoro::Task<std::shared_ptr<ConnectedTesmarDevice>> onConnected(std::shared_ptr<TesmarWifiDevice> device);
  QCoro::Task<std::optional<ConnectedDeviceProperties>> connectedDeviceProperties(std::shared_ptr<TesmarWifiDevice> device);
  void resetConnectedDeviceToNormal(const std::string& id, const std::shared_ptr<ConnectedTesmarDevice>& wrapper);
  void clearNonStaticAvailableDevicesBeforeScan();
  void cancelChangeSubscription(const std::string& id, bool remove);
  void cancelStateSubscription(const std::string& id);
  bool isEntryOf(const std::shared_ptr<TesmarDevice>& entry, const TesmarWifiDevice& device) const;
  std::shared_ptr<TesmarWifiDevice> deviceForId(const std::string& id) const;
  QCoro::Task<HubResult> runReconnection(std::string id);
  QCoro::Task<HubResult> scanAndReconnectDevice(std::string id);
  void checkBoundInterfaces();
  void publish();
  TesmarWifiDevice::Links deviceLinks() const { return {_links.connections, _links.deviceClock ? _links.deviceClock : _links.clock}; }
  Clock& clock() const { return _links.clock ? *_links.clock : Clock::system(); }
  GlobalDeviceConnections& connections() const { return *_links.connections; }

  std::shared_ptr<StaleDeviceRepository> _staleRepository;
  TesmarConnectionHubLinks _links;
  std::shared_ptr<Scan> _scan;
  Subscription _scanSubscription;
  std::shared_ptr<DeviceRegistry> _registry;
  ValueStreamController<std::shared_ptr<DeviceRegistry>> _registryStream;
  ValueStreamController<DevicesByState> _byStateStream{DevicesByState{}};
  ValueStreamController<std::vector<std::shared_ptr<TesmarDevice>>> _staleStream{
      std::vector<std::shared_ptr<TesmarDevice>>{}};
  std::map<std::string, std::shared_ptr<ConnectedTesmarDevice>> _staleDevices;
  std::map<std::string, ConnectedDeviceProperties> _staleProperties;
  std::map<std::string, std::shared_ptr<PendingReconnection>> _pendingReconnections;
  std::map<std::string, StateSubscription> _stateSubscriptions;
  std::map<std::string, Subscription> _changeSubscriptions;
  Timer _interfaceMonitor;
  bool _checkingInterfaces = false;
  PrefixLogger _log;
};

}  // namespace quantorium
