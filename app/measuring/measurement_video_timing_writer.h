#pragma once
// The measuring side of the video timing record: one clock sample per device at start and at
// stop, and the record's update, which merges what the start or the stop knows into what is
// already stored for the measurement.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "camera/measurement_video_timing.h"
#include "core/file_storage_repository.h"
#include "foundation/logger.h"
#include "measuring/tesmar_measuring_event.h"

namespace quantorium {

using ClockMap = std::map<std::string, DeviceClockSample>;

// A sample per device with a usable sync, under its id and, when it has one, under its
// configuration's tesmarId (which recorded files know). A later device with the same key wins.
ClockMap clockSamplesOf(const DeviceToConfig& devices, const TimeSyncsById& syncs);

// What the start or the stop contributes; stored values win for the delays, the options and the
// stop time, the given clocks win over stored ones.
struct VideoTimingUpdate {
  std::optional<std::map<std::string, std::int64_t>> cameraDelaysMs;
  std::optional<ClockMap> startClocks;
  std::optional<ClockMap> endClocks;
  std::optional<std::int64_t> stopRequestedHostTimeUs;
  std::optional<VideoSynchronizationOptions> synchronizationOptions;
};

// Nothing without cameras. Reads the stored record, adds each camera's recording timeline and
// writes the merged record; any failure is logged ("Cannot persist video synchronization: ")
// and never ends the measurement.
QCoro::Task<> saveVideoTiming(FileStorageRepository storage, CameraToVideoPath cameras, std::string measurementId,
                              VideoTimingUpdate update, std::shared_ptr<Logger> log);

}  // namespace quantorium
