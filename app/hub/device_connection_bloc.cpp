/*
 * Holds the device lists, the ids of initialising devices and the search flags in one state that
 * events change. Hub, USB and simulated lists arrive on streams and become events; onEvent copies
 * the current state with parts replaced and emits it. Hub and simulated lists pass through
 * updateDevices, which merges in the simulated devices and works out which connected devices are
 * new. Events run concurrently, so others are handled while a search waits, and a status read
 * before the wait may be out of date after it. DeviceConnectionMediator requests the swap of a
 * changed wrapper.
 */
#include "hub/device_connection_bloc.h"

#include <algorithm>

#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"

namespace quantorium {

namespace {

using device_connection_detail::UpdateDevices;
using device_connection_detail::UpdateSearchStatus;
using device_connection_detail::UpdateUsbDevices;

constexpr TesmarState kStateOrder[] = {TesmarState::available, TesmarState::connecting, TesmarState::connected,
                                       TesmarState::stale, TesmarState::poweredOff};

// Uses the same wrapper filter as connectedDevices(), so updateDevices compares like with like: a
// plain device in the connected group counts in neither set.
std::set<std::string> connectedIds(const DevicesByState& grouping) {
  std::set<std::string> ids;
  const auto connected = grouping.find(TesmarState::connected);
  if (connected == grouping.end()) return ids;
  for (const auto& device : connected->second)
    if (std::dynamic_pointer_cast<ConnectedTesmarDevice>(device)) ids.insert(device->id());
  return ids;
}

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// ---- SearchStatus ----------------------------------------------------------------------------

std::shared_ptr<const SearchStatus> SearchStatus::idle() { return of(false, false); }

std::shared_ptr<const SearchStatus> SearchStatus::of(bool isSearchingUsb, bool isSearchingTesmar,
                                                     std::optional<std::string> errorMessage) {
  return std::make_shared<const SearchStatus>(isSearchingUsb, isSearchingTesmar, std::move(errorMessage));
}

// Neither method carries the error message over, so setting a flag also clears an earlier error.
std::shared_ptr<const SearchStatus> SearchStatus::searchUsb(bool value) const { return of(value, _tesmar); }
std::shared_ptr<const SearchStatus> SearchStatus::searchTesmar(bool value) const { return of(_usb, value); }

std::string SearchStatus::toString() const {
  return "SearchStatus(isSearchingUsb: " + flag(_usb) + ", isSearchingTesmar: " + flag(_tesmar) +
         ", errorMessage: " + (_error ? *_error : std::string("null")) + ")";
}

// ---- DeviceConnectionState -------------------------------------------------------------------

std::vector<std::shared_ptr<ConnectedTesmarDevice>> DeviceConnectionState::connectedDevices() const {
  std::vector<std::shared_ptr<ConnectedTesmarDevice>> devices;
  const auto connected = _tesmarDevices.find(TesmarState::connected);
  if (connected == _tesmarDevices.end()) return devices;
  for (const auto& device : connected->second)
    if (auto wrapper = std::dynamic_pointer_cast<ConnectedTesmarDevice>(device)) devices.push_back(std::move(wrapper));
  return devices;
}

// The revision goes up with each device list, even one holding the same device objects, so the
// copy differs from the state it came from. The other copying methods leave the revision alone.
DeviceConnectionState DeviceConnectionState::withTesmarDevices(DevicesByState devices) const {
  auto copy = *this;
  copy._tesmarDevices = std::move(devices);
  ++copy._revision;
  return copy;
}

DeviceConnectionState DeviceConnectionState::withUsbDevices(std::vector<UsbDeviceInfo> devices) const {
  auto copy = *this;
  copy._usbDevices = std::move(devices);
  return copy;
}

DeviceConnectionState DeviceConnectionState::withInitializingDeviceIds(std::set<std::string> ids) const {
  auto copy = *this;
  copy._initializing = std::move(ids);
  return copy;
}

DeviceConnectionState DeviceConnectionState::withSearchStatus(std::shared_ptr<const SearchStatus> status) const {
  auto copy = *this;
  copy._searchStatus = std::move(status);
  return copy;
}

// The search status is compared by pointer, so two statuses with equal flags from separate of()
// calls still make the states unequal.
bool operator==(const DeviceConnectionState& a, const DeviceConnectionState& b) {
  return a._revision == b._revision && a._tesmarDevices == b._tesmarDevices && a._usbDevices == b._usbDevices &&
         a._initializing == b._initializing && a._searchStatus == b._searchStatus;
}

std::string DeviceConnectionState::toString() const {
  std::string groups;
  for (const auto& [state, devices] : _tesmarDevices) {
    std::string ids;
    for (const auto& device : devices) ids += (ids.empty() ? "" : ", ") + device->id();
    groups += (groups.empty() ? "" : ", ") + textOf(state) + ": [" + ids + "]";
  }
  std::string initializing;
  for (const auto& id : _initializing) initializing += (initializing.empty() ? "" : ", ") + id;
  return "DeviceConnectionState(tesmarDevices: {" + groups + "}, usbDevices: " + std::to_string(_usbDevices.size()) +
         ", initializingDeviceIds: {" + initializing + "}, revision: " + std::to_string(_revision) +
         ", searchStatus: " + _searchStatus->toString() + ")";
}

// ---- DeviceConnectionBloc --------------------------------------------------------------------

DeviceConnectionBloc::DeviceConnectionBloc(std::shared_ptr<TesmarConnectionHub> hub,
                                           std::shared_ptr<SimulatedTesmarRepository> simulated,
                                           std::shared_ptr<UsbConnectionHub> usb)
    : Bloc(DeviceConnectionState(), EventProcessing::concurrent),
      _hub(std::move(hub)),
      _simulated(std::move(simulated)),
      _usb(std::move(usb)) {
  if (_hub && !_hubDevices.isActive()) {
    _hubDevices = _hub->devicesByStateStream().listen([this](const DevicesByState& grouping) {
      try {
        Bloc::add(UpdateDevices{grouping});
      } catch (const std::exception& error) {
        zelvoLog()->error(std::string("Device list from the connection hub failed: ") + error.what());
        zelvoLog()->error(StackTrace::current().toString());
      }
    });
  }
  if (_usb && !_usbDevices.isActive()) {
    _usbDevices = _usb->devicesStream().listen([this](const std::vector<UsbDeviceInfo>& devices) {
      try {
        Bloc::add(UpdateUsbDevices{devices});
      } catch (const std::exception&) {
        // Errors of the USB list are not the device state's concern.
      }
    });
  }
  if (_simulated && !_simulatedDevices.isActive()) {
    _simulatedDevices = _simulated->devicesStream().listen([this](const SimulatedDeviceList& devices) {
      try {
        // The list is kept because later hub lists have to be merged with it too. It is sent
        // merged with the current lists, since UpdateDevices replaces the whole grouping and the
        // simulated list alone would drop the other devices.
        _lastSimulated = devices;
        Bloc::add(UpdateDevices{mergeSimulatedDevices(state().tesmarDevices())});
      } catch (const std::exception& error) {
        zelvoLog()->error(std::string("Simulated device list failed: ") + error.what());
      }
    });
  }
}

DeviceConnectionBloc::~DeviceConnectionBloc() = default;

void DeviceConnectionBloc::close() {
  // The listeners stop before the bloc closes, so none of them adds an event to a closed bloc.
  _hubDevices.cancel();
  _simulatedDevices.cancel();
  _usbDevices.cancel();
  Bloc::close();
}

// Removes the ids known to the repository from the groups, then adds the last simulated list under
// each device's present state. A simulated device that went from available to connected thus
// leaves the first group and appears once, in the second.
DevicesByState DeviceConnectionBloc::mergeSimulatedDevices(const DevicesByState& grouping) const {
  DevicesByState merged = grouping;
  const std::set<std::string> simulatedIds =
      _simulated ? _simulated->simulatedDeviceIds() : std::set<std::string>{};
  for (const auto state : kStateOrder) {
    const auto list = merged.find(state);
    if (list == merged.end()) continue;
    std::erase_if(list->second, [&](const auto& device) { return simulatedIds.contains(device->id()); });
  }
  for (const auto& device : _lastSimulated) {
    auto& list = merged[device->state()];
    const bool listed =
        std::any_of(list.begin(), list.end(), [&](const auto& other) { return other->id() == device->id(); });
    if (!listed) list.push_back(device);
  }
  return merged;
}

// The event is taken by value, so it lives in the coroutine frame and the get_if pointers stay
// valid. Only the two search branches wait; the others read the state and emit without suspending,
// so no other event comes in between.
QCoro::Task<> DeviceConnectionBloc::onEvent(DeviceConnectionEvent event) {
  if (auto* started = std::get_if<DeviceInitializationStarted>(&event)) {
    auto ids = state().initializingDeviceIds();
    ids.insert(started->deviceId);
    emit(state().withInitializingDeviceIds(std::move(ids)));
  } else if (auto* finished = std::get_if<DeviceInitializationFinished>(&event)) {
    auto ids = state().initializingDeviceIds();
    ids.erase(finished->deviceId);
    emit(state().withInitializingDeviceIds(std::move(ids)));
  } else if (std::holds_alternative<SearchUsbDevices>(event)) {
    co_await search(SearchKind::usb);
  } else if (std::holds_alternative<SearchTesmarDevices>(event)) {
    co_await search(SearchKind::tesmar);
  } else if (auto* update = std::get_if<UpdateConnectedDevice>(&event)) {
    // Swaps the object where it stands, without moving it to another group or touching the
    // initialising ids. equals() also finds a listed object that is not the same pointer as the
    // previous device.
    DevicesByState devices = state().tesmarDevices();
    for (auto& [deviceState, list] : devices)
      for (auto& device : list)
        if (device == update->previousDevice || device->equals(update->previousDevice.get())) {
          device = update->updatedDevice;
        }
    emit(state().withTesmarDevices(std::move(devices)));
  } else if (auto* usbDevices = std::get_if<UpdateUsbDevices>(&event)) {
    emit(state().withUsbDevices(std::move(usbDevices->devices)));
  } else if (auto* devices = std::get_if<UpdateDevices>(&event)) {
    updateDevices(devices->grouping);
  } else if (auto* status = std::get_if<UpdateSearchStatus>(&event)) {
    emit(state().withSearchStatus(std::move(status->status)));
  }
}

void DeviceConnectionBloc::updateDevices(const DevicesByState& grouping) {
  std::set<std::string> before;
  for (const auto& device : state().connectedDevices()) before.insert(device->id());
  auto merged = mergeSimulatedDevices(grouping);
  const auto after = connectedIds(merged);
  auto initializing = state().initializingDeviceIds();
  // A device counts as initialising from its arrival in the connected group until it is
  // configured or leaves the group.
  for (const auto& id : before)
    if (!after.contains(id)) initializing.erase(id);
  // With {A, B} before and {B, C} after, A is removed, C is added and B keeps what it had, so a
  // connected device that has finished initialising isn't marked again.
  for (const auto& id : after)
    if (!before.contains(id)) initializing.insert(id);
  // Both parts go out in a single emit, so no state shows a newly arrived device without its
  // initialising mark.
  emit(state().withTesmarDevices(std::move(merged)).withInitializingDeviceIds(std::move(initializing)));
}

// Adds two events: the first carries the message, the second has the same flags without it, so the
// error doesn't stay in the state. When a USB search fails while the Wi-Fi one runs, they are
// (false, true, message) and (false, true).
void DeviceConnectionBloc::reportFailedSearch(bool usb) {
  const auto& now = *state().searchStatus();
  const bool usbFlag = usb ? false : now.isSearchingUsb();
  const bool tesmarFlag = usb ? now.isSearchingTesmar() : false;
  Bloc::add(UpdateSearchStatus{SearchStatus::of(usbFlag, tesmarFlag, std::string(kDeviceSearchErrorMessage))});
  Bloc::add(UpdateSearchStatus{SearchStatus::of(usbFlag, tesmarFlag)});
}

QCoro::Task<> DeviceConnectionBloc::search(SearchKind kind) {
  // Shared ownership keeps the bloc alive until the search ends, since its state is used after the
  // wait. lock() yields null, without throwing, when no shared_ptr owns the bloc.
  auto keepAlive = weak_from_this().lock();
  const bool usb = kind == SearchKind::usb;
  const auto status = state().searchStatus();
  if (usb) zelvoLog()->debug("Searching USB devices (is searching: " + status->toString() + ")");
  // Allows one search of each kind at a time. The flag is raised before the first wait, so a
  // second request finds it set; USB and Wi-Fi searches may overlap.
  if (usb ? status->isSearchingUsb() : status->isSearchingTesmar()) co_return;
  emit(state().withSearchStatus(usb ? status->searchUsb(true) : status->searchTesmar(true)));
  bool failed = false;
  try {
    if (usb) {
      auto hub = _usb;
      auto searching = hub->searchForAvailableDevices();
      failed = (co_await std::move(searching)).isFailure();
      if (failed) zelvoLog()->debug("USB search failed");
    } else {
      auto hub = _hub;
      auto searching = hub->searchForAvailableDevices();
      failed = (co_await std::move(searching)).isFailure();
    }
  } catch (const std::exception& error) {
    const std::string text = std::string(usb ? "USB" : "Wi-Fi") + " device search failed: " + error.what();
    zelvoLog()->log(usb ? LogLevel::error : LogLevel::warning, text,
                    {.error = error.what(), .stackTrace = StackTrace::current()});
    // A thrown error takes the same path as a returned failure, so the search flag is lowered
    // either way.
    failed = true;
  }
  if (failed) {
    reportFailedSearch(usb);
    co_return;
  }
  // The status is read afresh because the other search may have changed its flag during the wait.
  // If USB starts from (false, false) and Wi-Fi joins to make (true, true), the end of USB must
  // leave (false, true); the status read at the top would give (false, false).
  const auto now = state().searchStatus();
  Bloc::add(UpdateSearchStatus{usb ? now->searchUsb(false) : now->searchTesmar(false)});
}

// ---- DeviceConnectionMediator ----------------------------------------------------------------

void DeviceConnectionMediator::synchronize(DeviceConnectionBloc& bloc,
                                           const std::shared_ptr<ConnectedTesmarDevice>& device) {
  const auto& groups = bloc.state().tesmarDevices();
  const auto connected = groups.find(TesmarState::connected);
  if (connected == groups.end()) return;
  const auto id = device->decorated()->id();
  // Devices are matched by id, and an event is added only if equals() then finds a difference; a
  // device that has left the connected group is ignored.
  const auto found = std::find_if(connected->second.begin(), connected->second.end(),
                                  [&](const auto& listed) { return listed->id() == id; });
  if (found == connected->second.end() || device->equals(found->get())) return;
  // The listed object goes along as the previous device, which onEvent looks for when it makes the
  // swap.
  bloc.add(UpdateConnectedDevice{device, *found});
}

}  // namespace quantorium
