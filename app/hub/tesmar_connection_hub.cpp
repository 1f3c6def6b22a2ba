/*
 * Keeps one registry of devices by id and follows each device from discovery through connection to
 * loss or power-off. Scan results and remembered devices enter through onNewDevice, which queues
 * the device's states so that onStateChanged handles them one after another. A connected device
 * has its properties read, its id settled and its heartbeat started before a ConnectedTesmarDevice
 * wrapper takes its place in the registry. publish() then sends the registry and the views derived
 * from it to the listeners. Since the awaited steps let other events run in between, code that
 * resumes checks again that its device is still the registered one.
 */
#include "hub/tesmar_connection_hub.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "foundation/async.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "link/protocol/command_frame.h"
#include "foundation/completer.h"
#include "link/discovery/mdns_scan.h"

namespace quantorium {

namespace {

std::string joined(const std::vector<std::string>& items, const std::string& separator = ", ") {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

// Null for a plain Wi-Fi device as well as for a null pointer, so the result also tells whether an
// entry has been wrapped after a complete connection.
std::shared_ptr<ConnectedTesmarDevice> asWrapper(const std::shared_ptr<TesmarDevice>& device) {
  return std::dynamic_pointer_cast<ConnectedTesmarDevice>(device);
}

// The Wi-Fi device of a registry entry: the entry itself or the one its wrapper holds.
std::shared_ptr<TesmarWifiDevice> wifiOf(const std::shared_ptr<TesmarDevice>& device) {
  if (auto wrapper = asWrapper(device)) return wrapper->wifiDevice();
  return std::dynamic_pointer_cast<TesmarWifiDevice>(device);
}

// True only when the device itself answered that it does not know the command. Other failures give
// false, so a passing link problem does not get a command listed as unsupported.
bool isCommandNotFound(const SensorControllerFailure& failure) {
  if (failure.kind() != SensorControllerFailure::Kind::wifi || !failure.error()) return false;
  const auto* response = failure.error()->as<CommandResponseError>();
  return response && response->response == SetCommandResponses::commandNotFound;
}

bool sameRelease(const VersionNumber& a, const VersionNumber& b) {
  return a.major() == b.major() && a.minor() == b.minor() && a.patch() == b.patch() && a.hotfix() == b.hotfix();
}

// keepsZeroing applies this to the status before the loss and to the status after it; either one
// is enough to drop the old zeroing.
bool blocksCarriedZeroing(TesmarMeasurementStatus status) {
  return status == TesmarMeasurementStatus::ready || status == TesmarMeasurementStatus::zeroInProgress;
}

}  // namespace

std::string TesmarConnectionFailure::toString() const {
  switch (_kind) {
    case Kind::deviceNotKnown:
      return "DeviceNotKnownFailure()";
    case Kind::deviceReconnection:
      return "DeviceReconnectionFailure(" + _message + ")";
    case Kind::withInfo:
      return "TesmarConnectionFailureWithInfo(" + _message + ")";
  }
  return "TesmarConnectionFailure";
}

std::shared_ptr<TesmarDevice> DeviceRegistry::find(const std::string& id) const {
  for (const auto& [key, device] : _entries)
    if (key == id) return device;
  return nullptr;
}

// An existing entry is replaced where it stands, so exchanging a device for its wrapper, or back,
// does not move it in the list.
void DeviceRegistry::put(const std::string& id, std::shared_ptr<TesmarDevice> device) {
  for (auto& entry : _entries)
    if (entry.first == id) {
      entry.second = std::move(device);
      return;
    }
  _entries.emplace_back(id, std::move(device));
}

void DeviceRegistry::rename(const std::string& oldId, const std::string& newId) {
  // Without this return, the erase of newId below would remove the very entry that is to be
  // renamed.
  if (oldId == newId) return;
  auto device = find(oldId);
  // An unknown oldId must leave the entry under newId untouched, so this check comes before the
  // erase.
  if (!device) return;
  // Keeps ids unique: with entries A and B, renaming A to B drops the old B and leaves A's device,
  // at A's position, under B.
  erase(newId);
  for (auto& entry : _entries)
    if (entry.first == oldId) entry.first = newId;
}

bool DeviceRegistry::erase(const std::string& id) {
  const auto before = _entries.size();
  std::erase_if(_entries, [&](const auto& entry) { return entry.first == id; });
  return _entries.size() != before;
}

std::vector<std::string> DeviceRegistry::ids() const {
  std::vector<std::string> ids;
  for (const auto& entry : _entries) ids.push_back(entry.first);
  return ids;
}

// The writer casts by reference, so a device that is not a ConnectedTesmarDevice throws
// std::bad_cast; the repository's serialize() catches that and leaves the file as it was. The
// reader keeps its own copy of the links for the devices it builds.
HydratedDeviceCodec TesmarConnectionHub::staleDeviceCodec(TesmarWifiDevice::Links links) {
  return {
      [](const TesmarDevice& device) { return dynamic_cast<const ConnectedTesmarDevice&>(device).toJson(); },
      [links](const nlohmann::json& json) -> Result<std::string, std::shared_ptr<TesmarDevice>> {
        auto device = ConnectedTesmarDevice::fromJson(json, links);
        if (device.isFailure()) return Failure(device.failure().value_or("unreadable device"));
        return Success(std::shared_ptr<TesmarDevice>(std::move(device).value()));
      },
  };
}

std::shared_ptr<TesmarConnectionHub> TesmarConnectionHub::init(std::shared_ptr<StaleDeviceRepository> staleDevices,
                                                               TesmarConnectionHubLinks links) {
  if (!links.connections) throw std::invalid_argument("A connection hub needs the device connections");
  // Starting is a separate step because weak_from_this() and shared_from_this() work only once a
  // shared_ptr owns the hub, which is not yet so inside the constructor.
  auto hub = std::shared_ptr<TesmarConnectionHub>(new TesmarConnectionHub(std::move(staleDevices), std::move(links)));
  hub->start();
  return hub;
}

TesmarConnectionHub::TesmarConnectionHub(std::shared_ptr<StaleDeviceRepository> staleDevices,
                                         TesmarConnectionHubLinks links)
    : _staleRepository(std::move(staleDevices)),
      _links(std::move(links)),
      _registry(std::make_shared<DeviceRegistry>()),
      _registryStream(_registry),
      _log("TesmarConnectionHub: ", tesmarCommunicationLog()) {}

TesmarConnectionHub::~TesmarConnectionHub() = default;

void TesmarConnectionHub::start() {
  // The scan listener is in place before the remembered devices are restored, but no search starts
  // here; that takes searchForAvailableDevices().
  setScan(_links.scan ? _links.scan
                      : std::make_shared<MdnsScan>(connections().sharedNetworkInterfaceRepository(), clock()));
  _interfaceMonitor.cancel();
  // The timer holds the hub weakly, so the periodic check does not keep it alive.
  std::weak_ptr<TesmarConnectionHub> weak = weak_from_this();
  _interfaceMonitor = clock().periodic(kInterfaceCheckPeriod, [weak] {
    if (auto self = weak.lock()) self->checkBoundInterfaces();
  });
  runDetached(restoreStaleDevices());
}

// Ends the periodic interface check only; the subscriptions to the scan and to the devices stay as
// they are.
void TesmarConnectionHub::close() { _interfaceMonitor.cancel(); }

QCoro::Task<> TesmarConnectionHub::restoreStaleDevices() {
  // The task runs detached, so it holds the hub itself until the file has been read.
  auto keepAlive = shared_from_this();
  const auto devices = co_await _staleRepository->init();
  for (const auto& device : devices) {
    auto wrapper = asWrapper(device);
    if (!wrapper) continue;
    // The registry gets the bare Wi-Fi device as stale, while the wrapper with its last properties
    // goes to _staleDevices. If a scan has found the same id in the meantime, onNewDevice keeps
    // the found device.
    onNewDevice(wrapper->wifiDevice(), TesmarState::stale);
    _staleDevices[wrapper->id()] = wrapper;
    _log.debug("Added stale device: " + wrapper->id());
  }
}

void TesmarConnectionHub::setScan(std::shared_ptr<Scan> scan) {
  // The old scanner's subscription ends first, so late results from it are no longer taken in. The
  // new scanner must not be null, as it is used at once.
  _scanSubscription.cancel();
  _scan = std::move(scan);
  std::weak_ptr<TesmarConnectionHub> weak = weak_from_this();
  _scanSubscription = _scan->availableDevicesStream().listen([weak](const std::vector<DiscoveredDevice>& devices) {
    if (auto self = weak.lock()) self->handleAvailableDevices(devices);
  });
}

void TesmarConnectionHub::handleAvailableDevices(const std::vector<DiscoveredDevice>& devices) {
  for (const auto& found : devices) {
    // A find at a static address is created without an id, because probing an address does not
    // supply one here; onNewDevice may give it the id of a known device at that address.
    auto device = found.usesStaticIp
                      ? TesmarWifiDevice::staticIp(found.appIp, found.ip, found.port, std::nullopt, deviceLinks())
                      : TesmarWifiDevice::available(found.appIp, found.hostname, found.id, found.ip, found.name,
                                                    found.port, deviceLinks());
    onNewDevice(device, TesmarState::available);
  }
}

void TesmarConnectionHub::onNewDevice(std::shared_ptr<TesmarWifiDevice> device, TesmarState initialState) {
  // A device without a real id takes the id of the first entry with the same address and command
  // port, so that repeated sweeps do not list it again. Two devices on one address stay apart by
  // their ports.
  if (device->id().empty() || TesmarWifiDevice::isProvisionalId(device->id())) {
    for (const auto& [id, entry] : _registry->entries())
      if (entry->ip() == device->ip() && entry->commandPort() == device->commandPort()) {
        device->setId(id);
        break;
      }
  }
  const auto id = device->id();
  // Only a stale entry gives way to a new find. An available, connecting or connected one keeps
  // its device object, and the new object is dropped.
  if (auto known = _registry->find(id); known && known->state() != TesmarState::stale) return;
  _registry->put(id, device);
  cancelStateSubscription(id);
  // The queue is shared by the listener and the running handler, so it survives when the
  // subscription is moved to another id or removed.
  auto queue = std::make_shared<StateQueue>();
  std::weak_ptr<TesmarConnectionHub> weak = weak_from_this();
  std::weak_ptr<TesmarWifiDevice> weakDevice = device;
  // The device's own stream holds this callback, so a strong pointer to the device would form a
  // cycle and keep it alive.
  auto enqueue = [weak, weakDevice, queue](TesmarState state) {
    auto self = weak.lock();
    auto device = weakDevice.lock();
    if (!self || !device) return;
    queue->states.push_back(state);
    // One handling at a time per device, in arrival order.
    if (!queue->running) runDetached(self->processStates(device, queue));
  };
  Subscription subscription = device->stateStream().listen(enqueue);
  // Stored before the first state is queued: handling begins inside enqueue, and onConnected looks
  // the subscription up here when the id changes.
  _stateSubscriptions[id] = StateSubscription{std::move(subscription), queue};
  enqueue(initialState);
}

// QCoro tasks start at once, so running is set before the enqueue call that started this one goes
// on. States arriving during an await are only appended, and this loop picks them up. If a device
// is lost while its properties are being read, the stale state is handled after onConnected has
// returned.
QCoro::Task<> TesmarConnectionHub::processStates(std::shared_ptr<TesmarWifiDevice> device,
                                                 std::shared_ptr<StateQueue> queue) {
  auto keepAlive = shared_from_this();
  queue->running = true;
  while (!queue->states.empty()) {
    const auto state = queue->states.front();
    queue->states.pop_front();
    co_await onStateChanged(device, state);
  }
  queue->running = false;
}

bool TesmarConnectionHub::isEntryOf(const std::shared_ptr<TesmarDevice>& entry, const TesmarWifiDevice& device) const {
  if (!entry) return false;
  // Compares objects, not ids: a newer device object under the same id does not count as this one.
  if (entry.get() == &device) return true;
  auto wrapper = asWrapper(entry);
  return wrapper && wrapper->wifiDevice().get() == &device;
}

// With remove false, the cancelled subscription stays in the map until the next connection
// overwrites it or a later call erases it.
void TesmarConnectionHub::cancelChangeSubscription(const std::string& id, bool remove) {
  const auto found = _changeSubscriptions.find(id);
  if (found == _changeSubscriptions.end()) return;
  found->second.cancel();
  if (remove) _changeSubscriptions.erase(found);
}

void TesmarConnectionHub::cancelStateSubscription(const std::string& id) {
  const auto found = _stateSubscriptions.find(id);
  if (found == _stateSubscriptions.end()) return;
  found->second.subscription.cancel();
  _stateSubscriptions.erase(found);
}

// Puts the bare Wi-Fi device back in place of its wrapper, so the entry no longer counts as a
// completed connection and onConnected will read the properties anew.
void TesmarConnectionHub::resetConnectedDeviceToNormal(const std::string& id,
                                                       const std::shared_ptr<ConnectedTesmarDevice>& wrapper) {
  _registry->put(id, wrapper->wifiDevice());
  publish();
}

QCoro::Task<> TesmarConnectionHub::onStateChanged(std::shared_ptr<TesmarWifiDevice> device, TesmarState state) {
  const auto id = device->id();
  const auto entry = _registry->find(id);
  // A queued state can outlive its device's place in the registry; acting on it would change the
  // entry of the device that replaced it.
  if (!isEntryOf(entry, *device)) {
    _log.debug("Ignoring state from a replaced device: " + id);
    co_return;
  }
  const auto wrapper = asWrapper(entry);
  switch (state) {
    case TesmarState::available:
      if (wrapper) resetConnectedDeviceToNormal(id, wrapper);
      // A device seen as available is dropped from the remembered ones and comes back with its
      // next successful connection.
      _staleRepository->removeHydratedDevice(id);
      break;
    case TesmarState::connecting:
      break;
    case TesmarState::connected: {
      // This case returns early on every path, because the common end of the function would cancel
      // the change subscription that onConnected has just made.
      auto connected = co_await onConnected(device);
      if (!connected) co_return;
      // Uses the wrapper's id, not the one read at the start, since onConnected may have given the
      // device the id it reports.
      _registry->put(connected->id(), connected);
      publish();
      co_return;
    }
    case TesmarState::stale:
      if (wrapper) {
        // Kept for the next connection, where onConnected decides whether the zeroing still holds.
        // Without a wrapper there are no properties to keep.
        _staleProperties.insert_or_assign(id, wrapper->properties());
        _staleDevices[id] = wrapper;
        resetConnectedDeviceToNormal(id, wrapper);
      }
      break;
    case TesmarState::poweredOff:
      cancelChangeSubscription(id, true);
      _registry->erase(id);
      publish();
      _staleRepository->removeHydratedDevice(id);
      break;
  }
  // Reached after every state but connected: the properties of a device that is not connected are
  // no longer followed.
  cancelChangeSubscription(id, false);
  publish();
}

QCoro::Task<std::shared_ptr<ConnectedTesmarDevice>> TesmarConnectionHub::onConnected(
    std::shared_ptr<TesmarWifiDevice> device) {
  // A repeated connected state returns the present wrapper, without a second read of the
  // properties or another heartbeat.
  if (auto existing = asWrapper(_registry->find(device->id()))) {
    _log.trace("Already connected to device");
    co_return existing;
  }
  auto properties = co_await connectedDeviceProperties(device);
  const auto id = device->id();
  // The reads take several awaits, during which the device may have been replaced or lost. The
  // state is asked of the device itself because a newer state still waits in the queue behind this
  // handling.
  if (!isEntryOf(_registry->find(id), *device) || device->state() != TesmarState::connected) {
    _log.debug("Discarding properties from an obsolete connection: " + id);
    co_return std::shared_ptr<ConnectedTesmarDevice>();
  }
  if (!properties) {
    _log.warning("Failed to get properties");
    (void)co_await device->disconnect();
    co_return std::shared_ptr<ConnectedTesmarDevice>();
  }
  _log.debug("Connected device properties: " + properties->toString());

  const auto stale = _staleProperties.find(id);
  if (stale != _staleProperties.end()) {
    // A copy, because the erase below ends the map entry. The saved properties serve one
    // reconnection, whether or not the zeroing is carried over.
    const auto old = stale->second;
    _staleProperties.erase(stale);
    if (keepsZeroing(old, *properties)) {
      *properties = properties->withZeroingState(ZeroingState::zeroed);
      _log.debug("Preserved confirmed zeroing for continuing measurement " + id);
    }
  }

  // A device at a known address may now report another id (a device set up anew): the id it
  // reports is the one shown, streamed and written from now on, and the old one is forgotten.
  const bool known = !id.empty() && !TesmarWifiDevice::isProvisionalId(id);
  // Entered when a provisional or empty id is to be resolved, or when a real id differs from the
  // reported one. An empty report does not replace a real id.
  if (!known || (!properties->uniqueId.empty() && properties->uniqueId != id)) {
    const auto uid = properties->uniqueId;
    const auto other = _registry->find(uid);
    // The reported id may be taken over if nobody has it, if this device has it already, or if its
    // holder is merely stale, available or powered off. A holder that is connected or connecting
    // keeps it.
    const bool free = !other || isEntryOf(other, *device) ||
                      (other->state() != TesmarState::connected && other->state() != TesmarState::connecting);
    if (!free) {
      _log.warning("Ignoring duplicate hardware ID " + uid + " reported by " + device->ip());
      (void)co_await device->disconnect();
      // The device that came second loses its entry and its state listener; the holder of the id
      // is not touched.
      _registry->erase(id);
      cancelStateSubscription(id);
      publish();
      co_return std::shared_ptr<ConnectedTesmarDevice>();
    }
    device->setId(uid);
    _log.debug(std::string(known ? "Device ID changed: " : "Device ID resolved: ") + id + " -> " + uid);
    if (known) {
      cancelChangeSubscription(id, true);
      _staleDevices.erase(id);
      _staleRepository->removeHydratedDevice(id);
    }
    // Also drops another device's entry under the reported id, which the check above has found to
    // be replaceable.
    _registry->rename(id, uid);
    if (auto moved = _stateSubscriptions.find(id); moved != _stateSubscriptions.end()) {
      // Taken out of the map before the listener under the new id is cancelled and overwritten.
      // The queue moves along with it, so the handling now running and later states go on in
      // order, and a later cancel by the new id finds this listener.
      auto subscription = std::move(moved->second);
      _stateSubscriptions.erase(moved);
      cancelStateSubscription(uid);
      _stateSubscriptions[uid] = std::move(subscription);
    }
    // Takes the new id first, the reverse of the rename above.
    connections().resolveDeviceId(uid, id);
  }

  // Without its heartbeat a lost link would go unnoticed: such a device is not shown as connected.
  const auto heartbeat = co_await device->startHeartbeat();
  if (heartbeat.isFailure()) {
    _log.warning("Failed to start the heartbeat: " + heartbeat.toString());
    (void)co_await device->disconnect();
    co_return std::shared_ptr<ConnectedTesmarDevice>();
  }
  _log.debug("Heartbeat started");
  auto wrapper = std::make_shared<ConnectedTesmarDevice>(device, *properties);
  // The device is remembered only now, with its final id and a running heartbeat, so a connection
  // that failed on the way is not written to the file.
  _staleRepository->addHydratedDevice(wrapper);
  _log.debug("Device " + wrapper->toString() + " added to cache");
  std::weak_ptr<TesmarConnectionHub> weak = weak_from_this();
  // Replaces a subscription left cancelled by an earlier loss. The hub is held weakly, and each
  // property change publishes the registry again.
  _changeSubscriptions[device->id()] = wrapper->changes().listen([weak](const PropertiesChanged&) {
    if (auto self = weak.lock()) self->publish();
  });
  co_return wrapper;
}

// Reads one property after another. The result is empty when a required read fails, and
// onConnected then disconnects; optional reads fall back to a default instead.
QCoro::Task<std::optional<ConnectedDeviceProperties>> TesmarConnectionHub::connectedDeviceProperties(
    std::shared_ptr<TesmarWifiDevice> device) {
  ConnectedDeviceProperties p;
  // A required read that fails ends the whole step; the reads after it are not made.
#define QUANTORIUM_REQUIRED_READ(field, call) \
  {                                           \
    auto read = co_await device->call();      \
    if (read.isFailure()) co_return std::nullopt; \
    p.field = std::move(read).value();        \
  }
  QUANTORIUM_REQUIRED_READ(name, getName)
  QUANTORIUM_REQUIRED_READ(uniqueId, getDeviceId)
  QUANTORIUM_REQUIRED_READ(firmwareVersion, getFirmwareVersion)
  QUANTORIUM_REQUIRED_READ(hardwareVersion, getHardwareVersion)
  QUANTORIUM_REQUIRED_READ(amplificationLevel, amplificationLevel)
  QUANTORIUM_REQUIRED_READ(mask, mask)
  QUANTORIUM_REQUIRED_READ(measurementSettings, measurementSettings)
  QUANTORIUM_REQUIRED_READ(averagingFactor, averagingFactor)
  QUANTORIUM_REQUIRED_READ(sdCardInfo, sdCardInfo)
  QUANTORIUM_REQUIRED_READ(batteryStatus, battery)
  QUANTORIUM_REQUIRED_READ(systemStatus, systemStatus)
#undef QUANTORIUM_REQUIRED_READ
  std::vector<int> unsupported;
  auto samplingRateInfo = co_await device->samplingRateInfo();
  // A failure here leaves three zeros and the connection goes on. The command code is noted only
  // if the device does not know the command.
  if (samplingRateInfo.isSuccess()) {
    p.samplingRateInfo = samplingRateInfo.value();
  } else {
    p.samplingRateInfo = SamplingRateInfo{0.0, 0.0, 0.0};
    if (samplingRateInfo.failure() && isCommandNotFound(*samplingRateInfo.failure())) unsupported.push_back(2461);
  }
  auto plugId = co_await device->getPlugId();
  // Required like the reads at the top: without the plug id the whole step fails, and keepsZeroing
  // would have nothing to compare.
  if (plugId.isFailure()) co_return std::nullopt;
  p.plugId = plugId.value();
  // Relies on the firmware version read above. Older firmware is not asked, so its command code is
  // not listed as unsupported either.
  if (isFirmwareFeatureSupportedFor(FirmwareVersionFeatures::setSamplingRate, p.firmwareVersion)) {
    auto rate = co_await device->getSampleRateInHz();
    p.sampleRateInHz = rate.isSuccess() ? rate.value() : 0;
    if (rate.failure() && isCommandNotFound(*rate.failure())) unsupported.push_back(2473);
  }
  if (isFirmwareFeatureSupportedFor(FirmwareVersionFeatures::setWifiPower, p.firmwareVersion)) {
    auto power = co_await device->getWifiTxPower();
    // After a failure the field keeps its initial value.
    if (power.isSuccess()) p.wifiPower = power.value();
    if (power.failure() && isCommandNotFound(*power.failure())) unsupported.push_back(2113);
  }
  auto mac = co_await device->getMacAddress();
  p.macAdress = mac.isSuccess() ? mac.value() : "";
  if (mac.failure() && isCommandNotFound(*mac.failure())) unsupported.push_back(2104);

  const auto now = DateTime::fromSystemTime(clock().now(), false);
  auto clockSet = co_await device->setDatetime(now);
  // The result is only logged: a device that refuses the new time while measuring must still be
  // able to connect.
  if (clockSet.isSuccess()) {
    _log.debug("Set datetime to " + now.toString());
  } else {
    _log.debug("Set datetime failed, which is fair game for measuring devices, device is: " +
               device->internalState()->toString());
  }
  // The values from here to the date are set without asking the device. Zeroing starts as not
  // done; onConnected may raise it when a measurement went on across the loss.
  p.wifiSignalStrength = -1;
  p.temperature = -1;
  p.framesPerPacket = -1;
  p.matrixSpec = MatrixSpec{16, 16};
  p.zeroingState = ZeroingState::unZeroed;
  p.dateTime = std::nullopt;
  p.unsupportedCommandCodes = unsupported;
  co_return p;
}

// Clears old finds because onNewDevice ignores a device that is already listed as available: one
// that has moved to another address would otherwise keep its old one. Entries at static addresses
// stay.
void TesmarConnectionHub::clearNonStaticAvailableDevicesBeforeScan() {
  std::vector<std::string> ids;
  for (const auto& [id, entry] : _registry->entries()) {
    if (entry->state() != TesmarState::available) continue;
    auto wifi = wifiOf(entry);
    if (!wifi || !wifi->usesStaticIp()) ids.push_back(id);
  }
  if (ids.empty()) return;
  // Erased in a second pass, since removing entries during the loop above would invalidate its
  // iteration.
  for (const auto& id : ids) _registry->erase(id);
  _log.debug("Cleared non-static available devices before scan: " + joined(ids));
  publish();
}

QCoro::Task<HubResult> TesmarConnectionHub::searchForAvailableDevices() {
  auto keepAlive = shared_from_this();
  clearNonStaticAvailableDevicesBeforeScan();
  // A local copy keeps the started scanner alive if setScan() replaces it during the await.
  auto scan = _scan;
  co_await scan->start("TargetPlatform.windows");
  co_return Success<>::empty();
}

bool TesmarConnectionHub::keepsZeroing(const ConnectedDeviceProperties& before, const ConnectedDeviceProperties& now) {
  return before.zeroingState == ZeroingState::zeroed && !blocksCarriedZeroing(before.systemStatus.measurementStatus) &&
         !blocksCarriedZeroing(now.systemStatus.measurementStatus) && before.plugId == now.plugId &&
         sameRelease(before.firmwareVersion, now.firmwareVersion);
}

DevicesByState TesmarConnectionHub::groupDevicesByState(const DeviceRegistry& registry) {
  DevicesByState grouped;
  // Only states that occur get a key, and the devices under each keep the registry's order.
  for (const auto& [id, device] : registry.entries()) grouped[device->state()].push_back(device);
  return grouped;
}

void TesmarConnectionHub::publish() {
  // Listeners get the same registry object each time, not a snapshot, so they see later changes in
  // it even before the next event.
  _registryStream.add(_registry);
  auto grouped = groupDevicesByState(*_registry);
  const auto stale = grouped.find(TesmarState::stale);
  // The stale list is copied out before grouped is moved into the last stream. Without a stale
  // device, an empty list is sent.
  _staleStream.add(stale == grouped.end() ? std::vector<std::shared_ptr<TesmarDevice>>{} : stale->second);
  _byStateStream.add(std::move(grouped));
}

std::shared_ptr<TesmarWifiDevice> TesmarConnectionHub::deviceForId(const std::string& id) const {
  // The registry comes first because the wrapper in _staleDevices may hold an older device object
  // for the same id.
  if (auto entry = _registry->find(id)) return wifiOf(entry);
  const auto stale = _staleDevices.find(id);
  return stale == _staleDevices.end() ? nullptr : stale->second->wifiDevice();
}

// Calls for one id that overlap share a single attempt, and each gets its result or its exception.
QCoro::Task<HubResult> TesmarConnectionHub::attemptDeviceReconnection(std::string id) {
  auto keepAlive = shared_from_this();
  auto pending = _pendingReconnections.find(id);
  if (pending == _pendingReconnections.end()) {
    auto shared = std::make_shared<PendingReconnection>();
    // Listed before the attempt starts, so that a call made while it runs joins it.
    _pendingReconnections[id] = shared;
    // The lambda captures nothing and gets all it needs as parameters, because the coroutine keeps
    // copies of its parameters, whereas captures would end with the temporary lambda.
    runDetached([](std::shared_ptr<TesmarConnectionHub> self, std::string id,
             std::shared_ptr<PendingReconnection> shared) -> QCoro::Task<> {
      std::optional<HubResult> result;
      std::exception_ptr error;
      try {
        result = co_await self->runReconnection(id);
      } catch (...) {
        error = std::current_exception();
      }
      // Removed before the waiters are completed, so a call made in response to the result starts
      // a new attempt. The pointer comparison protects a newer attempt under the same id.
      if (auto it = self->_pendingReconnections.find(id); it != self->_pendingReconnections.end() && it->second == shared)
        self->_pendingReconnections.erase(it);
      shared->done = true;
      shared->result = result;
      shared->error = error;
      for (auto& waiter : std::exchange(shared->waiting, {})) {
        if (error) waiter->fail(error);
        else waiter->complete(*result);
      }
    }(keepAlive, id, shared));
    // The attempt may already be over, for example when the id is unknown. Its entry is then gone,
    // so the outcome is taken from the shared record.
    pending = _pendingReconnections.find(id);
    if (pending == _pendingReconnections.end()) {
      // The attempt ended without waiting.
      if (shared->error) std::rethrow_exception(shared->error);
      co_return *shared->result;
    }
  }
  auto shared = pending->second;
  auto waiter = std::make_shared<Completer<HubResult>>();
  shared->waiting.push_back(waiter);
  auto waiting = waiter->future();
  co_return co_await std::move(waiting);
}

QCoro::Task<HubResult> TesmarConnectionHub::runReconnection(std::string id) {
  auto device = deviceForId(id);
  if (!device) co_return Failure(TesmarConnectionFailure::deviceNotKnown());
  const auto state = device->state();
  if (state == TesmarState::connected) {
    _log.debug("Device " + id + " is already connected");
    co_return Success<>::empty();
  }
  // The last known address is tried first, which spares a scan when the device is still there. A
  // powered-off device goes straight to the scan.
  if (state == TesmarState::stale || state == TesmarState::available || state == TesmarState::connecting) {
    auto connected = co_await device->connect();
    if (connected.isSuccess()) co_return Success<>::empty();
    // A scan is meant to find a device under a new address; one with a static address has no
    // other, so the failure is final.
    if (device->usesStaticIp()) co_return Failure(TesmarConnectionFailure::deviceReconnection(connected.toString()));
  }
  co_return co_await scanAndReconnectDevice(id);
}

QCoro::Task<HubResult> TesmarConnectionHub::scanAndReconnectDevice(std::string id) {
  Completer<HubResult> found;
  auto connecting = std::make_shared<bool>(false);
  Subscription subscription;
  // The completer is passed by value, so this detached task can still complete it after the caller
  // has stopped waiting.
  auto connectFound = [](std::shared_ptr<TesmarWifiDevice> device, Completer<HubResult> found) -> QCoro::Task<> {
    auto connected = co_await device->connect();
    if (connected.isSuccess()) {
      found.complete(Success<>::empty());
    } else {
      found.complete(Failure(TesmarConnectionFailure::deviceReconnection(
          connected.failure() ? textOf(*connected.failure()) : std::string("failure"))));
    }
  };
  // Listens before the search starts, so a device found during the search is not missed. The
  // callback refers to locals of this coroutine, hence the cancel on the ways out below.
  subscription = _registryStream.stream().listen([&, connecting](const std::shared_ptr<DeviceRegistry>& registry) {
    // Every publish calls this, also those caused by the connection attempt itself; the flag keeps
    // it to one attempt.
    if (*connecting || found.isDone()) return;
    auto entry = registry->find(id);
    if (!entry || entry->state() != TesmarState::available) return;
    auto device = wifiOf(entry);
    if (!device) return;
    *connecting = true;
    subscription.cancel();
    runDetached(connectFound(device, found));
  });
  // A scan already under way is used as it is, and its finds arrive through the same registry
  // stream.
  if (!_scan->isScanning()) {
    auto searched = co_await searchForAvailableDevices();
    if (searched.isFailure()) {
      subscription.cancel();
      co_return searched;
    }
  }
  // The wait starts only once the search has returned.
  auto waiting = withTimeout(clock(), kReappearanceWait, found);
  // Bounds the search for the device and its connection together, as the completer is completed
  // only once connect() has returned. An empty result means the time ran out.
  auto result = co_await std::move(waiting);
  subscription.cancel();
  if (!result) co_return Failure(TesmarConnectionFailure::deviceReconnection("Device not found"));
  co_return *result;
}

QCoro::Task<HubResult> TesmarConnectionHub::connectToDeviceByIpWithKnownId(std::string ip, int port,
                                                                           std::string knownId) {
  auto keepAlive = shared_from_this();
  const auto interfaces = connections().networkInterfaceRepository().listInfo();
  // Finds the computer's own address from which the device can be reached; without one there is no
  // attempt and nothing is registered.
  const auto appIp = findMatchingInterfaceInfo(ip, interfaces);
  if (!appIp) {
    _log.error("No matching interface found for " + ip);
    co_return Failure(TesmarConnectionFailure::withInfo("No matching interface found for " + ip));
  }
  auto device = TesmarWifiDevice::staticIp(*appIp, ip, port, knownId, deviceLinks());
  // Registered before connecting, so that the state listener is there when the device becomes
  // connected.
  onNewDevice(device, TesmarState::available);
  auto connected = co_await device->connect();
  if (connected.isSuccess()) {
    _log.debug("Connected to device");
    co_return Success<>::empty();
  }
  _log.warning("Failed to connect to device");
  // Read again, because onNewDevice or onConnected may have changed the id since the device was
  // made.
  const auto id = device->id();
  cancelStateSubscription(id);
  _registry->erase(id);
  publish();
  co_return Failure(TesmarConnectionFailure::withInfo(connected.toString()));
}

// Clears the saved properties, the wrapper and the file entry even when the registry does not list
// the id; that case only adds a warning and publishes nothing.
void TesmarConnectionHub::deleteStaleDevice(const std::string& id) {
  _staleProperties.erase(id);
  _staleDevices.erase(id);
  _staleRepository->removeHydratedDevice(id);
  if (!_registry->erase(id)) {
    _log.warning("Attempted to remove non-existent device: " + id);
    return;
  }
  publish();
}

void TesmarConnectionHub::checkBoundInterfaces() {
  // Keeps a check from starting inside another one, should disposing a connection lead back here.
  if (_checkingInterfaces) return;
  _checkingInterfaces = true;
  try {
    std::set<std::string> addresses;
    for (const auto& interface : connections().networkInterfaceRepository().listInfo())
      for (const auto& address : interface.addresses) addresses.insert(address.toString().toStdString());
    std::vector<std::string> list(addresses.begin(), addresses.end());
    _log.debug("Polled network interfaces: {" + joined(list) + "}. Checking connected devices for missing interfaces.");
    // A copy: disposing moves the device to stale, which changes the registry.
    const auto entries = _registry->entries();
    for (const auto& [id, entry] : entries) {
      auto device = wifiOf(entry);
      if (!device) continue;
      const auto state = device->internalState()->stateName();
      // Both names stand for a live link; in other states there is no connection to give up.
      if (state != "Connected" && state != "Measuring") continue;
      const auto bound = device->hostInterface();
      if (!bound || addresses.contains(*bound)) continue;
      _log.warning("Host interface " + *bound + " missing for device " + id + ", disposing command dispatcher.");
      device->disposeConnection("Host interface " + *bound + " missing");
    }
  } catch (const std::exception& error) {
    // A failed poll is only logged, and the flag below is still cleared, so the next period checks
    // again.
    _log.warning(std::string("Failed to poll network interfaces: ") + error.what());
  }
  _checkingInterfaces = false;
}

}  // namespace quantorium
