/*
 * Keeps the running measurement as one immutable state that converts to and from JSON, and a cubit
 * whose save methods each replace a part of it. Devices and time syncs are held as JSON text by
 * id: the save methods encode them, and they are decoded only when a reader asks for the objects.
 * Loading thus checks just the outer shape, and a bad device or sync shows up in the decode
 * methods. The parts are saved independently, so one save leaves the others' values in place until
 * clearMeasurement resets all of them.
 */
#include "measuring/persisted_measurement_cubit.h"

#include <nlohmann/json.hpp>

#include <exception>

#include "foundation/formatting.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

using Json = nlohmann::ordered_json;

// These keys are the stored form: after a rename, an entry stored under the old key reads as
// absent, not as an error.
constexpr const char* kMeasurementId = "measurementId";
constexpr const char* kDevices = "deviceIdToConnectedDeviceJson";
constexpr const char* kTimeSyncsStart = "timeSyncsStart";
constexpr const char* kTimeSyncsEnd = "timeSyncsEnd";
constexpr const char* kStartingTimestamp = "startingTimestamp";

// The text is parsed again so that each entry is written as a nested object and not as a quoted
// string; text that is not JSON throws.
Json objectOf(const JsonObjectsById& entries) {
  Json object = Json::object();
  for (const auto& [id, text] : entries) object[id] = Json::parse(text);
  return object;
}

// Checks that each value is an object but not what it contains. For example {"a": {"x": 1}} gives
// the entry a with the text {"x":1}, while {"a": 1} fails the whole map.
Result<std::string, JsonObjectsById> readObjects(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return Success(JsonObjectsById{});
  if (!it->is_object()) return Failure(std::string("\"") + key + "\" is not an object");
  JsonObjectsById entries;
  for (const auto& [id, value] : it->items()) {
    if (!value.is_object()) return Failure(std::string("\"") + key + "\" holds a value that is not an object");
    entries.emplace_back(id, value.dump());
  }
  return Success(std::move(entries));
}

// Gives none for a bad start time where the other fields fail, so the id and the devices stay
// readable without it.
std::optional<DateTime> readTimestamp(const Json& json) {
  auto it = json.find(kStartingTimestamp);
  if (it == json.end() || !it->is_string()) return std::nullopt;
  const auto text = it->get<std::string>();
  SystemTime time;
  if (!parseIso8601(text, time)) return std::nullopt;
  // The trailing Z marks a UTC time in ISO-8601; it is passed on because the parsed SystemTime
  // alone does not tell how the time was written.
  return DateTime::fromSystemTime(time, !text.empty() && text.back() == 'Z');
}

std::string timestampText(const std::optional<DateTime>& time) { return time ? time->toIso8601String() : std::string(); }

JsonObjectsById encodeTimeSyncs(const TimeSyncsById& syncs) {
  JsonObjectsById encoded;
  for (const auto& [id, sync] : syncs) encoded.emplace_back(id, sync.toJson().dump());
  return encoded;
}

}  // namespace

PersistedMeasurementState::PersistedMeasurementState(std::optional<std::string> measurementId,
                                                     JsonObjectsById deviceIdToConnectedDeviceJson,
                                                     JsonObjectsById timeSyncsStart, JsonObjectsById timeSyncsEnd,
                                                     std::optional<DateTime> startingTimestamp)
    : _measurementId(std::move(measurementId)),
      _devices(std::move(deviceIdToConnectedDeviceJson)),
      _timeSyncsStart(std::move(timeSyncsStart)),
      _timeSyncsEnd(std::move(timeSyncsEnd)),
      _startingTimestamp(startingTimestamp) {}

// The id alone is not enough: saveMeasurementContext can store an id with no devices when none of
// them could be serialized.
bool PersistedMeasurementState::hasPendingMeasurement() const { return _measurementId.has_value() && !_devices.empty(); }

Result<std::string, InsertionOrderedMap<std::string, ConnectedDevicePtr>> PersistedMeasurementState::decodeDevices(
    TesmarWifiDevice::Links links) const {
  InsertionOrderedMap<std::string, ConnectedDevicePtr> devices;
  // All or nothing: the first device that does not read ends the loop, and the devices already
  // rebuilt are dropped with the map.
  for (const auto& [id, text] : _devices) {
    auto device = ConnectedTesmarDevice::fromJson(nlohmann::json::parse(text), links);
    if (device.isFailure()) return Failure("Persisted device " + id + ": " + device.failure().value_or(""));
    devices.emplace_back(id, std::move(device).value());
  }
  return Success(std::move(devices));
}

// Reads only the start syncs and, like decodeDevices, gives up at the first entry that fails.
Result<std::string, TimeSyncsById> PersistedMeasurementState::decodeTimeSyncStarts() const {
  TimeSyncsById syncs;
  for (const auto& [id, text] : _timeSyncsStart) {
    auto sync = TimeSync::fromJson(nlohmann::json::parse(text));
    if (sync.isFailure()) return Failure("Persisted time sync of " + id + ": " + sync.failure().value_or(""));
    syncs.emplace_back(id, std::move(sync).value());
  }
  return Success(std::move(syncs));
}

