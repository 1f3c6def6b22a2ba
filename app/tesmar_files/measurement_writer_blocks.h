#pragma once
// The domain values of a measurement turned into the table builders of the container's blocks.
// Times in milliseconds are the floor of the microseconds divided by 1000. Chunks are encoded by
// the writer itself, straight into one buffer (measurement_file_writer.cpp).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "domain/tesmar_measurement.h"
#include "schemas/tables/tesmar_measurement.h"
#include "schemas/tables/transformation.h"

namespace quantorium::measurement_blocks {

zelvo_buffers::TesmarMeasurementMainHeaderObjectBuilder createTesmarMainHeader(const TesmarMeasurementMainHeader& header,
                                                                              const std::string& measurementId,
                                                                              const std::vector<TesmarNote>& notes);
zelvo_buffers::AnalysisInformationObjectBuilder createAnalysisInformation(const TesmarMeasurementAnalysisInfo& info);
zelvo_buffers::TransformationObjectBuilder createVisualTransformation(const Transformation& transformation);
// A period below 1 us is logged as "Sample rate is zero" and written as 1000.
zelvo_buffers::TesmarSensorHeaderObjectBuilder createTesmarSensorHeader(const TesmarMeasurementSensorHeader& header);
zelvo_buffers::CumulativeResultObjectBuilder cumulativeResultObjBuilderFromDomain(const CumulativeResult& result);
zelvo_buffers::TesmarMetadataObjectBuilder createTesmarMetadata(const TesmarMetadata& metadata);

}  // namespace quantorium::measurement_blocks
