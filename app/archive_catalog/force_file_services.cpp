#include "archive_catalog/force_file_services.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "force_files/ombrilex_io_magician.h"
#include "foundation/named_loggers.h"

namespace quantorium {

OmbrilexReport::OmbrilexReport(std::string comment, std::int64_t startTimeMsSinceEpoch, std::int64_t measurementLengthMs,
                               std::optional<MeasurementIdentification> identification,
                               std::shared_ptr<const nlohmann::ordered_json> json)
    : _comment(std::move(comment)),
      _startTimeMsSinceEpoch(startTimeMsSinceEpoch),
      _measurementLengthMs(measurementLengthMs),
      _identification(std::move(identification)),
      _json(std::move(json)) {}

Result<std::string, OmbrilexReport> OmbrilexReport::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return Failure(std::string("a force report is not an object"));
  std::string comment;
  if (json.contains("comment") && json["comment"].is_string()) comment = json["comment"].get<std::string>();
  std::int64_t start = 0;
  std::int64_t length = 0;
  if (json.contains("mainHeader") && json["mainHeader"].is_object()) {
    const auto& header = json["mainHeader"];
    if (header.contains("startTimeMsSinceEpoch") && header["startTimeMsSinceEpoch"].is_number_integer()) {
      start = header["startTimeMsSinceEpoch"].get<std::int64_t>();
    }
    if (header.contains("measurementLength") && header["measurementLength"].is_number_integer()) {
      length = header["measurementLength"].get<std::int64_t>();
    } else if (header.contains("endTimeMsSinceEpoch") && header["endTimeMsSinceEpoch"].is_number_integer()) {
      // A force file's own report gives the end rather than the length.
      length = std::max<std::int64_t>(0, header["endTimeMsSinceEpoch"].get<std::int64_t>() - start);
    }
  }
  std::optional<MeasurementIdentification> identification;
  if (json.contains("measurementIdentification") && !json["measurementIdentification"].is_null()) {
    auto read = MeasurementIdentification::fromJson(nlohmann::json(json["measurementIdentification"]));
    if (read.isFailure()) return Failure("\"measurementIdentification\": " + read.failure().value_or("unreadable"));
    identification = read.value();
  }
  return Success(OmbrilexReport(std::move(comment), start, length, std::move(identification),
                                std::make_shared<const nlohmann::ordered_json>(json)));
}

bool operator==(const OmbrilexReport& a, const OmbrilexReport& b) { return *a._json == *b._json; }

namespace {

// Reports read through the force-file front end, kept in the report's own JSON form.
class FrontEndOmbrilexReportReader final : public OmbrilexReportReader {
 public:
  QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexReport>> getMeasurementReport(std::filesystem::path file) override {
    auto magician = _magician;  // the reader may go while the read runs
    auto report = co_await magician->getMeasurementReport(file);
    if (report.isFailure()) co_return PassOnFailure{report.failure()};
    auto read = OmbrilexReport::fromJson(report.value().toJson());
    if (read.isFailure()) {
      measurementIoLog()->warning("The report of " + file.string() + " is unusable: " + read.failure().value_or(""));
      co_return Failure(MeasurementIoMagicianFailure::noMeasurementReport);
    }
    co_return Success(std::move(read).value());
  }
  void invalidateCache(const std::string& path) override { _magician->invalidateCache(path); }

 private:
  std::shared_ptr<OmbrilexIoMagician> _magician = OmbrilexIoMagician::create();
};

}  // namespace

OmbrilexReportReaderFactory defaultOmbrilexReportReaderFactory() {
  return [] { return std::make_unique<FrontEndOmbrilexReportReader>(); };
}

}  // namespace quantorium
