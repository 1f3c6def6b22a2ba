#pragma once
// A force measurement in memory: per device a header and frames with the force on each sensor
// area and optional IMU samples; for the whole measurement a main header, notes and optional
// smartphone IMU data; and the report the archive keeps about it.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "domain/date_time.h"
#include "domain/device_status.h"
#include "domain/insertion_ordered_map.h"
#include "domain/jump_analysis.h"
#include "domain/measurement_identification.h"
#include "domain/ombrilex_device.h"
#include "domain/tesmar_frame.h"
#include "domain/tesmar_measurement.h"

namespace quantorium {

struct Force {
  double newton = 0;

  // {"newton": ...}
  nlohmann::ordered_json toJson() const;

  bool operator==(const Force&) const = default;
};

// One IMU sample: acceleration in g or angular rate in rad/s. The two kinds never compare equal.
class InertialDataPoint {
 public:
  enum class Kind { acceleration, gyroscope };

  Kind kind() const { return _kind; }
  // Since the start of the measurement.
  std::chrono::microseconds time() const { return _time; }
  double x() const { return _x; }
  double y() const { return _y; }
  double z() const { return _z; }

  // {"type": "accelerationDataPoint" | "gyroscopeDataPoint", "time": whole ms, "x", "y", "z"}
  nlohmann::ordered_json toJson() const;
  std::string toString() const;

  bool operator==(const InertialDataPoint&) const = default;

 protected:
  InertialDataPoint(Kind kind, std::chrono::microseconds time, double x, double y, double z)
      : _kind(kind), _time(time), _x(x), _y(y), _z(z) {}

 private:
  Kind _kind;
  std::chrono::microseconds _time;
  double _x;
  double _y;
  double _z;
};

class AccelerationDataPoint : public InertialDataPoint {
 public:
  AccelerationDataPoint(std::chrono::microseconds time, double x, double y, double z)
      : InertialDataPoint(Kind::acceleration, time, x, y, z) {}
};

class GyroscopeDataPoint : public InertialDataPoint {
 public:
  GyroscopeDataPoint(std::chrono::microseconds time, double x, double y, double z)
      : InertialDataPoint(Kind::gyroscope, time, x, y, z) {}
};

// One frame of one force device. The forces keep the order in which the areas were added.
class OmbrilexFrame final : public MeasurementDataPoint {
 public:
  // A division has at most three areas, so a device's forces stay inside the frame.
  using Forces = SmallInsertionOrderedMap<OmbrilexSensorArea, Force, 3>;

  OmbrilexFrame(Forces forces, Option<InertialDataPoint> acceleration, Option<InertialDataPoint> gyroscopeData,
                std::int64_t frameNumber)
      : _forces(std::move(forces)),
        _acceleration(std::move(acceleration)),
        _gyroscopeData(std::move(gyroscopeData)),
        _frameNumber(frameNumber) {}
  // A frame built in place: `build` gets its empty forces and its two absent IMU samples to fill.
  // Decoders make millions of frames, and parts made beside a frame and copied in cost as much as
  // the decoding.
  template <class Build>
    requires std::invocable<Build&, Forces&, Option<InertialDataPoint>&, Option<InertialDataPoint>&>
  OmbrilexFrame(std::int64_t frameNumber, Build&& build) : _frameNumber(frameNumber) {
    build(_forces, _acceleration, _gyroscopeData);
  }

  const Forces& forces() const { return _forces; }
  const Option<InertialDataPoint>& acceleration() const { return _acceleration; }
  const Option<InertialDataPoint>& gyroscopeData() const { return _gyroscopeData; }
  std::int64_t frameNumber() const { return _frameNumber; }

  OmbrilexFrame withFrameNumber(std::int64_t frameNumber) const;

  // A dropped frame carries the marker -1 N in at least one area.
  bool isDrop() const;
  // The sum of the area forces in N; 0 for a dropped frame and for a frame without forces.
  double totalForce() const;

  // {"forces": {"<area id>": {"newton": ...}}, "acceleration": option, "gyroscopeData": option,
  //  "frameNumber": n}, an option being {"type": "Some", "value": ...} or {"type": "None"}.
  nlohmann::ordered_json toJson() const;

  bool equals(const MeasurementDataPoint& other) const override;
  friend bool operator==(const OmbrilexFrame& a, const OmbrilexFrame& b) { return a.equals(b); }

 private:
  Forces _forces;
  Option<InertialDataPoint> _acceleration;
  Option<InertialDataPoint> _gyroscopeData;
  std::int64_t _frameNumber;
};

// The force files' test: the first force in the frame's order is negative. A frame without forces,
// or whose first force is not a number, is not dropped.
bool isOmbrilexDroppedFrame(const OmbrilexFrame& frame);

struct OmbrilexMeasurementAreaHeader {
  std::int64_t id = 0;  // the OmbrilexSensorArea id; files may hold anything here
  std::string name;
  OmbrilexColor color = -1;  // negative: none set
  std::optional<std::int64_t> areaSizeMm2;

