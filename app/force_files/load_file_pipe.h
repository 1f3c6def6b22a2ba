#pragma once
// The way into a .load write from live sources: every device's packet stream, the phone's IMU
// lists, the note stream and a main header that may come later. The frames are gathered on the
// caller's loop until every device stream has ended; the file is then written in a worker.
//
// Thread contract: the streams deliver on the caller's loop. LoadWriteOptions::progress is called
// on the worker thread.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "force_files/load_file_writer.h"
#include "foundation/result.h"
#include "foundation/stream.h"

namespace quantorium {

struct PipeOmbrilexDeviceInput {
  PartialOmbrilexMeasurementSensorHeader sensorHeader;
  Stream<OmbrilexPacket> packets;
};

struct PipeOmbrilexMeasurementInputImpl {
  std::vector<PipeOmbrilexDeviceInput> sensorHeaders;  // the file's device order
  std::optional<Stream<std::vector<InertialDataPoint>>> inertialData;
  Stream<std::pair<std::string, std::int64_t>> notes;  // text and time in ms after the start
  std::function<QCoro::Task<OmbrilexMeasurementMainHeader>()> mainHeader;
  std::optional<MeasurementIdentification> measurementIdentification;

  // "PipeOmbrilexMeasurementInputImpl(sensorHeaders: [names], )"
  std::string toString() const;
};

// Chunk sizes are drawn per device with framesPerChunk (from `seed` when given). Samples and notes
// that arrive after the last device stream ended are not written.
QCoro::Task<Result<std::string, std::filesystem::path>> pipeOmbrilexMeasurementIntoFile(
    std::filesystem::path target, std::shared_ptr<const PipeOmbrilexMeasurementInputImpl> input, LoadWriteOptions options,
    std::optional<OmbrilexMeasurementPerformanceProcedureMetadata> procedureMetadata = std::nullopt,
    std::optional<std::uint64_t> seed = std::nullopt);

}  // namespace quantorium
