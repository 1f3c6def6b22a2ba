#pragma once
// The context of the running live measurement, kept in the encrypted persisted-state store so
// that a measurement interrupted by a crash can be continued at the next start: the devices'
// connection data, the clock synchronisations and the measurement's identity. No frames and no
// configurations. The measuring state holder is the only writer, crash recovery the only reader.
//
// Stored under "persisted_measurement_cubit" as {"measurementId", "deviceIdToConnectedDeviceJson",
// "timeSyncsStart", "timeSyncsEnd", "startingTimestamp"}.
//
// Thread contract: the UI event loop; every operation is synchronous (the store writes behind).

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>

#include "domain/date_time.h"
#include "foundation/persisted_cubit.h"
#include "measuring/tesmar_measuring_event.h"

namespace quantorium {

// id -> compact JSON text of one object, in insertion order.
using JsonObjectsById = InsertionOrderedMap<std::string, std::string>;

class PersistedMeasurementState {
 public:
  PersistedMeasurementState() = default;
  PersistedMeasurementState(std::optional<std::string> measurementId, JsonObjectsById deviceIdToConnectedDeviceJson,
                            JsonObjectsById timeSyncsStart, JsonObjectsById timeSyncsEnd,
                            std::optional<DateTime> startingTimestamp);

  const std::optional<std::string>& measurementId() const { return _measurementId; }
  const JsonObjectsById& deviceIdToConnectedDeviceJson() const { return _devices; }
  const JsonObjectsById& timeSyncsStart() const { return _timeSyncsStart; }
  const JsonObjectsById& timeSyncsEnd() const { return _timeSyncsEnd; }
  const std::optional<DateTime>& startingTimestamp() const { return _startingTimestamp; }

  // A measurement id and at least one device.
  bool hasPendingMeasurement() const;
  // The devices rebuilt from their JSON, each a stale Wi-Fi device, in stored order; a Failure
  // names the device whose form does not read.
  Result<std::string, InsertionOrderedMap<std::string, ConnectedDevicePtr>> decodeDevices(TesmarWifiDevice::Links links = {}) const;
  Result<std::string, TimeSyncsById> decodeTimeSyncStarts() const;

  nlohmann::ordered_json toJson() const;
  // Absent or null maps read as empty, an unreadable start time as none; any other wrong type fails.
  static Result<std::string, PersistedMeasurementState> fromJson(const nlohmann::ordered_json& json);

  // By id, the JSON text of each map and the ISO-8601 text of the start time.
  bool operator==(const PersistedMeasurementState& other) const;

  PersistedMeasurementState withContext(std::optional<std::string> measurementId, JsonObjectsById devices,
                                        std::optional<DateTime> startingTimestamp) const;
  PersistedMeasurementState withTimeSyncsStart(JsonObjectsById syncs) const;
  PersistedMeasurementState withTimeSyncsEnd(JsonObjectsById syncs) const;

  std::string toString() const;

 private:
  std::optional<std::string> _measurementId;
  JsonObjectsById _devices;
  JsonObjectsById _timeSyncsStart;
  JsonObjectsById _timeSyncsEnd;
  std::optional<DateTime> _startingTimestamp;
};

class PersistedMeasurementCubit : public PersistedCubit<PersistedMeasurementState> {
 public:
  static constexpr const char* kStorageKey = "persisted_measurement_cubit";

  explicit PersistedMeasurementCubit(std::shared_ptr<PersistedStateStore> store);

  static PersistedStateCodec<PersistedMeasurementState> codec();

  // Only the devices of the map are used. Nothing happens for no devices; a device without a JSON
  // form (a simulated mat) is left out with a warning. The time syncs stay.
  void saveMeasurementContext(const DeviceToConfig& devices, const std::string& measurementId,
                              std::optional<DateTime> startingTimestamp);
  void saveTimeSyncStarts(const TimeSyncsById& syncs);
  void saveTimeSyncEnds(const TimeSyncsById& syncs);
  void clearMeasurement();
};

}  // namespace quantorium
