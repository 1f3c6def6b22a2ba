/*
 * Builds a measurement report from the headers and metadata block of an already parsed structure.
 * Two public entry points refuse a structure without devices, gather notes, comment and a frame
 * total, and hand them to one shared assembly step. That step fills the main header from the first
 * device and calls the public converters for sensors, procedure metadata and identification.
 * Missing metadata leaves the optional parts empty instead of failing the report.
 */
#include "force_files/ombrilex_measurement_report_factory.h"

#include <algorithm>
#include <utility>

#include "force_files/performance_procedure_metadata_converter.h"
#include "foundation/failure_reason.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace zb = zelvo_buffers;

namespace {

// Both callers check that there is at least one device before coming here; `front()` on an empty
// list would be undefined.
OmbrilexMeasurementReport assemble(const OmbrilexFileStructure& structure, std::map<std::int64_t, std::string> notes,
                                   std::string comment, std::int64_t totalFrames) {
  const auto& first = structure.devices.front();
  OmbrilexMeasurementReport report;
  // The main header takes the number of notes, so it has to be built before `notes` is moved into
  // the report.
  report.mainHeader = getOmbrilexMainHeader(first.mainHeader, static_cast<std::int64_t>(notes.size()), totalFrames, false,
                                            false, static_cast<std::int64_t>(structure.devices.size()),
                                            first.sensorHeader.timePerFrameMs());
  report.notes = std::move(notes);
  report.comment = std::move(comment);
  report.sensorNameToSensorReport = OmbrilexMeasurementReportFactory::sensorReportFromStructure(structure);
  report.performanceProcedureMetadata = OmbrilexMeasurementReportFactory::performanceMetadataFrom(structure.metadata);
  report.measurementIdentification = OmbrilexMeasurementReportFactory::measurementIdentificationFrom(structure.metadata);
  return report;
}

}  // namespace

Result<std::string, OmbrilexMeasurementReport> OmbrilexMeasurementReportFactory::fromFileStructure(
    const OmbrilexFileStructure& structure) {
  if (structure.devices.empty()) return Failure(std::string("The file has no device section to report on"));
  std::map<std::int64_t, std::string> notes;
  std::string comment;
  if (const auto& metadata = structure.metadata) {
    if (const auto list = metadata->timestampNotes()) {
      // Keyed by time, so of two notes at the same millisecond the later in the list wins: notes
      // at 500, 500 and 900 ms give two entries, and the main header counts two.
      for (const auto note : *list) notes[note.relativeTimestampMs()] = std::string(note.note().value_or(""));
    }
    comment = std::string(metadata->comment().value_or(""));
  }
  std::int64_t frames = 0;
  // Devices can differ in length and the longest one counts: 1000 and 1200 frames give 1200.
  for (const auto& device : structure.devices) frames = std::max<std::int64_t>(frames, device.sensorHeader.frameCount());
  return Success(assemble(structure, std::move(notes), std::move(comment), frames));
}

Result<std::string, OmbrilexMeasurementReport> OmbrilexMeasurementReportFactory::fromFileStructureAndFields(
    const OmbrilexFileStructure& structure, std::map<std::int64_t, std::string> notes, std::string comment) {
  if (structure.devices.empty()) return Failure(std::string("The file has no device section to report on"));
  const std::int64_t frames = structure.devices.front().sensorHeader.frameCount();
  return Success(assemble(structure, std::move(notes), std::move(comment), frames));
}

std::map<std::string, SensorMeasurementReport> OmbrilexMeasurementReportFactory::sensorReportFromStructure(
    const OmbrilexFileStructure& structure) {
  std::map<std::string, SensorMeasurementReport> sensors;
  for (const auto& device : structure.devices) {
    const auto& header = device.sensorHeader;
    SensorMeasurementReport report;
    if (const auto dropped = header.droppedFrameCount()) report.amountOfDroppedFrames = dropped->value();
    report.totalAmountOfFrames = header.frameCount();
    // Sensors are keyed by name. Devices that share a name, or that have none and so share the
    // empty key, leave just the last one's entry.
    sensors[std::string(header.sensorName().value_or(""))] = report;
  }
  return sensors;
}

std::optional<MeasurementIdentification> OmbrilexMeasurementReportFactory::measurementIdentificationFrom(
    const std::optional<zb::LoadFileMetadata>& metadata) {
  if (!metadata) return std::nullopt;
  const auto table = metadata->measurementIdentification();
  if (!table) return std::nullopt;
  // A slot needs both its id and its name; half a pair becomes an empty slot. The other slots keep
  // their positions.
  auto field = [](std::optional<std::string_view> id, std::optional<std::string_view> name) -> MeasurementIdentification::Slot {
    if (!id || !name) return std::nullopt;
    return MeasurementIdentificationField{std::string(*id), std::string(*name)};
  };
  return MeasurementIdentification(field(table->id0(), table->name0()), field(table->id1(), table->name1()),
                                   field(table->id2(), table->name2()), field(table->id3(), table->name3()));
}

std::optional<OmbrilexMeasurementPerformanceProcedureMetadata> OmbrilexMeasurementReportFactory::performanceMetadataFrom(
    const std::optional<zb::LoadFileMetadata>& metadata) {
  if (!metadata) return std::nullopt;
  auto value = metadata->performanceProcedureMetadata();
  // Undecodable procedure metadata is logged and left out, so the caller still gets the rest of
  // the report.
  if (value.isFailure()) {
    measurementIoLog()->warning("Could not decode performance procedure metadata: " + 
        failureReason(value, "the metadata could not be read"));
    return std::nullopt;
  }
  return performanceMetadataFromBuffer(value.value());
}

}  // namespace quantorium