  bool operator==(const OmbrilexMeasurementAreaHeader&) const = default;
};

// The number of IMU samples: the larger of the acceleration and gyroscope counts.
struct OmbrilexMeasurementAccelerationGyroHeader {
  std::int64_t totalFramesCount = 0;

  bool operator==(const OmbrilexMeasurementAccelerationGyroHeader&) const = default;
};

// Carried through the force files unchanged.
struct OmbrilexMeasurementSynchronizationHeader {
  std::int64_t synchronizationValue = 0;

  bool operator==(const OmbrilexMeasurementSynchronizationHeader&) const = default;
};

struct OmbrilexMeasurementSensorHeader {
  std::int64_t timePerFrameMs = 0;
  Chirality chirality = Chirality::none;
  std::string sensorName;
  OmbrilexColor sensorColor = -1;  // negative: none set
  std::int64_t totalFramesCount = 0;
  std::optional<std::int64_t> droppedFrameCount;
  OmbrilexImuOptions imuOptions = OmbrilexImuOptions::none;
  std::vector<OmbrilexMeasurementAreaHeader> areaHeaders;  // in the sensor's order
  std::optional<OmbrilexMeasurementAccelerationGyroHeader> accelerationGyroHeader;

  OmbrilexMeasurementSensorHeader withImuOptions(OmbrilexImuOptions options) const {
    auto copy = *this;
    copy.imuOptions = options;
    return copy;
  }

  bool hasAccel() const;
  bool hasGyro() const;

  // The first division whose areas are the area headers' areas in the same order. An id that names
  // no area, or areas that match no division, are failures.
  Result<std::string, OmbrilexSensorDivision> sensorDivision() const;
  // The recorded colours with the defaults of the chirality where none is set, and the IMU colours
  // of the colour scheme the area colours came from, when one matches.
  Result<std::string, OmbrilexDeviceColorProfile> colorProfile() const;

  bool operator==(const OmbrilexMeasurementSensorHeader&) const = default;
};

// The offline properties a header describes; the sensor type is always trevanis.
Result<std::string, OmbrilexDeviceOfflineProperties> ombrilexDeviceOfflinePropertiesFromSensorHeader(
    const OmbrilexMeasurementSensorHeader& header);

struct OmbrilexMeasurementMainHeader {
  std::string subjectName;
  std::string comment;
  std::int64_t startTimeMsSinceEpoch = 0;
  std::int64_t endTimeMsSinceEpoch = 0;
  bool hasPressure = false;
  std::int64_t sensorsCount = 0;
  std::int64_t noteCount = 0;
  bool hasSmartphoneAcceleration = false;
  bool hasSmartphoneGyro = false;

  // The local date and time of the start; a failure outside the representable range.
  Result<std::string, DateTime> measurementDateTime() const;
  std::chrono::milliseconds measurementLength() const;

  // The nine keys in field order.
  nlohmann::ordered_json toJson() const;
  // Integers from any JSON number, cut towards zero.
  static Result<std::string, OmbrilexMeasurementMainHeader> fromJson(const nlohmann::json& json);

  bool operator==(const OmbrilexMeasurementMainHeader&) const = default;
};

class OmbrilexMeasurement final : public Measurement {
 public:
  using SensorHeaders = InsertionOrderedMap<OmbrilexDeviceOfflineProperties, OmbrilexMeasurementSensorHeader>;
  using Data = InsertionOrderedMap<OmbrilexDeviceOfflineProperties, std::vector<OmbrilexFrame>>;
  // One inner list per time stamp: that moment's acceleration and/or gyroscope sample.
  using ImuSamples = std::vector<std::vector<InertialDataPoint>>;

  OmbrilexMeasurement(OmbrilexMeasurementMainHeader mainHeader, SensorHeaders sensorHeaders,
                      OmbrilexMeasurementAccelerationGyroHeader accelerationGyroHeader,
                      OmbrilexMeasurementSynchronizationHeader synchronizationHeader, Option<ImuSamples> imuData,
                      std::map<std::int64_t, std::string> notes, Data data, std::chrono::microseconds sampleRate);

  const OmbrilexMeasurementMainHeader& mainHeader() const { return _mainHeader; }
  const SensorHeaders& sensorHeaders() const { return _sensorHeaders; }
  const OmbrilexMeasurementAccelerationGyroHeader& accelerationGyroHeader() const { return _accelerationGyroHeader; }
  const OmbrilexMeasurementSynchronizationHeader& synchronizationHeader() const { return _synchronizationHeader; }
  const Option<ImuSamples>& imuData() const { return _imuData; }
  // By time in ms after the start.
  const std::map<std::int64_t, std::string>& notes() const { return _notes; }
  // Empty in a record that only describes the devices.
  const Data& data() const { return _data; }
  // Moves the frames out, leaving no devices: for combiners that own the measurement.
  Data takeData() { return std::exchange(_data, {}); }
  // The time between two frames.
  std::chrono::microseconds sampleRate() const { return _sampleRate; }

