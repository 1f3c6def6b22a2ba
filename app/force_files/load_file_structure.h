#pragma once
// The structure of a .load file: per device its MainHeader, SensorHeader and chunk ranges, and
// the first metadata block. Only the header blocks are read; chunks are skipped by their index.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <vector>

#include "domain/ombrilex_measurement.h"
#include "foundation/result.h"
#include "schemas/tables/drevix.h"
#include "schemas/tables/load_file_metadata.h"
#include "tesmar_files/measurement_file_failure.h"
#include "tesmar_files/tesmar_file_structure.h"  // ChunkRange: the chunk index entry both formats share

namespace quantorium {

struct DeviceFileStructure {
  zelvo_buffers::MainHeader mainHeader;
  zelvo_buffers::SensorHeader sensorHeader;
  std::vector<ChunkRange> chunkRanges;
};

struct OmbrilexFileStructure {
  std::vector<DeviceFileStructure> devices;
  std::optional<zelvo_buffers::LoadFileMetadata> metadata;
};

// The walk over an open file. An empty file is emptyFile, a table that does not verify is
// headerIsBroken; a missing separator, device list or chunk list is a failure without value.
// Bytes behind the last section without a final separator give "No metadata found, but expected"
// and no metadata.
Result<MeasurementIoMagicianFailure, OmbrilexFileStructure> readLoadFileStructure(std::istream& file,
                                                                                  const std::string& path);
// The same with a handle of its own: fileOpenFailure when the file cannot be opened.
Result<MeasurementIoMagicianFailure, OmbrilexFileStructure> readLoadFileStructure(const std::filesystem::path& file);
// The same in a worker.
QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexFileStructure>> getLoadFileStructure(std::filesystem::path file);

// The measurement's main header from a section's table; a start not before the end is repaired
// from the frame count, and an inconsistent length is logged.
OmbrilexMeasurementMainHeader getOmbrilexMainHeader(const zelvo_buffers::MainHeader& table, std::int64_t noteCount,
                                                    std::int64_t totalFramesCount, bool hasSmartphoneAcceleration,
                                                    bool hasSmartphoneGyro, std::int64_t sensorsCount,
                                                    std::int64_t timePerFrameMs);

// The sensor header of a section: areas with their default names, the first of each id kept, and
// the IMU frame count from the last chunk when the header declares acceleration or gyroscope data.
OmbrilexMeasurementSensorHeader sensorHeaderFromDeviceStructure(const DeviceFileStructure& device);
// "front", "mid", "heel", ... "Area3".
const char* drevixAreaName(zelvo_buffers::Area area);
Chirality chiralityOf(zelvo_buffers::SensorLocation location);

struct RawMeasurementInformation {
  std::int64_t maxFrameNumber = -1;
  std::chrono::microseconds framePeriod{0};

  // The frame count times the period as it passes through whole hertz (3 ms counts 3003 us).
  std::chrono::microseconds maxDuration() const;
};

}  // namespace quantorium
