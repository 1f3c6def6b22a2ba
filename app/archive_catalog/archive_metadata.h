#pragma once
// The archive's per-file record: a metadata state per path (loading, loaded, error), the metadata
// of a pressure or force file with its card summary (duration and one summary per pressure
// sensor), and their JSON, which the archive index stores and must keep reading across versions.
// Values only; shared by reference between the indexer, the index and the archive page.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "archive_catalog/force_file_services.h"
#include "domain/sensor_geometry.h"
#include "domain/tesmar_measurement.h"
#include "foundation/result.h"

namespace quantorium {

// Raising it makes the indexer rebuild every card summary.
inline constexpr int archiveCardSummaryVersion = 5;

struct ArchiveSensorCardSummary {
  std::string deviceName;
  std::string chirality;
  std::string geometryName;
  double pressureCutOffKpa = 0;
  int rows = 0;
  int columns = 0;
  std::vector<double> mppValuesKpa;
  std::optional<double> maximumForceN;
  std::optional<double> maximumPressureKpa;
  std::optional<TesmarSensorGeometry> geometry;  // none when the mat has no cells

  bool hasMppPreview() const { return geometry.has_value() && !mppValuesKpa.empty(); }

  nlohmann::ordered_json toJson() const;
  static Result<std::string, ArchiveSensorCardSummary> fromJson(const nlohmann::ordered_json& json);
  bool operator==(const ArchiveSensorCardSummary&) const = default;
};

struct ArchiveCardSummary {
  int durationSeconds = 0;
  int version = archiveCardSummaryVersion;
  std::vector<ArchiveSensorCardSummary> sensorSummaries;

  nlohmann::ordered_json toJson() const;
  static Result<std::string, ArchiveCardSummary> fromJson(const nlohmann::ordered_json& json);
  bool operator==(const ArchiveCardSummary&) const = default;
};

namespace archive {
// The indexed metadata of a .tesmar file (not the measurement's own TesmarMetadata, which its
// report holds).
struct TesmarMetadata {
  RawTesmarMeasurementInformation report;
  std::optional<ArchiveCardSummary> cardSummary;

  // Id, comment, start, identification and card summary.
  friend bool operator==(const TesmarMetadata& a, const TesmarMetadata& b);
};
}  // namespace archive

struct OmbrilexMetadata {
  OmbrilexReport report;
  std::optional<ArchiveCardSummary> cardSummary;

  bool operator==(const OmbrilexMetadata&) const = default;
};

class MeasurementMetadata {
 public:
  using Variant = std::variant<archive::TesmarMetadata, OmbrilexMetadata>;

  MeasurementMetadata(archive::TesmarMetadata metadata) : _value(std::move(metadata)) {}
  MeasurementMetadata(OmbrilexMetadata metadata) : _value(std::move(metadata)) {}

  const Variant& value() const { return _value; }
  const archive::TesmarMetadata* tesmar() const { return std::get_if<archive::TesmarMetadata>(&_value); }
  const OmbrilexMetadata* ombrilex() const { return std::get_if<OmbrilexMetadata>(&_value); }
  const std::optional<ArchiveCardSummary>& cardSummary() const;

  // No card summary, or one of an older version.
  bool needsArchiveCardDetails() const;

  // Pressure: {"report", "cardSummary", "_key": "tesmar"}; force: the same with "ombrilex".
  nlohmann::ordered_json toJson() const;
  static Result<std::string, MeasurementMetadata> fromJson(const nlohmann::ordered_json& json);

  bool operator==(const MeasurementMetadata&) const = default;

 private:
  Variant _value;
};

class MetadataState {
 public:
  enum class Kind { loading, loaded, error };

  static MetadataState loading() { return MetadataState(Kind::loading, nullptr); }
  static MetadataState error() { return MetadataState(Kind::error, nullptr); }
  static MetadataState loaded(MeasurementMetadata metadata) {
    return MetadataState(Kind::loaded, std::make_shared<const MeasurementMetadata>(std::move(metadata)));
  }

  Kind kind() const { return _kind; }
  bool isLoading() const { return _kind == Kind::loading; }
  bool isLoaded() const { return _kind == Kind::loaded; }
  bool isError() const { return _kind == Kind::error; }
  // Only for loaded states.
  const MeasurementMetadata& metadata() const { return *_metadata; }

  // {"_key": "loading" | "loaded" (with "metadata") | "error"}
  nlohmann::ordered_json toJson() const;
  static Result<std::string, MetadataState> fromJson(const nlohmann::ordered_json& json);

  std::string toString() const;
  friend bool operator==(const MetadataState& a, const MetadataState& b) {
    return a._kind == b._kind && (a._kind != Kind::loaded || *a._metadata == *b._metadata);
  }

 private:
  MetadataState(Kind kind, std::shared_ptr<const MeasurementMetadata> metadata)
      : _kind(kind), _metadata(std::move(metadata)) {}

  Kind _kind;
  std::shared_ptr<const MeasurementMetadata> _metadata;
};

// One file's identification ids and field names (slots 0 to 3), for grouping by identification.
struct ArchiveCatalogEntry {
  std::array<std::optional<std::string>, 4> ids;
  std::array<std::optional<std::string>, 4> idNames;

  bool operator==(const ArchiveCatalogEntry&) const = default;
};

// The card summary of a pressure file from its headers: sensors sorted left, right, others, then
// by device and geometry name; duration rounded to whole seconds.
ArchiveCardSummary tesmarArchiveCardSummary(const RawTesmarMeasurementInformation& information);
ArchiveSensorCardSummary sensorSummaryFromHeader(const TesmarMeasurementSensorHeader& header);
int compareSensorSummaries(const ArchiveSensorCardSummary& a, const ArchiveSensorCardSummary& b);
// None for none, non-finite and values not above -1e20.
std::optional<double> sanitizeMetric(std::optional<double> value);
// Milliseconds to whole seconds, halves away from zero.
int roundedSeconds(std::int64_t milliseconds);

// Absent, loading, error, or loaded with an out-of-date card summary.
bool metadataNeedsHydration(const MetadataState* state);
// "missing", "loading", "error", "loaded(<summary>)"; "none" or "v5,duration=42,sensors=2".
std::string metadataStateLabel(const MetadataState* state);
std::string summaryLabel(const std::optional<ArchiveCardSummary>& summary);

// Whole numbers (halves away from zero) with "kPa" or "N": 345.2 gives "345kPa", 511.7 "512N".
std::string formatArchivePressure(double kPa);
std::string formatArchiveForce(double newton);

}  // namespace quantorium
