/*
 * Tells a measurement file's format from its name or its last bytes, and turns a force report's
 * JSON into the few fields the archive reads while keeping the whole JSON beside them. The default
 * reader fetches a report from the force-file front end, passes its JSON through
 * OmbrilexReport::fromJson, and reports unusable JSON as a missing report. The factory at the end
 * makes such a reader on each call.
 */
#include "archive_catalog/force_file_services.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "archive_catalog/path_text.h"
#include "force_files/ombrilex_io_magician.h"
#include "foundation/named_loggers.h"
#include "schemas/util.h"

namespace quantorium {

std::string toString(FileFormat format) {
  // Indexed by the enumerator's value, so the names must stay in the order of FileFormat: load is
  // 2 and gives "FileFormat.load". A new enumerator needs its name at the same place.
  static constexpr const char* kNames[] = {"loadLegacy", "drevix", "load", "tesmar", "txt"};
  return std::string("FileFormat.") + kNames[static_cast<int>(format)];
}

std::string toString(FormatFailure failure) {
  return failure == FormatFailure::notAMeasurement ? "FormatFailure.notAMeasurement" : "FormatFailure.unreadable";
}

// The name checks come first and do not open the file, so a ".txt" path succeeds even when nothing
// is there. The rest needs the file: a failing size query or read is unreadable, while a file that
// is too short or ends in other bytes is notAMeasurement.
Result<FormatFailure, FileFormat> determineFormat(const std::filesystem::path& file) {
  const std::string path = file.string();
  if (archive::asciiLowered(path).ends_with(".pdo")) return Success(FileFormat::load);
  const auto dot = path.rfind('.');
  const std::string last = dot == std::string::npos ? path : path.substr(dot + 1);
  if (last == "txt") return Success(FileFormat::txt);
  if (last == "tesmar") return Success(FileFormat::tesmar);

  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return Failure(FormatFailure::unreadable);
  const auto& separator = zelvo_buffers::zelvoBufferSeparator();
  // Must precede the seek: the sizes are unsigned, and subtracting from a smaller size would wrap
  // to a huge offset.
  if (size < separator.size()) return Failure(FormatFailure::notAMeasurement);
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(size - separator.size()));
  std::array<char, zelvo_buffers::kZelvoBufferSeparatorLength> tail{};
  if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size()))) return Failure(FormatFailure::unreadable);
  // The cast matters where char is signed: a byte 0xF0 read as char is -16 and would not equal the
  // separator's 240.
  if (std::equal(tail.begin(), tail.end(), separator.begin(),
                 [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return Success(path.ends_with(".load") ? FileFormat::load : FileFormat::drevix);
  }
  return Failure(FormatFailure::notAMeasurement);
}

// The json pointer must not be null, because toJson and operator== dereference it unchecked.
OmbrilexReport::OmbrilexReport(std::string comment, std::int64_t startTimeMsSinceEpoch, std::int64_t measurementLengthMs,
                               std::optional<MeasurementIdentification> identification,
                               std::shared_ptr<const nlohmann::ordered_json> json)
    : _comment(std::move(comment)),
      _startTimeMsSinceEpoch(startTimeMsSinceEpoch),
      _measurementLengthMs(measurementLengthMs),
      _identification(std::move(identification)),
      _json(std::move(json)) {}

// Lenient with the plain fields: a missing comment or one of the wrong type becomes "", and such a
// time becomes 0. Strict with the identification: absent or null means none, but one that is
// present and cannot be read fails the whole report.
Result<std::string, OmbrilexReport> OmbrilexReport::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return Failure(std::string("a force report is not an object"));
  std::string comment;
  // contains comes first because operator[] on a const JSON object requires the key to exist.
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
    // The identification is parsed from a plain json copy, which sorts its keys; the report's own
    // ordered JSON is untouched.
    auto read = MeasurementIdentification::fromJson(nlohmann::json(json["measurementIdentification"]));
    if (read.isFailure()) return Failure("\"measurementIdentification\": " + read.failure().value_or("unreadable"));
    identification = read.value();
  }
  return Success(OmbrilexReport(std::move(comment), start, length, std::move(identification),
                                std::make_shared<const nlohmann::ordered_json>(json)));
}

// Compares the JSON alone; for reports made by fromJson the other fields follow from it. Key order
// counts, as ordered_json keeps objects as sequences.
bool operator==(const OmbrilexReport& a, const OmbrilexReport& b) { return *a._json == *b._json; }

namespace {

// Reports read through the force-file front end, kept in the report's own JSON form.
class FrontEndOmbrilexReportReader final : public OmbrilexReportReader {
 public:
  QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexReport>> getMeasurementReport(std::filesystem::path file) override {
    auto magician = _magician;  // the reader may go while the read runs
    auto report = co_await magician->getMeasurementReport(file);
    // The front end's own failure reaches the caller unchanged; only JSON that fromJson rejects is
    // mapped, after a warning that keeps the reason.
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
