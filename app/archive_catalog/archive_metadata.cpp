/*
 * Converts archive metadata to and from JSON and derives the card summaries from measurement
 * headers. Writing nests from state to metadata, then to report and card summary, then to sensors
 * and geometry. Reading takes the same path back and stops at the first field that does not fit,
 * whose failure text travels up to the outermost fromJson. Inside a bailOnFail lambda, ~ unwraps a
 * result or leaves the lambda with its failure. The version stored in a summary decides later
 * whether metadataNeedsHydration still counts the state as complete.
 */
#include "archive_catalog/archive_metadata.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "archive_catalog/path_text.h"
#include "domain/json_reading.h"

namespace quantorium {

namespace {

namespace jr = json_reading;
using Json = nlohmann::ordered_json;

using archive::asciiLowered;
std::string lowered(const std::string& text) { return asciiLowered(text); }

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  // A text of white space alone must leave here, because substr throws when it starts at npos.
  // Otherwise " Left\n" gives first 1 and last 4, so four characters are kept.
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// A missing key, a null and a value of another type all give the same failure; an empty text is
// accepted.
Result<std::string, std::string> text(const Json& json, const char* key, const std::string& what) {
  const Json* value = jr::find(json, key);
  if (!value || !value->is_string()) return Failure(what + " field \"" + key + "\" is not a text");
  return Success(value->get<std::string>());
}

// A text that may be absent (then the fallback); another type is refused.
Result<std::string, std::string> optionalText(const Json& json, const char* key, const std::string& what,
                                              const std::string& fallback = "") {
  const Json* value = jr::find(json, key);
  if (!value || value->is_null()) return Success(fallback);
  if (!value->is_string()) return Failure(what + " field \"" + key + "\" is not a text");
  return Success(value->get<std::string>());
}

// Reads what nullable writes: null and a missing key both give none. Integers pass as well, so 5
// is read as 5.0.
Result<std::string, std::optional<double>> nullableNumber(const Json& json, const char* key, const std::string& what) {
  const Json* value = jr::find(json, key);
  if (!value || value->is_null()) return Success(std::optional<double>());
  if (!value->is_number()) return Failure(what + " field \"" + key + "\" is not a number");
  return Success(std::optional<double>(value->get<double>()));
}

Json nullable(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// Both callers read "_key" through optionalText first, which refuses numbers and objects. The
// message therefore ends in the unknown name, or in "null" when the key is missing or null.
std::string unknownKey(const Json& json) {
  const Json* key = jr::find(json, "_key");
  return "Unknown runtimeType: " + (key && key->is_string() ? key->get<std::string>() : (key ? key->dump() : "null"));
}

// Milliseconds since the epoch, rounded down.
std::int64_t floorMs(const DateTime& time) { return time.millisecondsSinceEpoch(); }

Result<std::string, DateTime> localTimeFromMs(const Json& json, const char* key) {
  return bailOnFail([&]() -> Result<std::string, DateTime> {
    const std::int64_t ms = ~jr::whole<std::int64_t>(json, key, "report");
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
    // The limit is tested first, so that ms * 1000 is evaluated only when it fits 64 bits; signed
    // overflow would be undefined. 1500 ms becomes 1500000 microseconds.
    if (ms > kLimit || ms < -kLimit || !fitsSystemTime(ms * 1000)) {
      return Failure(std::string("report field \"") + key + "\" is outside the representable times");
    }
    return Success(DateTime::local(ms * 1000));
  });
}

// The archive's compact geometry: what an MPP preview draws.
Json geometryToJson(const TesmarSensorGeometry& geometry) {
  Json identifiers;
  // The enumeration is stored as its number, as is the cell status below. Renumbering either would
  // change the meaning of indexes already written.
  identifiers["sgmType"] = static_cast<int>(geometry.identifiers().sgmType());
  identifiers["sensorGeometrySku"] = geometry.identifiers().sensorGeometrySku();
  identifiers["sensorGeometryVersion"] = geometry.identifiers().sensorGeometryVersion();
  Json dimensions;
  dimensions["rows"] = geometry.electricalInformation().dimensions().rows;
  dimensions["columns"] = geometry.electricalInformation().dimensions().columns;
  // Made an array explicitly, since a default Json is null: a geometry without cells is stored as
  // [].
  Json cells = Json::array();
  for (const auto& cell : geometry.allCells()) {
    Json shape = Json::array();
    // Pairs that each begin with a text make a JSON object and not a nested array, for example
    // {"x":1.0,"y":2.0,"z":0.0}, which is what geometryFromJson requires of a point.
    for (const auto& point : cell.polygonVectors()) shape.push_back(Json{{"x", point.x}, {"y", point.y}, {"z", point.z}});
    Json entry;
    entry["scanningOrderNumber"] = cell.scanningOrderNumber();
    entry["label"] = cell.label();
    entry["groupId"] = cell.groupId();
    entry["status"] = static_cast<int>(cell.status());
    entry["shape"] = std::move(shape);
    cells.push_back(std::move(entry));
  }
  Json json;
  json["identifiers"] = std::move(identifiers);
  json["sensorChirality"] = geometry.sensorChirality();
  json["dimensions"] = std::move(dimensions);
  json["cells"] = std::move(cells);
  return json;
}

// A dimension: an integer when present, 0 when absent.
Result<std::string, int> dimension(const Json& dimensions, const char* key) {
  const Json* value = jr::find(dimensions, key);
  if (!value || value->is_null()) return Success(0);
  if (!value->is_number_integer()) return Failure(std::string("geometry dimension \"") + key + "\" is not an integer");
  const auto n = value->get<std::int64_t>();
  // The shift binds tighter than the comparison, so 65536 passes and 65537 is refused. An unsigned
  // value too large for int64 has turned negative in the line above and is refused too. The cast
  // to int therefore loses nothing, and both sides of the scanning mask are bounded.
  if (n < 0 || n > 1 << 16) return Failure(std::string("geometry dimension \"") + key + "\" is out of range");
  return Success(static_cast<int>(n));
}

// No geometry is a valid outcome: a null pointer (key absent) and a JSON null both succeed with
// none. An object that is present must have "identifiers" and "dimensions", while the fields
// inside those two and the cell list may be missing.
Result<std::string, std::optional<TesmarSensorGeometry>> geometryFromJson(const Json* json) {
  using R = Result<std::string, std::optional<TesmarSensorGeometry>>;
  if (!json || json->is_null()) return R(Success(std::optional<TesmarSensorGeometry>()));
  return bailOnFail([&]() -> R {
    ~jr::requireObject(*json, "geometry");
    const Json* identifiers = jr::find(*json, "identifiers");
    const Json* dimensions = jr::find(*json, "dimensions");
    if (!identifiers || !identifiers->is_object()) return Failure(std::string("geometry \"identifiers\" is not an object"));
    if (!dimensions || !dimensions->is_object()) return Failure(std::string("geometry \"dimensions\" is not an object"));
    const int rows = ~dimension(*dimensions, "rows");
    const int columns = ~dimension(*dimensions, "columns");
    const auto sgmType = (~jr::optionalWhole<int>(*identifiers, "sgmType", "geometry")).value_or(0);
    // Checked before the number is cast to TesmarSgmType below; only 0 to 3 pass, and an absent
    // value counts as 0.
    if (sgmType < 0 || sgmType > 3) return Failure("geometry \"sgmType\" " + std::to_string(sgmType) + " is out of range");
    const std::string sku = ~optionalText(*identifiers, "sensorGeometrySku", "geometry");
    const std::string version = ~optionalText(*identifiers, "sensorGeometryVersion", "geometry");
    const std::string chirality = ~optionalText(*json, "sensorChirality", "geometry");
    std::vector<TesmarSensorCell> cells;
    const Json* cellList = jr::find(*json, "cells");
    if (cellList && !cellList->is_null()) {
      if (!cellList->is_array()) return Failure(std::string("geometry \"cells\" is not a list"));
      for (const auto& cell : *cellList) {
        ~jr::requireObject(cell, "geometry cell");
        // The scanning number and the label are required. Group, status and shape may be absent,
        // and a cell without a shape gets an empty polygon.
        const int number = ~jr::whole<int>(cell, "scanningOrderNumber", "geometry cell");
        const int label = ~jr::whole<int>(cell, "label", "geometry cell");
        const std::string groupId = ~optionalText(cell, "groupId", "geometry cell");
        const auto status = (~jr::optionalWhole<std::int64_t>(cell, "status", "geometry cell")).value_or(0);
        std::vector<Point3> shape;
        const Json* points = jr::find(cell, "shape");
        if (points && !points->is_null()) {
          if (!points->is_array()) return Failure(std::string("geometry cell \"shape\" is not a list"));
          for (const auto& point : *points) {
            ~jr::requireObject(point, "geometry point");
            // All three coordinates are required. A braced list is evaluated from left to right,
            // so a point lacking both x and z is reported for x.
            shape.push_back({~jr::number(point, "x", "geometry point"), ~jr::number(point, "y", "geometry point"),
                             ~jr::number(point, "z", "geometry point")});
          }
        }
        cells.emplace_back(groupId, label, std::move(shape), number, tesmarSensorCellStatusFromValue(status));
      }
    }
    // The compact form does not store the scanned crossings: every cell's position is one.
    std::vector<std::vector<bool>> mask(static_cast<std::size_t>(rows), std::vector<bool>(static_cast<std::size_t>(columns), false));
    // Without columns the division and the remainder below would divide by zero, and the mask rows
    // have no element to set.
    if (columns > 0) {
      for (const auto& cell : cells) {
        // Scanning numbers run row by row from 0. With 3 rows and 4 columns, 9 marks row 2, column
        // 1, while 12 gives row 3 and marks nothing. A negative number would index far outside the
        // mask and is skipped. Such cells still stay in the cell list.
        const int n = cell.scanningOrderNumber();
        if (n < 0) continue;
        const int row = n / columns;
        if (row < rows) mask[static_cast<std::size_t>(row)][static_cast<std::size_t>(n % columns)] = true;
      }
    }
    return Success(std::optional<TesmarSensorGeometry>(TesmarSensorGeometry(
        TesmarSensorGeometryIdentifiers(static_cast<TesmarSgmType>(sgmType), sku, version), chirality,
        ElectricalInformation({rows, columns}, TesmarScanningMask(std::move(mask))), std::move(cells))));
  });
}

// Keeps just the times, comment, id and identification. The device headers are not written, so
// whatever a card needs from them has to be in the card summary stored beside the report. Times
// lose their microseconds: 1234567 is written as 1234 ms and read back as 1234000.
Json rawInfoToJson(const RawTesmarMeasurementInformation& information) {
  Json json;
  json["startTime"] = floorMs(information.mainHeader.startTime());
  json["endTime"] = floorMs(information.mainHeader.endTime());
  const auto& comment = information.mainHeader.comment();
  json["comment"] = comment ? Json(*comment) : Json(nullptr);
  json["id"] = information.id;
  const auto& identification = information.metadata.measurementIdentification();
  json["measurementIdentification"] = identification ? identification->toJson() : Json(nullptr);
  return json;
}

Result<std::string, RawTesmarMeasurementInformation> rawInfoFromJson(const Json& json) {
  return bailOnFail([&]() -> Result<std::string, RawTesmarMeasurementInformation> {
    ~jr::requireObject(json, "report");
    const DateTime start = ~localTimeFromMs(json, "startTime");
    const DateTime end = ~localTimeFromMs(json, "endTime");
    // Null and a missing key both mean no comment; an empty text stays a comment and is kept apart
    // from none.
    const Json* commentValue = jr::find(json, "comment");
    std::optional<std::string> comment;
    if (commentValue && !commentValue->is_null()) {
      if (!commentValue->is_string()) return Failure(std::string("report field \"comment\" is not a text"));
      comment = commentValue->get<std::string>();
    }
    const std::string id = ~text(json, "id", "report");
    std::optional<MeasurementIdentification> identification;
    const Json* identificationValue = jr::find(json, "measurementIdentification");
    if (identificationValue && !identificationValue->is_null()) {
      identification = ~MeasurementIdentification::fromJson(nlohmann::json(*identificationValue));
    }
    RawTesmarMeasurementInformation information;
    information.mainHeader = TesmarMeasurementMainHeader::fromIndexedTimes(start, end, std::move(comment));
    information.id = id;
    // Of the metadata only the identification is restored, and deviceToLastFrameNumber is left
    // unfilled, so no summary can be derived from this information again.
    information.metadata = TesmarMetadata({}, std::move(identification), nullptr);
    return Success(std::move(information));
  });
}

// A missing summary is no failure: the metadata is read without it, and needsArchiveCardDetails
// then answers true. A summary that is present but malformed fails the whole metadata instead of
// being dropped.
Result<std::string, std::optional<ArchiveCardSummary>> cardSummaryFrom(const Json& json) {
  const Json* value = jr::find(json, "cardSummary");
  if (!value || value->is_null()) return Success(std::optional<ArchiveCardSummary>());
  auto summary = ArchiveCardSummary::fromJson(*value);
  if (summary.isFailure()) return Failure(*summary.failure());
  return Success(std::optional<ArchiveCardSummary>(summary.value()));
}

Json cardSummaryJson(const std::optional<ArchiveCardSummary>& summary) {
  return summary ? summary->toJson() : Json(nullptr);
}

std::string wholeNumberText(double value) {
  const double rounded = roundHalfAwayFromZero(value);
  // Casting a double outside the range of long long is undefined, and that range ends near
  // 9.22e18. Larger values, NaN and infinities therefore go through formatDouble. 2.5 gives "3",
  // -2.5 gives "-3", and -0.4 gives "0" without a sign.
  if (!std::isfinite(rounded) || std::fabs(rounded) >= 9.2e18) return formatDouble(rounded);
  return std::to_string(static_cast<long long>(rounded));
}

}  // namespace

Json ArchiveSensorCardSummary::toJson() const {
  Json json;
  json["deviceName"] = deviceName;
  json["chirality"] = chirality;
  json["geometryName"] = geometryName;
  json["pressureCutOffKpa"] = pressureCutOffKpa;
  json["rows"] = rows;
  json["columns"] = columns;
  // An empty vector becomes [] and not null. fromJson insists on a list here, so a sensor without
  // cell values can still be read back.
  json["mppValuesKpa"] = mppValuesKpa;
  json["maximumForceN"] = nullable(maximumForceN);
  json["maximumPressureKpa"] = nullable(maximumPressureKpa);
  json["geometry"] = geometry ? geometryToJson(*geometry) : Json(nullptr);
  return json;
}

// The key names must match those of toJson. Only the two maxima and the geometry may be null or
// absent; any other missing field refuses the sensor.
Result<std::string, ArchiveSensorCardSummary> ArchiveSensorCardSummary::fromJson(const Json& json) {
  return bailOnFail([&]() -> Result<std::string, ArchiveSensorCardSummary> {
    ~jr::requireObject(json, "sensor summary");
    ArchiveSensorCardSummary summary;
    summary.deviceName = ~text(json, "deviceName", "sensor summary");
    summary.chirality = ~text(json, "chirality", "sensor summary");
    summary.geometryName = ~text(json, "geometryName", "sensor summary");
    summary.pressureCutOffKpa = ~jr::number(json, "pressureCutOffKpa", "sensor summary");
    summary.rows = ~jr::whole<int>(json, "rows", "sensor summary");
    summary.columns = ~jr::whole<int>(json, "columns", "sensor summary");
    const Json* mpp = jr::find(json, "mppValuesKpa");
    if (!mpp || !mpp->is_array()) return Failure(std::string("sensor summary field \"mppValuesKpa\" is not a list"));
    summary.mppValuesKpa.reserve(mpp->size());
    for (const auto& value : *mpp) {
      // get<double> throws on a text, so the type is tested first and a bad element becomes an
      // ordinary failure.
      if (!value.is_number()) return Failure(std::string("sensor summary field \"mppValuesKpa\" holds a non-number"));
      summary.mppValuesKpa.push_back(value.get<double>());
    }
    summary.maximumForceN = ~nullableNumber(json, "maximumForceN", "sensor summary");
    summary.maximumPressureKpa = ~nullableNumber(json, "maximumPressureKpa", "sensor summary");
    summary.geometry = ~geometryFromJson(jr::find(json, "geometry"));
    return Success(std::move(summary));
  });
}

Json ArchiveCardSummary::toJson() const {
  Json json;
  json["durationSeconds"] = durationSeconds;
  json["version"] = version;
  json["sensorSummaries"] = Json::array();
  for (const auto& sensor : sensorSummaries) json["sensorSummaries"].push_back(sensor.toJson());
  return json;
}

Result<std::string, ArchiveCardSummary> ArchiveCardSummary::fromJson(const Json& json) {
  return bailOnFail([&]() -> Result<std::string, ArchiveCardSummary> {
    ~jr::requireObject(json, "card summary");
    ArchiveCardSummary summary;
    summary.durationSeconds = ~jr::whole<int>(json, "durationSeconds", "card summary");
    // Summaries written before versions were stored are version 2.
    summary.version = (~jr::optionalWhole<int>(json, "version", "card summary")).value_or(2);
    const Json* sensors = jr::find(json, "sensorSummaries");
    // A missing or null list gives a summary without sensors, as a force file has.
    if (sensors && !sensors->is_null()) {
      if (!sensors->is_array()) return Failure(std::string("card summary field \"sensorSummaries\" is not a list"));
      // One unreadable sensor fails the summary, and through it the metadata and the state that
      // contain it; no partial list is returned.
      for (const auto& sensor : *sensors) summary.sensorSummaries.push_back(~ArchiveSensorCardSummary::fromJson(sensor));
    }
    return Success(std::move(summary));
  });
}

// The end time is compared only through the summary's whole seconds, so two reports whose ends
// differ within the same rounded second are equal. The device headers are left out as well; a
// report read from JSON does not have them.
bool archive::operator==(const archive::TesmarMetadata& a, const archive::TesmarMetadata& b) {
  return a.report.id == b.report.id && a.report.mainHeader.comment() == b.report.mainHeader.comment() &&
         a.report.mainHeader.startTime() == b.report.mainHeader.startTime() &&
         a.report.metadata.measurementIdentification() == b.report.metadata.measurementIdentification() &&
         a.cardSummary == b.cardSummary;
}

const std::optional<ArchiveCardSummary>& MeasurementMetadata::cardSummary() const {
  // The return type is spelled out because a plain lambda would return a copy, and the reference
  // handed to the caller would dangle. As it stands, the reference points into _value and is valid
  // only while this metadata exists unchanged.
  return std::visit([](const auto& metadata) -> const std::optional<ArchiveCardSummary>& { return metadata.cardSummary; },
                    _value);
}

// Raising archiveCardSummaryVersion makes all summaries stored with a lower number count as
// incomplete. It has to be raised when a summary gains content that older ones lack. A number
// above the current one counts as complete.
bool MeasurementMetadata::needsArchiveCardDetails() const {
  const auto& summary = cardSummary();
  return !summary || summary->version < archiveCardSummaryVersion;
}

Json MeasurementMetadata::toJson() const {
  Json json;
  if (const auto* pressure = tesmar()) {
    json["report"] = rawInfoToJson(pressure->report);
    json["cardSummary"] = cardSummaryJson(pressure->cardSummary);
    json["_key"] = "tesmar";
  } else {
    // Reached when the value is not pressure metadata, and dereferenced without a test. A third
    // kind of metadata would need its own branch before this one, and its own "_key" in fromJson.
    const auto& force = *ombrilex();
    json["report"] = force.report.toJson();
    json["cardSummary"] = cardSummaryJson(force.cardSummary);
    json["_key"] = "ombrilex";
  }
  return json;
}

// "_key" selects the reader, and it is looked up by name, so its place in the object does not
// matter. The report is read before the card summary; if both are malformed, the report's failure
// is returned.
Result<std::string, MeasurementMetadata> MeasurementMetadata::fromJson(const Json& json) {
  return bailOnFail([&]() -> Result<std::string, MeasurementMetadata> {
    ~jr::requireObject(json, "metadata");
    const std::string key = ~optionalText(json, "_key", "metadata");
    const Json* report = jr::find(json, "report");
    if (key == "tesmar") {
      if (!report) return Failure(std::string("metadata field \"report\" is missing"));
      auto information = ~rawInfoFromJson(*report);
      return Success(MeasurementMetadata(archive::TesmarMetadata{std::move(information), ~cardSummaryFrom(json)}));
    }
    if (key == "ombrilex") {
      if (!report) return Failure(std::string("metadata field \"report\" is missing"));
      auto forceReport = ~OmbrilexReport::fromJson(*report);
      return Success(MeasurementMetadata(OmbrilexMetadata{std::move(forceReport), ~cardSummaryFrom(json)}));
    }
    return Failure(unknownKey(json));
  });
}

Json MetadataState::toJson() const {
  Json json;
  switch (_kind) {
    case Kind::loading: json["_key"] = "loading"; break;
    case Kind::error: json["_key"] = "error"; break;
    // Only a loaded state has metadata to dereference. The other two are stored as their "_key"
    // alone, so an error is read back without a reason.
    case Kind::loaded:
      json["_key"] = "loaded";
      json["metadata"] = _metadata->toJson();
      break;
  }
  return json;
}

// Malformed metadata gives a Failure and not the error state, which lets a caller tell an
// unreadable record from a stored error.
Result<std::string, MetadataState> MetadataState::fromJson(const Json& json) {
  return bailOnFail([&]() -> Result<std::string, MetadataState> {
    ~jr::requireObject(json, "metadata state");
    const std::string key = ~optionalText(json, "_key", "metadata state");
    if (key == "loading") return Success(loading());
    if (key == "error") return Success(error());
    if (key == "loaded") {
      const Json* metadata = jr::find(json, "metadata");
      if (!metadata) return Failure(std::string("metadata state field \"metadata\" is missing"));
      return Success(loaded(~MeasurementMetadata::fromJson(*metadata)));
    }
    return Failure(unknownKey(json));
  });
}

std::string MetadataState::toString() const {
  switch (_kind) {
    case Kind::loading: return "MetadataLoading()";
    case Kind::error: return "MetadataError()";
    case Kind::loaded: return "MetadataLoaded(" + summaryLabel(_metadata->cardSummary()) + ")";
  }
  return "";
}

// Turns none, NaN, infinities and anything at or below -1e20 into none; 0 and -5 are kept. What
// remains can be written as a JSON number, which has no form for NaN or infinity.
std::optional<double> sanitizeMetric(std::optional<double> value) {
  if (!value || !std::isfinite(*value) || !(*value > -1e20)) return std::nullopt;
  return value;
}

// Divides as a double, because integer division would drop the fraction before rounding. 1499
// gives 1, 1500 gives 2 and -1500 gives -2.
int roundedSeconds(std::int64_t milliseconds) {
  return static_cast<int>(roundHalfAwayFromZero(static_cast<double>(milliseconds) / 1000.0));
}

ArchiveSensorCardSummary sensorSummaryFromHeader(const TesmarMeasurementSensorHeader& header) {
  const auto& configuration = header.offlineInformation().configuration();
  const auto& geometry = configuration.sensorGeometry();
  ArchiveSensorCardSummary summary;
  summary.deviceName = configuration.hardwareIdentifiers().tesmarId();
  summary.chirality = geometry.sensorChirality();
  summary.geometryName = geometry.identifiers().sensorGeometrySku();
  summary.pressureCutOffKpa = configuration.pressureCutOffkPa();
  summary.rows = geometry.electricalInformation().dimensions().rows;
  summary.columns = geometry.electricalInformation().dimensions().columns;
  // Without a cumulative result the cell values stay empty and both maxima stay none, which is
  // different from a measured 0.
  if (const auto& cumulative = header.cumulativeResult()) {
    summary.mppValuesKpa = cumulative->maximumPressureInCellskPa();
    summary.maximumForceN = sanitizeMetric(cumulative->maximumForceN());
    summary.maximumPressureKpa = sanitizeMetric(cumulative->maximumPressurekPa());
  }
  // A geometry without cells has nothing to draw and is left out; rows and columns were copied
  // above and remain available.
  if (!geometry.allCells().empty()) summary.geometry = geometry;
  return summary;
}

// Orders left before right before any other side, then by device name and geometry name, ignoring
// ASCII case. Only the sign of the result counts. Names are compared character by character, so
// "a10" comes before "a9".
int compareSensorSummaries(const ArchiveSensorCardSummary& a, const ArchiveSensorCardSummary& b) {
  auto rank = [](const std::string& chirality) {
    // Trimmed and lowered first, so that " Left" ranks 0 like "left" and does not fall among the
    // unknown sides.
    const std::string side = lowered(trimmed(chirality));
    return side == "left" ? 0 : side == "right" ? 1 : 2;
  };
  if (int d = rank(a.chirality) - rank(b.chirality); d != 0) return d;
  if (int d = lowered(a.deviceName).compare(lowered(b.deviceName)); d != 0) return d;
  return lowered(a.geometryName).compare(lowered(b.geometryName));
}

// Needs information that still has its device headers. With an empty deviceToLastFrameNumber it
// returns a current-version summary without sensors, which needsArchiveCardDetails would take as
// complete.
ArchiveCardSummary tesmarArchiveCardSummary(const RawTesmarMeasurementInformation& information) {
  ArchiveCardSummary summary;
  for (const auto& [header, lastFrame] : information.deviceToLastFrameNumber) {
    summary.sensorSummaries.push_back(sensorSummaryFromHeader(header));
  }
  // The sort needs a strict order, hence "< 0": with "<= 0" equal sensors would each come before
  // the other. Stability keeps such sensors in the order of deviceToLastFrameNumber.
  std::stable_sort(summary.sensorSummaries.begin(), summary.sensorSummaries.end(),
                   [](const auto& a, const auto& b) { return compareSensorSummaries(a, b) < 0; });
  // Both times are cut to milliseconds before subtracting, so the stored report times yield the
  // same duration. A start at 1.0009 s and an end at 2.5001 s give 2500 - 1000 = 1500 ms, rounded
  // to 2 s.
  summary.durationSeconds = roundedSeconds(floorMs(information.mainHeader.endTime()) -
                                           floorMs(information.mainHeader.startTime()));
  summary.version = archiveCardSummaryVersion;
  return summary;
}

// Accepts null, so the result of ArchiveIndexerState::find can be passed straight in. Missing,
// loading and error states all answer true; a loaded one does so only when its summary is absent
// or of an older version. The metadata may be read only after the first test.
bool metadataNeedsHydration(const MetadataState* state) {
  if (!state || !state->isLoaded()) return true;
  return state->metadata().needsArchiveCardDetails();
}

// A version 2 summary of 12 seconds with two sensors reads "v2,duration=12,sensors=2"; without
// sensors the last part is omitted.
std::string summaryLabel(const std::optional<ArchiveCardSummary>& summary) {
  if (!summary) return "none";
  // Sensor summaries are those of pressure sensors: a force file has none, which is not "no sensors".
  std::string label = "v" + std::to_string(summary->version) + ",duration=" + std::to_string(summary->durationSeconds);
  if (!summary->sensorSummaries.empty()) label += ",sensors=" + std::to_string(summary->sensorSummaries.size());
  return label;
}

// Unlike MetadataState::toString it accepts null. The metadata is read last, once loading and
// error are ruled out; a loaded state without a summary reads "loaded(none)".
std::string metadataStateLabel(const MetadataState* state) {
  if (!state) return "missing";
  if (state->isLoading()) return "loading";
  if (state->isError()) return "error";
  return "loaded(" + summaryLabel(state->metadata().cardSummary()) + ")";
}

// Rounded to a whole number with the unit attached directly: 101.5 gives "102kPa".
std::string formatArchivePressure(double kPa) { return wholeNumberText(kPa) + "kPa"; }
std::string formatArchiveForce(double newton) { return wholeNumberText(newton) + "N"; }

}  // namespace quantorium
