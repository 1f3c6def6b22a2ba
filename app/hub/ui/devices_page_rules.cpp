/*
 * Turns a DeviceConnectionState into what the devices page shows: columns and tile width, the USB
 * search notice, and failure or plug id alerts. The free functions keep nothing between calls. The
 * two watches compare the new state with ids kept from the previous one and then overwrite that
 * memory, so they have to see the states in order.
 */
#include "hub/ui/devices_page_rules.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "hub/device_connection_bloc.h"
#include "link/discovery/scan.h"

namespace quantorium {

bool platformShowsCameras(const QuantoriumPlatformCapabilities& capabilities) {
  // The Linux desktop takes the Windows branch.
  return capabilities.platform == TargetPlatform::windows || capabilities.platform == TargetPlatform::macOS ||
         capabilities.platform == TargetPlatform::linux;
}

namespace {

std::string addressOf(const TesmarDevice& device) { return device.ip() + ":" + std::to_string(device.port()); }

// The set is sorted by id, so the failure watch names the lowest id, not the first in the list. A
// missing group gives an empty set.
std::set<std::string> idsIn(const DeviceConnectionState& state, TesmarState group) {
  std::set<std::string> ids;
  const auto found = state.tesmarDevices().find(group);
  if (found == state.tesmarDevices().end()) return ids;
  for (const auto& device : found->second) {
    if (device) ids.insert(device->id());
  }
  return ids;
}

}  // namespace

// Clamping before the cast keeps width 0 at one column and a huge width within int range; 1300 /
// 600 floors to 2.
int devicesPageColumns(double width) {
  const double columns = std::floor(width / 600.0);
  return static_cast<int>(std::clamp(columns, 1.0, 3.0));
}

// At 1300 there are two columns and one gap, so a tile is (1300 - 12) / 2 = 644.
double devicesPageTileWidth(double width) {
  const int columns = devicesPageColumns(width);
  return (width - (columns - 1) * 12.0) / columns;
}

UsbSearchNotice usbSearchNotice(const DeviceConnectionState& state) {
  using namespace std::chrono_literals;
  if (state.searchStatus()->isSearchingUsb()) {
    return {UsbSearchNotice::Kind::searching, "Scanning for USB devices... This may take 15-30 seconds", 45s};
  }
  const auto& devices = state.usbDevices();
  if (devices.empty()) return {};
  std::string text = "Found " + std::to_string(devices.size()) + " device" + (devices.size() == 1 ? "" : "s");
  // One device without a count is enough: three devices then give "Found 3 devices. Loading
  // measurement info..." for 5 seconds instead of 2.
  const bool loading =
      std::any_of(devices.begin(), devices.end(), [](const auto& device) { return !device.measurementCount; });
  if (loading) text += ". Loading measurement info...";
  return {UsbSearchNotice::Kind::found, text, loading ? 5000ms : 2000ms};
}

std::string ConnectionFailureWatch::nameOf(const std::string& id) const {
  const auto known = _names.find(id);
  return known == _names.end() ? id : known->second;
}

// A fresh watch has no earlier ids, so a device already stale in its first state gives a notice.
std::optional<ConnectionNotice> ConnectionFailureWatch::onState(const DeviceConnectionState& state) {
  auto staleNow = idsIn(state, TesmarState::stale);
  auto connectingNow = idsIn(state, TesmarState::connecting);
  std::map<std::string, std::string> connectingAddresses;
  if (const auto found = state.tesmarDevices().find(TesmarState::connecting); found != state.tesmarDevices().end()) {
    for (const auto& device : found->second) {
      if (device) connectingAddresses[device->id()] = addressOf(*device);
    }
  }
  std::set<std::string> stillTrying = connectingNow;
  std::set<std::string> connectedNow;
  std::map<std::string, std::string> connectedAddresses;
  for (const auto& device : state.connectedDevices()) {
    if (!device) continue;
    connectedNow.insert(device->id());
    connectedAddresses[device->id()] = addressOf(*device);
    // The name is kept after the connection ends, so a device that goes stale can still be told by
    // it.
    if (!device->properties().name.empty()) _names[device->id()] = device->properties().name;
  }
  stillTrying.insert(connectedNow.begin(), connectedNow.end());
  // A lost device that is back, or that the user forgot, may be told again.
  std::erase_if(_lost, [&](const std::string& id) {
    // A lost device that alternates between stale and connecting stays in the set, which keeps its
    // failed retries quiet.
    return connectedNow.contains(id) || (!staleNow.contains(id) && !connectingNow.contains(id));
  });
  // A device found by its address connects under the id it reports, so its provisional id leaves
  // the connecting list as a newly connected id arrives: that is a success, not a failure. So is a
  // device that reports another id than the one it was known by (set up anew), at its address.
  std::set<std::string> arrived;
  std::set_difference(connectedNow.begin(), connectedNow.end(), _connected.begin(), _connected.end(),
                      std::inserter(arrived, arrived.end()));
  const auto arrivedAt = [&](const std::string& address) {
    return std::find_if(arrived.begin(), arrived.end(), [&](const std::string& id) { return connectedAddresses[id] == address; });
  };
  std::optional<ConnectionNotice> notice;
  for (const auto& id : staleNow) {
    if (!_stale.contains(id) && !_lost.contains(id)) {
      notice = ConnectionNotice{ConnectionNotice::Kind::stoppedAnswering, nameOf(id)};
      _lost.insert(id);
      break;
    }
  }
  if (!notice) {
    for (const auto& id : _connecting) {
      if (stillTrying.contains(id)) continue;
      // The address comes from the previous state, since the id has left the connecting list.
      // Erasing the match lets one arrival account for one vanished id. This precedes the lost
      // check, so a lost device back under a new id uses up its own arrival instead of leaving it
      // to excuse an unrelated provisional id.
      if (const auto known = _connectingAddresses.find(id); known != _connectingAddresses.end()) {
        if (const auto same = arrivedAt(known->second); same != arrived.end()) {
          arrived.erase(same);
          continue;
        }
      }
      if (_lost.contains(id)) continue;
      if (isProvisionalId(id) && !arrived.empty()) {
        arrived.erase(arrived.begin());
        continue;
      }
      notice = ConnectionNotice{ConnectionNotice::Kind::couldNotConnect, nameOf(id)};
      break;
    }
  }
  // The memory is replaced last, as the comparisons above need the previous ids.
  _stale = std::move(staleNow);
  _connecting = std::move(connectingNow);
  _connectingAddresses = std::move(connectingAddresses);
  _connected = std::move(connectedNow);
  return notice;
}

std::optional<std::string> PlugIdWatch::onState(const DeviceConnectionState& state) {
  const auto connected = state.connectedDevices();
  auto invalid = [](const auto& device) { return device && device->properties().plugId == kInvalidPlugId; };
  // Only a device that was connecting in the previous state triggers the alert. If A was already
  // connected with the invalid id and B now follows, the text names both: "A, B".
  const bool triggered = std::any_of(connected.begin(), connected.end(), [&](const auto& device) {
    return invalid(device) && _connecting.contains(device->id());
  });
  _connecting = idsIn(state, TesmarState::connecting);
  if (!triggered) return std::nullopt;
  std::string ids;
  for (const auto& device : connected) {
    if (!invalid(device)) continue;
    if (!ids.empty()) ids += ", ";
    ids += device->id();
  }
  return "The device(s) " + ids + " does not have a valid Plug ID. Please make sure, the plug is properly connected.";
}

}  // namespace quantorium
