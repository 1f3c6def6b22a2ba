#pragma once
// Turning a drevix (a stream of drevix parts, e.g. an imported file) into a force measurement:
// headers and notes from its tables, and frames on each sensor's millisecond grid from its samples.
// Reading a measurement file of a known kind into memory.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "domain/insertion_ordered_map.h"
#include "domain/ombrilex_measurement.h"
#include "force_files/drevix_parts.h"
#include "force_files/format_detection.h"
#include "foundation/result.h"
#include "schemas/tables/drevix.h"

namespace quantorium {

// A required table, list or text is missing ("Main Header", "Sensor Header" or "Force Data").
struct UnexpectedNullValue {
  std::string part;
  bool operator==(const UnexpectedNullValue&) const = default;
};
struct UnknownConversionFailure {
  bool operator==(const UnknownConversionFailure&) const = default;
};
// The acceleration and gyroscope lists of one source do not have the expected length.
struct SmartphoneGyroAccelerationLengthMismatch {
  std::int64_t gyroscopeCount = 0;
  std::int64_t accelerationCount = 0;
  std::int64_t expectedCount = 0;
  bool operator==(const SmartphoneGyroAccelerationLengthMismatch&) const = default;
};
using ConversionFailure = std::variant<UnexpectedNullValue, UnknownConversionFailure, SmartphoneGyroAccelerationLengthMismatch>;

// The error line of a failure ("Unexpected null value (in Sensor Header)." ...).
std::string conversionFailureText(const ConversionFailure& failure);
void logConversionFailure(const ConversionFailure& failure);

// Samples by their time in ms after the start.
using ForceSamples = std::map<std::int64_t, OmbrilexFrame::Forces>;
// At most one acceleration sample, first, and one gyroscope sample per time.
using ImuSamples = std::map<std::int64_t, std::vector<InertialDataPoint>>;
using ForceSamplesPerSensor = InsertionOrderedMap<OmbrilexDeviceOfflineProperties, ForceSamples>;
using ImuSamplesPerSensor = InsertionOrderedMap<OmbrilexDeviceOfflineProperties, ImuSamples>;

// Frames on each sensor's grid of its frame period in whole ms: window k covers step ms from the
// first sample's time rounded down to a multiple of step, and its frame number is its start / step.
// Its forces are the earliest non-empty force sample in it, its IMU samples the first of each
// kind. As many windows as the sensor has force or IMU times (the larger); an empty one gives no
// frame. A sensor without samples gets no frame list; the sensors after it are built as usual.
// A frame period under 1 ms is a failure.
Result<std::string, OmbrilexMeasurement::Data> ombrilexFramesFromForceAndImuData(const ForceSamplesPerSensor& forces,
                                                                                const ImuSamplesPerSensor& imu);

// The lists in ascending time; none for no samples.
Option<OmbrilexMeasurement::ImuSamples> ombrilexMeasurementImuDataFromLegacyLoadfileImuData(const ImuSamples& samples);

// The first failing step ends the conversion; no partial measurement is returned.
Result<ConversionFailure, OmbrilexMeasurement> ombrilexMeasurementFromDrevix(const zelvo_buffers::Drevix& drevix);

// A whole drevix file, decoded with the deployment key and converted. A decoding failure carries
// its DrevixReadFailure; a conversion failure is logged and carries none. Synchronous.
Result<DrevixReadFailure, OmbrilexMeasurement> parseDrevix(const std::filesystem::path& file);

// A file of a force kind read into memory, in a worker: drevix and legacy binary files converted,
// .load files (and .pdo files) through the front end. TESMAR and text files are refused (a
// failure with its reason).
QCoro::Task<Result<std::string, OmbrilexMeasurement>> parseFile(std::filesystem::path file, FileFormat format);

}  // namespace quantorium
