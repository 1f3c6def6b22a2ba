/*
 * Holds the active mask with its switched-on areas, works out which cells they select on a device,
 * and carries the choice over to the next run. Each state change builds a complete new
 * TesmarMaskState and goes through publish, which emits it and then writes the file and area ids
 * to the store, but not the pending measurement. The measurement baseline lives beside the state,
 * so capturing it emits nothing. ActiveAreaMediator feeds device connections into the validity
 * check.
 */
#include "mask_model/tesmar_mask_cubit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>

#include "hub/device_connection_bloc.h"

namespace quantorium {

namespace {
constexpr const char* kFileKey = "file";
constexpr const char* kActiveAreaIdsKey = "activeAreaIds";
}  // namespace

TesmarMaskState::TesmarMaskState(StoredTesmarMaskRef stored, std::set<std::string> activeAreaIds,
                                 std::optional<std::string> pendingMeasurementId)
    : _stored(std::move(stored)),
      _activeAreaIds(std::move(activeAreaIds)),
      _pendingMeasurementId(std::move(pendingMeasurementId)) {}

std::vector<TesmarArea> TesmarMaskState::activeAreas() const {
  std::vector<TesmarArea> areas;
  if (!_stored) return areas;
  for (const auto& area : _stored->mask->areas()) {
    if (_activeAreaIds.contains(area.uuid())) areas.push_back(area);
  }
  return areas;
}

// No value means that no area names the device; an empty list means that some area does, but no
// switched-on area selects cells there.
std::optional<std::vector<TesmarAreaCell>> TesmarMaskState::activeAreaCellsForDevice(const std::string& deviceId) const {
  if (!_stored) return std::nullopt;
  const auto& areas = _stored->mask->areas();
  const bool mentioned = std::any_of(areas.begin(), areas.end(), [&](const TesmarArea& area) {
    return std::any_of(area.areasForDevices().begin(), area.areasForDevices().end(),
                       [&](const auto& part) { return part.deviceId() == deviceId; });
  });
  if (!mentioned) return std::nullopt;
  std::vector<TesmarAreaCell> cells;
  std::unordered_map<int, std::size_t> positions;
  for (const auto& area : areas) {
    if (!_activeAreaIds.contains(area.uuid())) continue;
    for (const auto& part : area.areasForDevices()) {
      if (part.deviceId() != deviceId) continue;
      for (const auto& cell : part.activeCells()) {
        // emplace keeps an existing entry and returns it, so a repeated number is overwritten in
        // place by the later area's cell. Numbers 4, 7 followed by 7, 9 give 4, 7, 9, with 7 from
        // the second area.
        const auto [at, added] = positions.emplace(cell.cell.scanningOrderNumber(), cells.size());
        if (added) {
          cells.push_back(cell);
        } else {
          cells[at->second] = cell;
        }
      }
    }
  }
  return cells;
}

// The base configuration and position come from the first switched-on area that has the device,
// while the selected cells are gathered from all switched-on areas.
TesmarConfiguration TesmarMaskState::configurationForDevice(const std::string& deviceId,
                                                            const TesmarConfiguration& configuration) const {
  if (_activeAreaIds.empty() || !_stored) return configuration;
  const TesmarAreaForDevice* first = nullptr;
  for (const auto& area : _stored->mask->areas()) {
    if (!_activeAreaIds.contains(area.uuid())) continue;
    for (const auto& part : area.areasForDevices()) {
      if (part.deviceId() == deviceId) {
        first = &part;
        break;
      }
    }
    if (first) break;
  }
  if (!first) return configuration;
  // The fallback is not reached: a part for the device was found above, so
  // activeAreaCellsForDevice has a value.
  return TesmarAreaForDevice(deviceId, first->initialConfiguration(), first->position(),
                             activeAreaCellsForDevice(deviceId).value_or(std::vector<TesmarAreaCell>{}))
      .configurationIncludingSelectionOfCells();
}

std::string TesmarMaskState::toString() const {
  std::string ids;
  for (const auto& id : _activeAreaIds) ids += (ids.empty() ? "" : ", ") + id;
  return "TesmarMaskState(stored: " + (_stored ? _stored->file.string() : std::string("null")) + ", activeAreaIds: {" +
         ids + "}, pendingMeasurementId: " + _pendingMeasurementId.value_or("null") + ")";
}

TesmarMaskCubit::TesmarMaskCubit(std::shared_ptr<PersistedStateStore> store)
    : Cubit(TesmarMaskState()), _store(std::move(store)) {}

// Emits first and then stores what state() holds. Without a mask the stored entry is removed, so a
// later restoreFrom finds nothing to bring back.
void TesmarMaskCubit::publish(TesmarMaskState next) {
  emit(std::move(next));
  if (!_store) return;
  const auto& current = state();
  if (!current.stored()) {
    _store->remove(kStorageKey);
    return;
  }
  nlohmann::ordered_json json;
  json[kFileKey] = current.stored()->file.string();
  json[kActiveAreaIdsKey] = nlohmann::ordered_json::array();
  for (const auto& id : current.activeAreaIds()) json[kActiveAreaIdsKey].push_back(id);
  _store->write(kStorageKey, json);
}

void TesmarMaskCubit::setMask(std::shared_ptr<const TesmarMask> mask, std::filesystem::path file,
                              std::optional<std::string> pendingMeasurementId) {
  // A null mask leaves the current one active; clear is the way to drop it.
  if (!mask) return;
  std::set<std::string> ids;
  for (const auto& area : mask->areas()) ids.insert(area.uuid());
  // A new StoredTesmarMask is made on each call, and states compare it by identity, so setting the
  // same mask again gives an unequal state.
  publish(TesmarMaskState(std::make_shared<const StoredTesmarMask>(StoredTesmarMask{std::move(file), std::move(mask)}),
                          std::move(ids), std::move(pendingMeasurementId)));
}

// The pending id may outlive the mask: removing a mask can itself be the change that awaits a
// decision.
void TesmarMaskCubit::clear(std::optional<std::string> pendingMeasurementId) {
  publish(TesmarMaskState(nullptr, {}, std::move(pendingMeasurementId)));
}

void TesmarMaskCubit::toggleArea(const std::string& areaId) {
  const auto& current = state();
  if (!current.stored()) return;
  const auto& areas = current.stored()->mask->areas();
  if (std::none_of(areas.begin(), areas.end(), [&](const TesmarArea& area) { return area.uuid() == areaId; })) return;
  auto ids = current.activeAreaIds();
  // erase returns the number of ids removed, so an area that was on goes off, and zero means it
  // has to be switched on.
  if (!ids.erase(areaId)) ids.insert(areaId);
  publish(TesmarMaskState(current.stored(), std::move(ids), current.pendingMeasurementId()));
}

// Areas that are switched off count too, as do parts without selected cells; one missing device
// drops the whole mask.
void TesmarMaskCubit::checkActiveMaskValidity(const std::vector<std::string>& connectedDeviceIds) {
  const auto& current = state();
  if (!current.stored() || current.pendingMeasurementId()) return;
  for (const auto& area : current.stored()->mask->areas()) {
    for (const auto& part : area.areasForDevices()) {
      if (std::find(connectedDeviceIds.begin(), connectedDeviceIds.end(), part.deviceId()) == connectedDeviceIds.end()) {
        publish(TesmarMaskState());
        // Going on would walk the areas of a state that has just been replaced.
        return;
      }
    }
  }
}

// A null baseline is a valid capture, meaning the measurement began without a mask; that is why
// the id, not the baseline, tells whether one was taken.
void TesmarMaskCubit::captureMeasurementBaseline(const std::string& measurementId) {
  if (_measurementId == measurementId) return;
  _measurementId = measurementId;
  _baseline = state().stored() ? state().stored()->mask : nullptr;
}

// Agreeing makes the current mask the new baseline, and declining keeps the old one. Either way
// the active mask stays and the pending id goes.
void TesmarMaskCubit::markMeasurementDecisionMade(bool saved) {
  const auto& current = state();
  if (!current.pendingMeasurementId()) return;
  if (saved) _baseline = current.stored() ? current.stored()->mask : nullptr;
  publish(TesmarMaskState(current.stored(), current.activeAreaIds(), std::nullopt));
}

std::shared_ptr<const TesmarMask> TesmarMaskCubit::maskForMeasurementFile(const std::string& measurementId) const {
  // The captured measurement gets its baseline even when that is null; any other id gets the mask
  // active now.
  if (_measurementId == measurementId) return _baseline;
  return state().stored() ? state().stored()->mask : nullptr;
}

void TesmarMaskCubit::restoreFrom(const TesmarMaskRepository& library) {
  // A mask that is already active wins over the stored one.
  if (!_store || state().hasActiveMask()) return;
  const auto json = _store->read(kStorageKey);
  if (!json || !json->is_object() || !json->contains(kFileKey) || !(*json)[kFileKey].is_string()) return;
  const std::filesystem::path file = (*json)[kFileKey].get<std::string>();
  const auto& masks = library.masks();
  const auto found = std::find_if(masks.begin(), masks.end(), [&](const auto& stored) { return stored->file == file; });
  // The stored path must equal a library path, so the library has to be initialized before this
  // call.
  if (found == masks.end()) return;
  std::set<std::string> ids;
  if (json->contains(kActiveAreaIdsKey) && (*json)[kActiveAreaIdsKey].is_array()) {
    for (const auto& id : (*json)[kActiveAreaIdsKey]) {
      if (!id.is_string()) continue;
      const auto text = id.get<std::string>();
      const auto& areas = (*found)->mask->areas();
      // Ids that the mask no longer contains are dropped. If none remain, the mask returns with
      // all areas off.
      if (std::any_of(areas.begin(), areas.end(), [&](const TesmarArea& area) { return area.uuid() == text; })) ids.insert(text);
    }
  }
  publish(TesmarMaskState(*found, std::move(ids), std::nullopt));
}

// The listener captures the cubit by reference, so the cubit must outlive the subscription.
ActiveAreaMediator::ActiveAreaMediator(const StateHolder<DeviceConnectionState>& devices, TesmarMaskCubit& activeMask)
    : _subscription(devices.stream().listen([&activeMask](const DeviceConnectionState& state) {
        std::vector<std::string> ids;
        for (const auto& device : state.connectedDevices()) ids.push_back(device->id());
        activeMask.checkActiveMaskValidity(ids);
      })) {}

}  // namespace quantorium
