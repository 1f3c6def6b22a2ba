#pragma once
// The events of the measuring state holder: the only way in.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/date_time.h"
#include "domain/measurement_identification.h"
#include "domain/tesmar_device_types.h"
#include "measuring/tesmar_measuring_state.h"

namespace quantorium {

using TimeSyncsById = InsertionOrderedMap<std::string, TimeSync>;

// Starts every device together, with the cameras recording beside them (the measurement controls).
struct StartMeasuring {
  DeviceToConfig devices;
  std::vector<CameraPtr> cameras;
};

// Stops the running measurement, or, outside one, the listed devices. The controls pass the host
// time of the press; the devices page stops one device it disconnects, with no time.
struct StopMeasuring {
  std::vector<ConnectedDevicePtr> devices;
  std::optional<std::int64_t> stopRequestedHostTimeUs;  // microseconds since the epoch
};

struct SetMeasurementIdentification {
  std::optional<MeasurementIdentification> measurementIdentification;
  bool identificationFromDatabase = false;
};

// After a measurement is saved or discarded: back to Idle from Done or Error.
struct ResetMeasuringState {};

// A device of the measurement came back no longer measuring.
struct MeasuringDeviceStoppedMeasurement {
  std::string deviceId;
};

// Devices of the measurement came back still measuring, as new objects.
struct StaleDevicesReconnected {
  DeviceToConfig devices;
};

// Connected devices found measuring outside any measurement of this holder.
struct AttachRunningDevices {
  DeviceToConfig devices;
};

// Resumes a measurement that was running when the program ended (crash recovery).
struct ContinueMeasuringWithStaleDevices {
  DeviceToConfig devices;
  std::string measurementId;
  TimeSyncsById timeSyncsStart;
  std::optional<DateTime> startingTimestamp;
};

using TesmarMeasuringEvent =
    std::variant<StartMeasuring, StopMeasuring, SetMeasurementIdentification, ResetMeasuringState,
                 MeasuringDeviceStoppedMeasurement, StaleDevicesReconnected, AttachRunningDevices,
                 ContinueMeasuringWithStaleDevices>;

}  // namespace quantorium
