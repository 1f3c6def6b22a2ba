#pragma once
// The gait analysis's input streams from measurement files: a .tesmar file as chunks of pressure
// results of the wanted devices, a .load file as chunks of force frames, each read through the
// file's front end in ranges of 2000 frames. A chunk is read only when the analysis asks for it.
//
//   auto stream = getTesmarMeasurementStream(end, true, magician, file, 0, {.devicesToAnalyze = ids});
//   co_await BasicGaitAnalysisAdapter::basicGaitAnalysis({TesmarResultsForFrameStreamDataIn{stream}, settings});
//
// Thread contract: pulled on the owner's event loop, the front end's thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "analysis/gait_model.h"
#include "foundation/result.h"
#include "force_files/ombrilex_io_magician.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

inline constexpr std::int64_t kGaitChunkFrames = 2000;

// The frames [first, end) of a device, counted from the file's first frame.
struct DeviceFrameRange {
  std::int64_t first = 0;
  std::int64_t end = 0;
};

struct TesmarStreamOptions {
  std::vector<std::string> devicesToAnalyze;
  // Each device's own frames to keep; none: every frame read.
  std::function<std::optional<DeviceFrameRange>(const TesmarMeasurementSensorHeader&)> rangeOf;
};

struct OmbrilexStreamOptions {
  std::function<std::optional<DeviceFrameRange>(const OmbrilexDeviceOfflineProperties&)> rangeOf;
};

// Reads [start, min(start + 2000, end)) after [start, ...) until the range end or a read in which
// no device has a frame. With the filter on, only the devices whose tesmarId is listed are kept.
// A failed read ends the stream with the reader's failure.
ChunkStream<TesmarResultsChunk> getTesmarMeasurementStream(std::int64_t endFrame, bool filterDevices,
                                                           std::shared_ptr<TesmarIoMagician> magician,
                                                           std::filesystem::path file, std::int64_t startFrame,
                                                           TesmarStreamOptions options = {});

// Reads ranges of 2000 frames until one in which every device has fewer than 2000 frames.
ChunkStream<OmbrilexMeasurement> getOmbrilexMeasurementStream(std::int64_t endFrame,
                                                              std::shared_ptr<OmbrilexIoMagician> magician,
                                                              std::filesystem::path file, std::int64_t startFrame,
                                                              OmbrilexStreamOptions options = {});

// The numbers of the frames that lie in a step, per device (by its TESMAR id), from the basic gait
// analysis of a whole .tesmar file; a failure names the file and the reader's reason.
using StepFrameNumbers = std::map<std::string, std::set<std::int64_t>>;
QCoro::Task<Result<std::string, StepFrameNumbers>> tesmarStepFrameNumbers(std::filesystem::path file,
                                                                         BasicGaitAnalysisSettings settings);

}  // namespace quantorium
