#pragma once
// The live measurement as every measuring view and mediator sees it. A state is one of seven
// kinds; all carry the identification of the coming or running measurement, which every
// transition copies and only SetMeasurementIdentification changes.
//
//   Idle -> Starting -> Measuring (or WithError) -> Stopping -> Done -> (reset) Idle
//   a failed start or stop ends in Error; from Error a new start is accepted.
//
// A measurement runs while the state is Measuring or WithError (measuring() is not null).

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "camera/camera.h"
#include "domain/date_time.h"
#include "domain/tesmar_device_types.h"
#include "domain/measurement_identification.h"
#include "measuring/measuring_info.h"

namespace quantorium {

using CameraPtr = std::shared_ptr<Camera>;

// The exchange of a sync with the smallest round trip (the earliest on a tie); none when its
// offsets and round trips differ in number or there are none.
std::optional<std::size_t> fastestSyncExchange(const std::optional<TimeSync>& sync);

// How long before the first device's start sync its start time is read at most: the link's wake-up
// and the setting of the device's clock lie between them.
inline constexpr std::chrono::seconds kStartReadBeforeSync{10};

// The first device's start time moved onto the computer's clock by its start sync's fastest
// exchange. The start is read before the sync sets the device's clock: a device whose clock was
// not yet right (fresh from power-up) gives a start far from the sync's, and the sync's first
// exchange, moments after the read, stands in for it. Without a usable sync, the device's reading.
std::optional<DateTime> measurementStartOnComputerClock(const std::optional<DateTime>& deviceStart,
                                                        const std::optional<TimeSync>& firstSync);
// The cameras whose recording started, in camera order, each with its video file.
using CameraToVideoPath = InsertionOrderedMap<CameraPtr, std::string>;

struct TesmarMeasuringStateIdle {
  bool operator==(const TesmarMeasuringStateIdle&) const = default;
};

struct TesmarMeasuringStateStarting {
  DeviceToConfig deviceToConfig;
  bool operator==(const TesmarMeasuringStateStarting&) const = default;
};

struct TesmarMeasuringStateMeasuring {
  DeviceToMeasuringInfo deviceToMeasuringInfo;
  bool continuedWithoutStart = false;  // taken over from devices that were already measuring
  std::optional<std::string> problematicDeviceId;  // the device that last left the measurement
  CameraToVideoPath cameraToVideoPath;
  std::string measurementId;  // UUID version 4 text
  std::optional<DateTime> startingTimestamp;  // the first device's clock, read at start
  // startingTimestamp on the computer's clock (measurementStartOnComputerClock): what the user
  // is shown of the start, the timer and the file's name, whatever the device's clock says.
  std::optional<DateTime> startedAt;

  // Built from deviceToMeasuringInfo, in its order.
  MeasuringDevicesById measuringDevicesById() const;
  DeviceToConfig deviceToConfig() const;
  std::vector<std::string> videoPaths() const;
  std::vector<std::string> deviceIds() const;
  // The entry of the device with this id, or null.
  const std::pair<ConnectedDevicePtr, MeasuringInfo>* find(const std::string& deviceId) const;

  bool operator==(const TesmarMeasuringStateMeasuring&) const = default;
};

// Runs like Measuring: some device sent no first frame in time. Compares by its devices and
// configurations only.
struct TesmarMeasuringWithError : TesmarMeasuringStateMeasuring {
  bool operator==(const TesmarMeasuringWithError& o) const { return deviceToConfig() == o.deviceToConfig(); }
};

struct TesmarMeasuringStateStopping {
  DeviceToConfig deviceToConfig;
  CameraToVideoPath cameraToVideoPath;
  bool continuedWithoutStart = false;
  bool operator==(const TesmarMeasuringStateStopping& o) const { return deviceToConfig == o.deviceToConfig; }
};

struct TesmarMeasuringStateDone {
  DeviceToConfig deviceToConfig;
  bool continuedWithoutStart = false;  // not compared
  bool stoppedWithError = false;       // the stop began from WithError
  std::string measurementId;
  bool operator==(const TesmarMeasuringStateDone& o) const {
    return deviceToConfig == o.deviceToConfig && stoppedWithError == o.stoppedWithError &&
           measurementId == o.measurementId;
  }
};

struct TesmarMeasuringStateError {
  DeviceToConfig deviceToConfig;
  std::optional<std::string> problematicDeviceId;
  bool operator==(const TesmarMeasuringStateError&) const = default;
};

class TesmarMeasuringState {
 public:
  using Kind = std::variant<TesmarMeasuringStateIdle, TesmarMeasuringStateStarting, TesmarMeasuringStateMeasuring,
                            TesmarMeasuringWithError, TesmarMeasuringStateStopping, TesmarMeasuringStateDone,
                            TesmarMeasuringStateError>;

  TesmarMeasuringState() = default;
  TesmarMeasuringState(Kind kind, std::optional<MeasurementIdentification> identification, bool identificationFromDatabase)
      : _kind(std::move(kind)),
        _measurementIdentification(std::move(identification)),
        _identificationFromDatabase(identificationFromDatabase) {}

  const Kind& kind() const { return _kind; }
  template <class T>
  const T* as() const { return std::get_if<T>(&_kind); }
  template <class T>
  bool is() const { return std::holds_alternative<T>(_kind); }

  // The running measurement (Measuring or WithError), else null.
  const TesmarMeasuringStateMeasuring* measuring() const;
  bool isRunning() const { return measuring() != nullptr; }
  bool isWithError() const { return is<TesmarMeasuringWithError>(); }

  const std::optional<MeasurementIdentification>& measurementIdentification() const { return _measurementIdentification; }
  bool identificationFromDatabase() const { return _identificationFromDatabase; }

  // Another kind with this state's identification.
  TesmarMeasuringState to(Kind kind) const { return {std::move(kind), _measurementIdentification, _identificationFromDatabase}; }
  TesmarMeasuringState withIdentification(std::optional<MeasurementIdentification> identification, bool fromDatabase) const {
    return {_kind, std::move(identification), fromDatabase};
  }

  // Same kind, equal under that kind's comparison, same identification.
  bool operator==(const TesmarMeasuringState&) const = default;

  // The kind's name, e.g. "TesmarMeasuringStateMeasuring", with its devices' ids.
  std::string toString() const;

 private:
  Kind _kind;
  std::optional<MeasurementIdentification> _measurementIdentification;
  bool _identificationFromDatabase = false;
};

}  // namespace quantorium
