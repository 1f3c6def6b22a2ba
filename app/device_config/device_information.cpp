/*
 * Keeps what is known about each device in two maps, stale and active, and publishes every change
 * as a new state. Changes never touch a state in place: helpers copy a map, alter the copy and
 * build the next state, which the cubit emits. Setting an entry writes both maps, while separate
 * calls drop it from one of them. Only the stale map goes to storage, so a restored state has no
 * active entry until one is set again.
 */
#include "device_config/device_information.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

// A template so that it serves const and mutable maps alike, with an iterator to match. The scan
// is linear.
template <class Map>
auto findEntry(Map& map, const std::string& id) {
  return std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == id; });
}

// Takes the map by value, so the caller's map stays as it was. A known id keeps its place:
// replacing A in A, B gives A, B, while a new C goes to the end.
DeviceInformationMap withEntryIn(DeviceInformationMap map, const std::string& id, const DeviceInformation& entry) {
  auto at = findEntry(map, id);
  if (at != map.end()) {
    at->second = entry;
  } else {
    map.emplace_back(id, entry);
  }
  return map;
}

// An unknown id is no error; the result then equals the input.
DeviceInformationMap withoutEntryIn(DeviceInformationMap map, const std::string& id) {
  std::erase_if(map, [&](const auto& entry) { return entry.first == id; });
  return map;
}

// Gives a copy, so the caller holds nothing that points into a state which the next emit may
// replace.
std::optional<DeviceInformation> entryOf(const DeviceInformationMap& map, const std::string& id) {
  auto at = findEntry(map, id);
  if (at == map.end()) return std::nullopt;
  return at->second;
}

}  // namespace

std::string DeviceInformation::baseFileName() const {
  // Either separator: a path recorded on another system still names its file.
  const auto cut = _configurationFilePath.find_last_of("/\\");
  // For "cfg/a.txt" the cut is 3 and the name starts at 4, giving "a.txt". A path without a
  // separator is returned whole, and one ending in a separator gives an empty name.
  return cut == std::string::npos ? _configurationFilePath : _configurationFilePath.substr(cut + 1);
}

DeviceInformation DeviceInformation::withIsConfigured(bool isConfigured) const {
  auto copy = *this;
  copy._isConfigured = isConfigured;
  return copy;
}

// The configuration itself is not written, only the path to its file. The keys must stay equal to
// those fromJson looks up, or entries already stored no longer read.
nlohmann::ordered_json DeviceInformation::toJson() const {
  return {{"configurationFilePath", _configurationFilePath},
          {"isRunningMeasurement", _isRunningMeasurement},
          {"isConfigured", _isConfigured}};
}

// Strict about the path and the running flag: a missing key or a wrong type fails. The stored
// isConfigured is not read; the entry comes back without a configuration and as not configured,
// because only set() supplies one.
Result<std::string, DeviceInformation> DeviceInformation::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return Failure(std::string("A device information entry is not an object"));
  const auto path = json.find("configurationFilePath");
  if (path == json.end() || !path->is_string()) return Failure(std::string("\"configurationFilePath\" is not a text"));
  const auto running = json.find("isRunningMeasurement");
  if (running == json.end() || !running->is_boolean()) {
    return Failure(std::string("\"isRunningMeasurement\" is not a bool"));
  }
  return Success(DeviceInformation(std::nullopt, path->get<std::string>(), running->get<bool>(), false));
}

std::optional<DeviceInformation> DeviceInformationState::active(const std::string& deviceId) const {
  return entryOf(_active, deviceId);
}

std::optional<DeviceInformation> DeviceInformationState::stale(const std::string& deviceId) const {
  return entryOf(_stale, deviceId);
}

// Skips entries without a configuration, which includes each one restored from storage until it is
// set again. The list of file paths below has no such filter and names every stale entry.
std::vector<std::pair<std::string, TesmarConfiguration>> DeviceInformationState::deviceIdToConfiguration() const {
  std::vector<std::pair<std::string, TesmarConfiguration>> out;
  for (const auto& [id, entry] : _stale) {
    if (entry.configuration()) out.emplace_back(id, *entry.configuration());
  }
  return out;
}

