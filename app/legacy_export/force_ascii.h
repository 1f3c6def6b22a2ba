#pragma once
// A force measurement file (.load, or anything the force front end reads) as tab-separated text:
// the file name, the comment, two header lines, then one row per frame with each sensor's area
// values and total, its IMU values, the smartphone IMU values and the notes. The frames are read
// in chunks of at most 120000, so a long measurement is never held whole. Text goes out as Latin-1
// (a character above U+00FF becomes "?"), written beside the target and renamed in when complete.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/atomic_file.h"
#include "domain/ombrilex_measurement.h"
#include "foundation/result.h"
#include "legacy_export/legacy_failure.h"

namespace quantorium {

class OmbrilexIoMagician;

// The texts of the file, in the order the callers pass them.
struct AsciiConfiguration {
  std::string commentLabel = "Comment";
  std::string commentSeparator = " ";
  std::string labelSeparator = "::";
  std::string xAccelerationName = "xAcc";
  std::string yAccelerationName = "yAcc";
  std::string zAccelerationName = "zAcc";
  std::string xGyroName = "xGyro";
  std::string yGyroName = "yGyro";
  std::string zGyroName = "zGyro";
  std::string timeHeaderName = "Time[secs]";
  std::string forceHeaderName = "Force[N]";
  std::string pressureHeaderName = "Pressure[kPa]";
  std::string accelerationHeaderName = "[g]";
  std::string gyroHeaderName = "[rad/s]";
  std::string smartphonePrefixFirst;
  std::string smartphonePrefixSecond;
  std::string notesName = "Notes";
};

using AsciiProgress = std::function<void(double percent)>;

class OmbrilexAsciiGenerator {
 public:
  static constexpr std::int64_t kChunkFrames = 120'000;

  OmbrilexAsciiGenerator(std::shared_ptr<OmbrilexIoMagician> magician, AsciiConfiguration configuration)
      : _magician(std::move(magician)), _configuration(std::move(configuration)) {}

  // Reports 0 first and then start / count x 100 before each chunk (never 100).
  QCoro::Task<Result<LegacyExportFailure, std::filesystem::path>> convertMeasurementFileToAscii(
      std::filesystem::path output, std::filesystem::path input, AsciiProgress progress = {},
      ExistingTarget existing = ExistingTarget::replace);

  // The rows of one chunk (exposed for tests of the row rules).
  Result<LegacyExportFailure, std::string> rowsOf(
      const OmbrilexMeasurement& chunk,
      const InsertionOrderedMap<OmbrilexDeviceOfflineProperties, std::vector<OmbrilexMeasurementAreaHeader>>& areaOrder) const;

 private:
  std::shared_ptr<OmbrilexIoMagician> _magician;
  AsciiConfiguration _configuration;
};

// The UTF-8 text as Latin-1 bytes, "?" for a character above U+00FF.
std::string latin1WithQuestionMarks(std::string_view utf8);

}  // namespace quantorium