nlohmann::ordered_json PersistedMeasurementState::toJson() const {
  Json json = Json::object();
  // A missing id or start time is written as null, which fromJson reads back as none, so the
  // object has the same five keys in every state.
  json[kMeasurementId] = _measurementId ? Json(*_measurementId) : Json(nullptr);
  json[kDevices] = objectOf(_devices);
  json[kTimeSyncsStart] = objectOf(_timeSyncsStart);
  json[kTimeSyncsEnd] = objectOf(_timeSyncsEnd);
  json[kStartingTimestamp] = _startingTimestamp ? Json(_startingTimestamp->toIso8601String()) : Json(nullptr);
  return json;
}

Result<std::string, PersistedMeasurementState> PersistedMeasurementState::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return Failure(std::string("not an object"));
  // The ~ takes the value out of a Success; a Failure leaves the lambda at once and becomes the
  // result, so no state is built from some of the maps.
  return bailOnFail([&]() -> Result<std::string, PersistedMeasurementState> {
    std::optional<std::string> id;
    auto it = json.find(kMeasurementId);
    if (it != json.end() && !it->is_null()) {
      if (!it->is_string()) return Failure(std::string("\"measurementId\" is not a string"));
      id = it->get<std::string>();
    }
    auto devices = ~readObjects(json, kDevices);
    auto starts = ~readObjects(json, kTimeSyncsStart);
    auto ends = ~readObjects(json, kTimeSyncsEnd);
    return Success(PersistedMeasurementState(std::move(id), std::move(devices), std::move(starts), std::move(ends),
                                             readTimestamp(json)));
  });
}

// Maps compare by their text, so the same object with its keys in another order counts as
// different. Start times compare as they print, and two absent ones are equal.
bool PersistedMeasurementState::operator==(const PersistedMeasurementState& other) const {
  return _measurementId == other._measurementId && _devices == other._devices &&
         _timeSyncsStart == other._timeSyncsStart && _timeSyncsEnd == other._timeSyncsEnd &&
         timestampText(_startingTimestamp) == timestampText(other._startingTimestamp);
}

// Carries both sync maps over unchanged, also when the id is a new one; they change only through
// the two methods below or a fresh state.
PersistedMeasurementState PersistedMeasurementState::withContext(std::optional<std::string> measurementId,
                                                                 JsonObjectsById devices,
                                                                 std::optional<DateTime> startingTimestamp) const {
  return {std::move(measurementId), std::move(devices), _timeSyncsStart, _timeSyncsEnd, startingTimestamp};
}

PersistedMeasurementState PersistedMeasurementState::withTimeSyncsStart(JsonObjectsById syncs) const {
  return {_measurementId, _devices, std::move(syncs), _timeSyncsEnd, _startingTimestamp};
}

PersistedMeasurementState PersistedMeasurementState::withTimeSyncsEnd(JsonObjectsById syncs) const {
  return {_measurementId, _devices, _timeSyncsStart, std::move(syncs), _startingTimestamp};
}

std::string PersistedMeasurementState::toString() const {
  return "PersistedMeasurementState(" + _measurementId.value_or("null") + ", " + std::to_string(_devices.size()) +
         " device(s))";
}

PersistedMeasurementCubit::PersistedMeasurementCubit(std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(PersistedMeasurementState(), kStorageKey, codec(), std::move(store)) {}

// The lambdas capture nothing and the method is static, so the constructor can call it before the
// base class is built.
PersistedStateCodec<PersistedMeasurementState> PersistedMeasurementCubit::codec() {
  return {[](const PersistedMeasurementState& state) { return state.toJson(); },
          [](const nlohmann::ordered_json& json) { return PersistedMeasurementState::fromJson(json); }};
}

void PersistedMeasurementCubit::saveMeasurementContext(const DeviceToConfig& devices, const std::string& measurementId,
                                                       std::optional<DateTime> startingTimestamp) {
  if (devices.empty()) return;
  JsonObjectsById encoded;
  for (const auto& entry : devices) {
    const auto& device = entry.first;
    // The try is inside the loop so that one device costs only its own entry. With two devices of
    // which one throws, one is stored; if both throw, the id is still saved but
    // hasPendingMeasurement is false.
    try {
      encoded.emplace_back(device->id(), device->toJson().dump());
    } catch (const std::exception& e) {
      zelvoLog()->warning("Skipping persisted measurement serialization for device " + device->id() + ": " + e.what());
    }
  }
  emit(state().withContext(measurementId, std::move(encoded), startingTimestamp));
}

// Replaces the whole start map: a device missing from syncs loses the sync saved for it before.
void PersistedMeasurementCubit::saveTimeSyncStarts(const TimeSyncsById& syncs) {
  emit(state().withTimeSyncsStart(encodeTimeSyncs(syncs)));
}

void PersistedMeasurementCubit::saveTimeSyncEnds(const TimeSyncsById& syncs) {
  emit(state().withTimeSyncsEnd(encodeTimeSyncs(syncs)));
}

// The default state also drops the time syncs, which saveMeasurementContext would otherwise carry
// into the next measurement.
void PersistedMeasurementCubit::clearMeasurement() { emit(PersistedMeasurementState()); }

}  // namespace quantorium
