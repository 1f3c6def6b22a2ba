#pragma once
// The jump-procedure metadata of a force measurement and its union in the metadata block of a
// .load file: the legacy counter-movement form (whole seconds) and the current form.

#include <optional>
#include <string>

#include "domain/jump_analysis.h"
#include "foundation/result.h"
#include "schemas/tables/load_file_metadata.h"

namespace quantorium {

struct ProcedureMetadataBuffer {
  zelvo_buffers::PerformanceProcedureMetadataTypeIdTableBuilder value;
  zelvo_buffers::PerformanceProcedureMetadataTypeId type;
};

// Nothing for no metadata. Current-form metadata that does not fit its table (wrong settings or
// outcome for the procedure, a number outside its field's range) is a failure naming the reason,
// before anything is written. Legacy integers keep only their low 8 bits, as the table stores them.
Result<std::string, std::optional<ProcedureMetadataBuffer>> performanceMetadataToBuffer(
    const std::optional<OmbrilexMeasurementPerformanceProcedureMetadata>& metadata);

// Never fails: a missing, inconsistent or damaged union reads as no metadata and a warning
// "Could not decode performance procedure metadata: " with the reason.
std::optional<OmbrilexMeasurementPerformanceProcedureMetadata> performanceMetadataFromBuffer(
    const std::optional<zelvo_buffers::PerformanceProcedureMetadataTypeIdTable>& table);

}  // namespace quantorium
