#pragma once
// What the archive needs of the force measurement files: format detection and the measurement
// report, read through the force-file front end.
#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "domain/measurement_identification.h"
#include "foundation/result.h"
#include "tesmar_files/measurement_file_failure.h"

namespace quantorium {

enum class FileFormat { loadLegacy, drevix, load, tesmar, txt };
std::string toString(FileFormat format);

// Why a file's format could not be told.
enum class FormatFailure { notAMeasurement, unreadable };
std::string toString(FormatFailure failure);

// By name: ".pdo" (any case) is load; a last "."-part "txt" or "tesmar" (exact case) decides.
// Otherwise the content: a file ending with the buffer separator is load for ".load", else drevix.
// Synchronous file access: call it off the UI thread.
Result<FormatFailure, FileFormat> determineFormat(const std::filesystem::path& file);

// A force measurement's report as the archive keeps it: the fields it reads and the report's own
// JSON form (stored inside the archive's metadata).
class OmbrilexReport {
 public:
  OmbrilexReport(std::string comment, std::int64_t startTimeMsSinceEpoch, std::int64_t measurementLengthMs,
                 std::optional<MeasurementIdentification> identification,
                 std::shared_ptr<const nlohmann::ordered_json> json);
  // From the report's JSON ("comment", "mainHeader" with "startTimeMsSinceEpoch" and
  // "measurementLength", "measurementIdentification").
  static Result<std::string, OmbrilexReport> fromJson(const nlohmann::ordered_json& json);
  const nlohmann::ordered_json& toJson() const { return *_json; }

  const std::string& comment() const { return _comment; }
  std::int64_t startTimeMsSinceEpoch() const { return _startTimeMsSinceEpoch; }
  std::int64_t measurementLengthMs() const { return _measurementLengthMs; }
  const std::optional<MeasurementIdentification>& measurementIdentification() const { return _identification; }

  friend bool operator==(const OmbrilexReport& a, const OmbrilexReport& b);

 private:
  std::string _comment;
  std::int64_t _startTimeMsSinceEpoch;
  std::int64_t _measurementLengthMs;
  std::optional<MeasurementIdentification> _identification;
  std::shared_ptr<const nlohmann::ordered_json> _json;
};

// The force-file front end the archive reads reports through (one per worker and per comment read).
class OmbrilexReportReader {
 public:
  virtual ~OmbrilexReportReader() = default;
  virtual QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexReport>> getMeasurementReport(
      std::filesystem::path file) = 0;
  virtual void invalidateCache(const std::string& path) = 0;
};

// Every report is missing (for tests that list force files without reading them).
class MissingOmbrilexReportReader final : public OmbrilexReportReader {
 public:
  QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexReport>> getMeasurementReport(std::filesystem::path) override {
    co_return Failure(MeasurementIoMagicianFailure::noMeasurementReport);
  }
  void invalidateCache(const std::string&) override {}
};

// Makes the reader a worker or a comment read uses: each has a front end of its own.
using OmbrilexReportReaderFactory = std::function<std::unique_ptr<OmbrilexReportReader>()>;
OmbrilexReportReaderFactory defaultOmbrilexReportReaderFactory();

}  // namespace quantorium
