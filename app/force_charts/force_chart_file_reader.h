#pragma once
// What the force charts read of a .load file: a window of frames per device, the length, the
// summary, notes for a file without one, and the summary written back. One reader per chart (and
// one per worker), so no cache or handle is shared between threads.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "domain/ombrilex_measurement.h"
#include "foundation/result.h"
#include "tesmar_files/measurement_file_failure.h"

namespace quantorium {

struct ForceMeasurementLength {
  std::chrono::microseconds duration{0};
  std::chrono::microseconds framePeriod{0};
};

class ForceChartFileReader {
 public:
  virtual ~ForceChartFileReader() = default;

  // The frames whose time lies in [start, end], of every device; notes inside the window.
  virtual QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurement>> partialMeasurementByFrameTime(
      std::filesystem::path file, std::chrono::microseconds start, std::chrono::microseconds end) = 0;
  virtual QCoro::Task<Result<MeasurementIoMagicianFailure, ForceMeasurementLength>> measurementLengthInformation(
      std::filesystem::path file) = 0;
  // noMeasurementReport when the file stores no summary.
  virtual QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurementReport>> getMeasurementReport(
      std::filesystem::path file) = 0;
  // Stores the notes and the comment as the file's summary and returns it.
  virtual QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurementReport>> appendMetadataToFile(
      std::filesystem::path file, std::map<std::int64_t, std::string> notes, std::string comment) = 0;

  // Blocking, for workers: the whole measurement; progress in percent. An exception thrown by
  // progress ends the call with it.
  virtual Result<MeasurementIoMagicianFailure, OmbrilexMeasurement> readMeasurementFromFile(
      const std::filesystem::path& file, const std::function<void(double percent)>& progress) = 0;
  // Blocking, for workers: the file's notes and comment, gathered from its chunks.
  virtual Result<MeasurementIoMagicianFailure, std::pair<std::map<std::int64_t, std::string>, std::string>>
  readNotesAndComment(const std::filesystem::path& file, const std::function<void(double percent)>& progress) = 0;
};

// Makes a reader; called on the UI thread and inside workers.
using ForceChartFileReaderFactory = std::function<std::shared_ptr<ForceChartFileReader>()>;

}  // namespace quantorium
