// A measurement's video timing record (what the camera back end counted, read back from its file)
// aligned into sync points the way embedding does, and sync points as a measurement file stores
// them, mapped the way replay and export do.
//   input starting with '{': a timing record; the host times of the measurement come from its
//                            first start and end clock samples
//   any other input:         byte 0 bit 0 the legacy rule, then (measurement, video) int64 pairs,
//                            little-endian; the mapped times are the points' own and extremes

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "camera/embedded_video_synchronization.h"
#include "camera/measurement_video_timing.h"
#include "camera/measurement_video_timing_store.h"
#include "camera/video_synchronization_map.h"
#include "fuzz_support.h"

using namespace quantorium;
using std::chrono::microseconds;

namespace {

void exerciseMap(const VideoSync& sync, bool legacyEmptyScale) {
  const VideoSynchronizationMap map(sync, legacyEmptyScale);
  std::vector<microseconds> times{microseconds(0), microseconds(std::numeric_limits<std::int64_t>::max()),
                                  microseconds(std::numeric_limits<std::int64_t>::min()), std::chrono::hours(1)};
  for (const auto& point : sync.syncPoints()) {
    times.push_back(point.measurementDuration);
    times.push_back(point.videoDuration);
  }
  for (const auto t : times) {
    (void)map.map(t);
    (void)map.scaleAt(t);
  }
  (void)scaleDuration(times.back(), map.scaleAt(times.back()));
}

void alignTimingRecord(const std::uint8_t* data, std::size_t size) {
  const auto timing = MeasurementVideoTimingStore::decode("m", std::string(reinterpret_cast<const char*>(data), size));
  if (timing.isFailure()) return;
  const auto& record = timing.value();
  // What is read writes back to a form that reads the same.
  const auto again = MeasurementVideoTimingStore::decode("m", MeasurementVideoTimingStore::encode("m", record));
  if (again.isFailure() || !(again.value() == record)) __builtin_trap();
  const std::int64_t startHost = record.startClocks.empty() ? 0 : record.startClocks.begin()->second.hostTimeUs;
  const std::int64_t endHost = record.endClocks.empty() ? startHost : record.endClocks.begin()->second.hostTimeUs;
  for (const auto& [path, timeline] : record.videos) {
    const auto stored = record.cameraDelaysMs.find(path);
    // The embedding's own limit on stored delays.
    const std::int64_t delayMs =
        stored == record.cameraDelaysMs.end() ? 0 : std::clamp(stored->second, -kMaxCameraDelayMs, kMaxCameraDelayMs);
    const auto& options = record.synchronizationOptions;
    for (const microseconds duration : {microseconds(0), microseconds(10'000'000), microseconds(std::numeric_limits<std::int64_t>::max())}) {
      const auto sync = timeline.synchronize(options.automaticStart, options.automaticStop, microseconds(delayMs * 1000),
                                             duration, startHost, endHost, record.stopRequestedHostTimeUs);
      if (sync) exerciseMap(*sync, true);
    }
  }
}

void mapStoredPoints(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const bool legacyEmptyScale = (data[0] & 1) != 0;
  std::vector<SyncPoint> points;
  for (std::size_t at = 1; at + 16 <= size && points.size() < 64; at += 16) {
    std::int64_t measurement = 0;
    std::int64_t video = 0;
    std::memcpy(&measurement, data + at, 8);
    std::memcpy(&video, data + at + 8, 8);
    points.push_back({microseconds(measurement), microseconds(video)});
  }
  exerciseMap(VideoSync(std::move(points)), legacyEmptyScale);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  if (size > 0 && data[0] == '{') {
    alignTimingRecord(data, size);
  } else {
    mapStoredPoints(data, size);
  }
  return 0;
}
