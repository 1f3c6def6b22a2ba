#pragma once
// The summary report of a .load file, built from its structure alone (no frame is decoded).

#include <map>
#include <optional>
#include <string>

#include "domain/ombrilex_measurement.h"
#include "force_files/load_file_structure.h"
#include "foundation/result.h"

namespace quantorium {

struct OmbrilexMeasurementReportFactory {
  // A structure without device sections has no main header to report: a failure.
  static Result<std::string, OmbrilexMeasurementReport> fromFileStructure(const OmbrilexFileStructure& structure);
  // With notes and comment given rather than read from the block; the main header counts the
  // first section's frames only.
  static Result<std::string, OmbrilexMeasurementReport> fromFileStructureAndFields(const OmbrilexFileStructure& structure,
                                                                                   std::map<std::int64_t, std::string> notes,
                                                                                   std::string comment);
  static std::map<std::string, SensorMeasurementReport> sensorReportFromStructure(const OmbrilexFileStructure& structure);
  static std::optional<MeasurementIdentification> measurementIdentificationFrom(
      const std::optional<zelvo_buffers::LoadFileMetadata>& metadata);
  static std::optional<OmbrilexMeasurementPerformanceProcedureMetadata> performanceMetadataFrom(
      const std::optional<zelvo_buffers::LoadFileMetadata>& metadata);
};

}  // namespace quantorium