  OmbrilexMeasurement withData(Data data) const;
  OmbrilexMeasurement withMainHeader(OmbrilexMeasurementMainHeader mainHeader) const;
  OmbrilexMeasurement withNotes(std::map<std::int64_t, std::string> notes) const;
  OmbrilexMeasurement withSampleRate(std::chrono::microseconds sampleRate) const;
  OmbrilexMeasurement withSensorHeaders(SensorHeaders sensorHeaders) const;

  bool equals(const Measurement& other) const override;
  friend bool operator==(const OmbrilexMeasurement& a, const OmbrilexMeasurement& b) { return a.equals(b); }

 private:
  OmbrilexMeasurementMainHeader _mainHeader;
  SensorHeaders _sensorHeaders;
  OmbrilexMeasurementAccelerationGyroHeader _accelerationGyroHeader;
  OmbrilexMeasurementSynchronizationHeader _synchronizationHeader;
  Option<ImuSamples> _imuData;
  std::map<std::int64_t, std::string> _notes;
  Data _data;
  std::chrono::microseconds _sampleRate;
};

// The header of a device whose frames are still being written. Its dropped-frame count is known
// only once the frames are written; whoever writes them fulfils the future.
class PartialOmbrilexMeasurementSensorHeader {
 public:
  using AreaHeaderFor = std::function<std::optional<OmbrilexMeasurementAreaHeader>(OmbrilexSensorArea)>;

  PartialOmbrilexMeasurementSensorHeader(OmbrilexDeviceOfflineProperties offlineProperties, AreaHeaderFor areaHeaderFor,
                                         std::shared_future<std::int64_t> droppedFrameCount,
                                         OmbrilexDeviceColorProfile colorProfile);

  // Fails where the header's areas name no area or match no division.
  static Result<std::string, PartialOmbrilexMeasurementSensorHeader> fromSensorHeader(
      const OmbrilexMeasurementSensorHeader& header, std::shared_future<std::int64_t> droppedFrameCount);
  static Result<std::string, PartialOmbrilexMeasurementSensorHeader> fromSensorHeader(
      const OmbrilexMeasurementSensorHeader& header, std::int64_t droppedFrameCount);

  const OmbrilexDeviceOfflineProperties& offlineProperties() const { return _offlineProperties; }
  const AreaHeaderFor& areaHeaderFor() const { return _areaHeaderFor; }
  const std::shared_future<std::int64_t>& droppedFrameCount() const { return _droppedFrameCount; }
  const OmbrilexDeviceColorProfile& colorProfile() const { return _colorProfile; }

  // Waits for the dropped-frame count (call it where waiting is allowed: in the writer's worker or
  // once the count is known). Area headers follow the division's order; an area without a header
  // and a count that never comes are failures.
  Result<std::string, OmbrilexMeasurementSensorHeader> toSensorHeader(std::int64_t totalFramesCount,
                                                                      std::int64_t imuSampleCount) const;

 private:
  OmbrilexDeviceOfflineProperties _offlineProperties;
  AreaHeaderFor _areaHeaderFor;
  std::shared_future<std::int64_t> _droppedFrameCount;
  OmbrilexDeviceColorProfile _colorProfile;
};

struct SensorMeasurementReport {
  std::optional<std::int64_t> amountOfDroppedFrames;
  std::int64_t totalAmountOfFrames = 0;

  nlohmann::ordered_json toJson() const;
  static Result<std::string, SensorMeasurementReport> fromJson(const nlohmann::json& json);

  bool operator==(const SensorMeasurementReport&) const = default;
};

// The summary of a force measurement that the archive keeps.
struct OmbrilexMeasurementReport {
  std::map<std::int64_t, std::string> notes;
  std::string comment;
  OmbrilexMeasurementMainHeader mainHeader;
  std::map<std::string, SensorMeasurementReport> sensorNameToSensorReport;
  std::optional<OmbrilexMeasurementPerformanceProcedureMetadata> performanceProcedureMetadata;
  std::optional<MeasurementIdentification> measurementIdentification;

  nlohmann::ordered_json toJson() const;
  static Result<std::string, OmbrilexMeasurementReport> fromJson(const nlohmann::json& json);

  bool operator==(const OmbrilexMeasurementReport&) const = default;
};

// One raw IMU sample of a device packet.
struct ImuDataProtocol {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t z = 0;

  bool operator==(const ImuDataProtocol&) const = default;
};

// The IMU samples of one packet.
struct ImuData {
  std::optional<std::vector<ImuDataProtocol>> gyroscopes;
  std::optional<std::vector<ImuDataProtocol>> accelerations;

  bool operator==(const ImuData&) const = default;
};

}  // namespace quantorium
