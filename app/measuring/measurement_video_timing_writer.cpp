/*
 * Turns clock syncs into samples by device and merges them, with the cameras' recording timelines,
 * into the stored timing record of a measurement. saveVideoTiming reads the record, gathers the
 * timelines, decides field by field whether the stored or the new value stands, and writes the
 * whole record back. Calls for one measurement must therefore follow one another, since each
 * builds on what the last one wrote.
 */
#include "measuring/measurement_video_timing_writer.h"

#include <exception>
#include <vector>

#include "camera/measurement_video_timing_store.h"
#include "foundation/async.h"

namespace quantorium {

ClockMap clockSamplesOf(const DeviceToConfig& devices, const TimeSyncsById& syncs) {
  ClockMap clocks;
  for (const auto& [device, configuration] : devices) {
    const auto id = device->id();
    const TimeSync* sync = nullptr;
    for (const auto& entry : syncs)
      if (entry.first == id) sync = &entry.second;
    if (!sync) continue;
    auto sample = DeviceClockSample::fromTimeSync(*sync);
    // A sync that gives no sample leaves the device out under both of its keys.
    if (!sample) continue;
    clocks[id] = *sample;
    const auto& tesmarId = configuration.hardwareIdentifiers().tesmarId();
    if (!tesmarId.empty()) clocks[tesmarId] = *sample;
  }
  return clocks;
}

namespace {

// A failure and an exception both become "no timeline", so one unreadable camera does not keep the
// others from being stored.
QCoro::Task<std::optional<RecordedVideoTimeline>> timelineOf(CameraPtr camera, std::shared_ptr<Logger> log) {
  try {
    auto timeline = co_await camera->recordingTimeline();
    if (timeline.isFailure()) {
      log->warning("Cannot read recording timestamps: " + timeline.failure().value_or(""));
      co_return std::nullopt;
    }
    co_return timeline.value();
  } catch (const std::exception& e) {
    log->warning(std::string("Cannot read recording timestamps: ") + e.what());
    co_return std::nullopt;
  }
}

}  // namespace

QCoro::Task<> saveVideoTiming(FileStorageRepository storage, CameraToVideoPath cameras, std::string measurementId,
                              VideoTimingUpdate update, std::shared_ptr<Logger> log) {
  if (cameras.empty()) co_return;
  try {
    const MeasurementVideoTimingStore store(storage);
    auto read = co_await store.read(measurementId);
    // Thrown to reach the catch below: a record that cannot be read ends the update before the
    // write, so it is not replaced.
    if (read.isFailure()) throw std::runtime_error(read.failure().value_or("unreadable record"));
    const std::optional<MeasurementVideoTiming> stored = read.value();

    MeasurementVideoTiming timing;
    // Stored timelines carry over by path, so a camera whose read fails now keeps its earlier one.
    // The path list is built afresh from the cameras.
    if (stored) timing.videos = stored->videos;
    std::vector<QCoro::Task<std::optional<RecordedVideoTimeline>>> reads;
    for (const auto& entry : cameras) reads.push_back(timelineOf(entry.first, log));
    auto timelines = co_await waitForAll(std::move(reads));
    for (std::size_t i = 0; i < cameras.size(); ++i) {
      timing.videoPaths.push_back(cameras[i].second);
      if (timelines[i]) timing.videos.insert_or_assign(cameras[i].second, *timelines[i]);
    }
    // Given clocks replace the stored map as a whole; an update with only endClocks keeps the
    // stored startClocks.
    timing.startClocks = update.startClocks ? *update.startClocks : stored ? stored->startClocks : ClockMap{};
    timing.endClocks = update.endClocks ? *update.endClocks : stored ? stored->endClocks : ClockMap{};
    // An existing record decides even when its delays are empty; the update's delays count only
    // for the first record.
    timing.cameraDelaysMs = stored ? stored->cameraDelaysMs : update.cameraDelaysMs.value_or(std::map<std::string, std::int64_t>{});
    timing.useManualDelayOnly = stored ? stored->useManualDelayOnly : false;
    timing.synchronizationOptions =
        stored ? stored->synchronizationOptions : update.synchronizationOptions.value_or(VideoSynchronizationOptions{});
    // Decided by the field, not the record: a record without a stop time takes the update's, and a
    // later update cannot move it.
    timing.stopRequestedHostTimeUs =
        stored && stored->stopRequestedHostTimeUs ? stored->stopRequestedHostTimeUs : update.stopRequestedHostTimeUs;

    auto written = co_await store.write(measurementId, std::move(timing));
    if (written.isFailure()) throw std::runtime_error(written.failure().value_or("write failed"));
  } catch (const std::exception& e) {
    log->warning(std::string("Cannot persist video synchronization: ") + e.what());
  }
}

}  // namespace quantorium
