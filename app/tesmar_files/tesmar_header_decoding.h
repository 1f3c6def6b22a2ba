#pragma once
// The container's header tables as domain values: the main header with its notes, the analysis
// information, the visual transformation, the metadata (videos, identification, mask) and one
// sensor header per device section. Pure mappings over verified tables; a required field that is
// absent, or a value the domain cannot hold, is a Failure with a message naming it.

#include <optional>
#include <string>
#include <vector>

#include "domain/tesmar_measurement.h"
#include "foundation/result.h"
#include "schemas/tables/tesmar_measurement.h"
#include "schemas/tables/transformation.h"
#include "tesmar_files/measurement_file_failure.h"
#include "tesmar_files/tesmar_file_structure.h"

namespace quantorium {

// Milliseconds a date-time can hold on either side of the epoch.
inline constexpr std::int64_t kMaximumDateTimeMs = 8'640'000'000'000'000;

struct TesmarHeaderDecoding {
  // Times in ms since the epoch as local date-times; the comment is passed in by the caller.
  static Result<std::string, TesmarMeasurementMainHeader> mainHeaderFrom(
      const zelvo_buffers::TesmarMeasurementMainHeader& table);
  static Result<std::string, TesmarMeasurementAnalysisInfo> analysisInformationFrom(
      const zelvo_buffers::AnalysisInformation& table);
  static Transformation visualTransformationFrom(const zelvo_buffers::Transformation& table);
  // No table: no videos, identification or mask. A mask that cannot be decoded costs only the mask.
  static Result<std::string, TesmarMetadata> metadataFrom(const std::optional<zelvo_buffers::TesmarMetadata>& table);
  // The stored values as they lie, row after row.
  static TesmarMeasurementZeroMatrix zeroMatrixFrom(const std::optional<zelvo_buffers::ZeroMatrix>& table);
  // No table: none. A maximum stored as -1e23 (the writer's "none yet") or as NaN reads as 0 with
  // frame -1; absent per-cell lists read as empty.
  static std::optional<CumulativeResult> cumulativeResultFromBuffer(
      const std::optional<zelvo_buffers::CumulativeResult>& table);
  // One section's header; fails without a configuration or with one that cannot be decoded.
  static Result<std::string, TesmarMeasurementSensorHeader> sensorHeaderFrom(const zelvo_buffers::TesmarSensorHeader& table);
  // One per section, in file order. A section without a configuration, or with one that cannot be
  // decoded, fails the whole file with unreadableConfigFile.
  static Result<MeasurementIoMagicianFailure, std::vector<TesmarMeasurementSensorHeader>> sensorHeadersFrom(
      const TesmarFileStructure& structure);
  // The measurement id the main header stores, when it stores one (even an empty one).
  static std::optional<std::string> storedIdOf(const zelvo_buffers::TesmarMeasurementMainHeader& table);
};

}  // namespace quantorium
