#pragma once
// The binary header a force device writes at the start of a recording's last page, and the
// sensor-properties block inside it. Read only; every offset and length comes from the flash and
// is checked against the bytes there, so a bad header is a Failure with its reason, never a crash.
//
// Header layout (little-endian; the byte at offset 4 picks the format):
//   0  u16 measurement number          11 u32 total frames   15 u16 rate in 0.1 Hz   17 u8 packet size
//   2  0x00, 3 0xFF (the marker)       18 start date (8)     26 end date (8)         34 u8 stop reason
//   format 1: 35 u8 properties size n, 36 properties, 66 u8 paired size m, 67 paired text
//   format 2: 35 u8 IMU code, 56 u8 properties size n, 57 properties, 57+n u8 m, 58+n paired text
//   date: year-2000, month, day, hour, minute, second (signed bytes), u16 ms (big-endian when <= 999)

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "domain/date_time.h"
#include "domain/device_status.h"
#include "domain/ombrilex_device.h"
#include "foundation/result.h"

namespace quantorium {

enum class StopReason { bleDevice, flashFull, batteryEmpty, releaseSpi, unknown };
template <>
struct EnumNames<StopReason> {
  static constexpr std::string_view typeName = "StopReason";
  static constexpr std::array<std::string_view, 5> names = {"bleDevice", "flashFull", "batteryEmpty", "releaseSpi",
                                                            "unknown"};
};
// Codes 0, 1, 2, 32; any other code is logged and gives unknown.
StopReason stopReasonFromInt(int code);

// Codes 0, 2, 4, 6; any other code throws std::invalid_argument
// "Invalid value for OmbrilexImuOptions: <code>".
OmbrilexImuOptions ombrilexImuOptionsFromInt(int code);

// SensorPropertyFailure (domain/device_status.h) says why properties are unusable.

// Thrown when the sensor-properties bytes are too short.
class SensorPropertiesProtocolException : public std::runtime_error {
 public:
  SensorPropertiesProtocolException() : std::runtime_error("SensorPropertiesProtocolException") {}
};

struct SensorProperties {
  int numberOfAreas = 0;
  int measurementsPerPackage = 0;
  Option<Chirality> chirality;
  OmbrilexSensorDivision sensorDivision = OmbrilexSensorDivision::area1;
  OmbrilexSensorType sensorType = OmbrilexSensorType::insole;
  double resolution = 0;

  std::string toString() const;
  bool operator==(const SensorProperties&) const = default;
};

// The raw block, field by field.
struct SensorPropertiesProtocol {
  int numberOfAreas = 0;
  int measurementsPerPackage = 0;
  int minScanPeriod = 0;
  int sensorLocation = 0;
  int sensorDivision = 0;
  int sensorType = 0;
  int resolution = 0;
  int locationOfCalibAndZeroData = 0;
  int dzLowThreshold = 0;
  int dzHighThreshold = 0;
  int dzStrength = 0;
  int cTime = 0;
  int calibrationCorrection = 0;
  int linearizationStatus = 0;
  int colorScheme = 0;
  int geometryCode = 0;
  std::vector<int> zeroBytes;
  std::vector<int> calibrationValues;
  std::vector<int> zeroValues;

  // Throws SensorPropertiesProtocolException under 17 bytes, ByteDataBufferError past the end.
  static SensorPropertiesProtocol create(std::span<const std::uint8_t> bytes);
  Result<SensorPropertyFailure, SensorProperties> toSensorProperties() const;
  std::string toString() const;
};

Result<SensorPropertyFailure, Option<Chirality>> chiralityFromBit8(int location);
Result<SensorPropertyFailure, OmbrilexSensorDivision> sensorDivisionFromBit8(int division, int numberOfAreas);

// The 8 date bytes as a local time.
DateTime dateFromBuffer(std::span<const std::uint8_t> bytes);
// The stored start and end for bleDevice; otherwise the end is start + interval × frames.
std::pair<DateTime, DateTime> startEndTimeFrom(std::span<const std::uint8_t> start, std::span<const std::uint8_t> end,
                                               StopReason reason, std::chrono::microseconds interval,
                                               std::int64_t frames);

struct ObmMeasurementHeader {
  static constexpr int maxHeaderLength = 200;

  int measurementNumber = 0;
  std::int64_t totalFramesCount = 0;
  std::chrono::microseconds samplingRate{0};
  int basicPacketSize = 0;
  DateTime startDateTime;
  DateTime endDateTime;
  StopReason stopReason = StopReason::unknown;
  int sizeOfSensorPropertiesInByte = 0;
  SensorProperties sensorProperties;
  int sizeOfPairedSensor = 0;
  int sizeOfPairedSensorsInBytesIncludingSeperator = 0;
  std::vector<std::string> pairedSensorsData;
  Option<OmbrilexImuOptions> auxSensors;

  // A failure names what was wrong: "Unknown data format: 3", a range error, the properties' failure.
  static Result<std::string, ObmMeasurementHeader> readFrom(std::span<const std::uint8_t> bytes);

  ObmMeasurementHeader withMeasurementNumber(int value) const { auto c = *this; c.measurementNumber = value; return c; }
  ObmMeasurementHeader withStartDateTime(DateTime value) const { auto c = *this; c.startDateTime = value; return c; }
  ObmMeasurementHeader withPairedSensorsData(std::vector<std::string> value) const {
    auto c = *this;
    c.pairedSensorsData = std::move(value);
    return c;
  }

  std::string toString() const;
  bool operator==(const ObmMeasurementHeader&) const = default;
};

// Bytes as the characters with those codes, in UTF-8 (names and texts from the flash).
std::string latin1ToUtf8(std::span<const std::uint8_t> bytes);
// "[1, 0, 255]": bytes in log lines and text forms.
std::string byteListText(std::span<const std::uint8_t> bytes);

}  // namespace quantorium