std::vector<std::pair<std::string, std::filesystem::path>> DeviceInformationState::deviceIdToConfigFilePath() const {
  std::vector<std::pair<std::string, std::filesystem::path>> out;
  for (const auto& [id, entry] : _stale) out.emplace_back(id, std::filesystem::path(entry.configurationFilePath()));
  return out;
}

// Writes the entry to both maps, also when the id was in only one of them before.
DeviceInformationState DeviceInformationState::withEntry(const std::string& deviceId,
                                                         const DeviceInformation& entry) const {
  return {withEntryIn(_stale, deviceId, entry), withEntryIn(_active, deviceId, entry)};
}

DeviceInformationState DeviceInformationState::without(const std::string& deviceId) const {
  return {withoutEntryIn(_stale, deviceId), withoutEntryIn(_active, deviceId)};
}

nlohmann::ordered_json DeviceInformationState::toJson() const {
  // Made an object explicitly: an untouched json value would be null, and fromJson would refuse
  // the stored form of an empty map.
  auto json = nlohmann::ordered_json::object();
  for (const auto& [id, entry] : _stale) json[id] = entry.toJson();
  return json;
}

// All or nothing: one unreadable entry fails the whole state, and the message names its device.
Result<std::string, DeviceInformationState> DeviceInformationState::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return Failure(std::string("The stored device information is not an object"));
  DeviceInformationMap stale;
  for (const auto& [id, value] : json.items()) {
    auto entry = DeviceInformation::fromJson(value);
    if (entry.isFailure()) return Failure("Device " + id + ": " + entry.failure().value_or("unreadable"));
    stale.emplace_back(id, std::move(entry).value());
  }
  return Success(DeviceInformationState(std::move(stale), {}));
}

DeviceInformationCubit::DeviceInformationCubit(std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(DeviceInformationState(), std::string(storagePrefix),
                     PersistedStateCodec<DeviceInformationState>{
                         [](const DeviceInformationState& state) { return state.toJson(); },
                         [](const nlohmann::ordered_json& json) { return DeviceInformationState::fromJson(json); }},
                     std::move(store)) {}

// Replaces the device's entry as a whole, so an earlier running flag is reset to false.
void DeviceInformationCubit::set(const TesmarConfiguration& configuration,
                                 const std::filesystem::path& configurationFilePath, const TesmarDevice& device) {
  emit(state().withEntry(device.id(), DeviceInformation(configuration, configurationFilePath.string(), false, true)));
}

void DeviceInformationCubit::remove(const TesmarDevice& device) { emit(state().without(device.id())); }

// False means that nothing was emitted, either because the device has no entry or because the
// transform returned an equal one. The transform works from a copy and has to return the changed
// entry, as its argument is const.
bool DeviceInformationCubit::update(const TesmarDevice& device,
                                    const std::function<DeviceInformation(const DeviceInformation&)>& transform) {
  const auto entry = state()[device];
  if (!entry) {
    zelvoLog()->warning("DeviceInformationMappingCubit: Tried to update non-existing device " + device.id());
    return false;
  }
  auto next = transform(*entry);
  if (next == *entry) return false;
  emit(state().withEntry(device.id(), next));
  return true;
}

// Leaves the active entry alone, so the device stays usable in this session but is no longer part
// of what toJson writes. Without a stale entry nothing is emitted.
void DeviceInformationCubit::removeStaleDeviceInfoById(const std::string& deviceId) {
  if (!state().stale(deviceId)) return;
  emit(state().withStale(withoutEntryIn(state().deviceIdToStaleInformation(), deviceId)));
}

// The counterpart: the stale entry stays, and with it the stored path.
void DeviceInformationCubit::forgetActive(const std::string& deviceId) {
  emit(state().withActive(withoutEntryIn(state().deviceIdToActiveInformation(), deviceId)));
}

// Replaces the whole state as given, without merging it with the current one.
void DeviceInformationCubit::publish(DeviceInformationState state) { emit(std::move(state)); }

}  // namespace quantorium
