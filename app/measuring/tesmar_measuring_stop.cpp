// Stopping a measurement: every device with retries, then every camera; the end clocks and the
// time-sync files; the video timing record and the camera archive; the recovery context cleared.

#include <nlohmann/json.hpp>

#include <exception>

#include "core/file_kinds.h"
#include "foundation/async.h"
#include "foundation/formatting.h"
#include "foundation/result_async.h"
#include "foundation/text_form.h"
#include "measuring/measurement_video_timing_writer.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "tesmar_files/tesmar_file_io.h"

namespace quantorium {

namespace {

// Returns the first match, or null when the id has no sync. The pointer is good only while the
// list stays unchanged.
const TimeSync* syncOf(const TimeSyncsById& syncs, const std::string& id) {
  for (const auto& entry : syncs)
    if (entry.first == id) return &entry.second;
  return nullptr;
}

// Keeps one entry per id: a known id gets the new sync in its old place, a new id goes to the end.
void putSync(TimeSyncsById& syncs, const std::string& id, const TimeSync& sync) {
  for (auto& entry : syncs)
    if (entry.first == id) {
      entry.second = sync;
      return;
    }
  syncs.emplace_back(id, sync);
}

QCoro::Task<Result<std::string>> writeTimeSyncFile(std::filesystem::path path, const TimeSync& sync) {
  // The sync is turned into text before the first await, so the reference is not needed once the
  // write is under way.
  const std::string text = sync.toJson().dump();
  co_return co_await writeFileAtomicallyInWorker(std::move(path), std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace

QCoro::Task<> TesmarMeasuringBloc::handleStopMeasuring(StopMeasuring event) {
  if (state().is<TesmarMeasuringStateStopping>()) {
    _log->warning("Stop measuring event added while already stopping");
    co_return;
  }
  const auto* running = state().measuring();
  // With no measurement running, the devices named in the event are the ones to stop.
  if (!running) {
    co_await stopListedDevices(std::move(event.devices));
    co_return;
  }
  // The event's devices name only what the sender saw; the measurement stops all of its own.
  TesmarMeasuringStateMeasuring measuring = *running;
  // Read before Stopping is published, since that replaces the state and with it the WithError
  // kind. The measurement was copied above for the same reason.
  const bool stoppedWithError = state().isWithError();
  emitKind(TesmarMeasuringStateStopping{measuring.deviceToConfig(), measuring.cameraToVideoPath,
                                        measuring.continuedWithoutStart});
  auto next = co_await stopMeasuring(std::move(measuring), stoppedWithError, event.stopRequestedHostTimeUs);
  emitKind(std::move(next));
}

// Ends in Done even when devices, clocks or files fail: the failures caught below are logged and
// the next step still runs. stoppedWithError comes in true if the measurement ran as WithError and
// is never set back.
QCoro::Task<TesmarMeasuringState::Kind> TesmarMeasuringBloc::stopMeasuring(
    TesmarMeasuringStateMeasuring measuring, bool stoppedWithError, std::optional<std::int64_t> stopRequestedHostTimeUs) {
  auto self = shared_from_this();
  // Without a time from the sender, the time now is taken, before the stops and their retries can
  // delay it.
  const std::int64_t stopTimeUs = stopRequestedHostTimeUs.value_or(toMicrosecondsSinceEpoch(_clock.now()));
  const DeviceToConfig devices = measuring.deviceToConfig();

  std::vector<std::string> notStopped;
  try {
    std::vector<DeviceTask<>> stops;
    for (const auto& entry : devices) {
      auto device = entry.first;
      // A function is passed, not a task, because every attempt has to send a new stop command.
      stops.push_back(retryOnFailure([device] { return device->stopMeasurement(); }));
    }
    auto stopped = co_await waitForAll(std::move(stops));
    for (std::size_t i = 0; i < devices.size(); ++i)
      if (stopped[i].isFailure()) notStopped.push_back(devices[i].first->id());

    std::vector<QCoro::Task<Result<std::string, std::string>>> cameraStops;
    // The cameras are stopped after all devices have answered or used up their attempts, so the
    // video covers the measurement to its end.
    for (const auto& entry : measuring.cameraToVideoPath) cameraStops.push_back(entry.first->stopRecording());
    auto cameraResults = co_await waitForAll(std::move(cameraStops));
    std::string results = "[";
    for (std::size_t i = 0; i < cameraResults.size(); ++i) results += (i ? ", " : "") + cameraResults[i].toString();
    _log->debug("Stopped all devices and cameras, " + results + "]");
    disposeMeasurementResources();
  } catch (const std::exception& e) {
    _log->warning(e.what());
  }
  if (!notStopped.empty()) {
    // What was recorded stays: the stop goes on for the devices that did stop, and the
    // measurement ends as stopped with an error, so its recording can still be saved.
    std::string ids;
    for (const auto& id : notStopped) ids += (ids.empty() ? "" : ", ") + id;
    _log->debug("Failed to stop measurement, retrying to stop measurements");
    _log->error("Devices still measuring after " + std::to_string(kStopAttempts) + " stop attempts: " + ids);
    stoppedWithError = true;
  }

  try {
    std::vector<DeviceTask<TimeSync>> reads;
    // All devices are asked, also those that did not stop. A device that gives no clock is left
    // out of endSyncs and does not hold up the others.
    for (const auto& entry : devices) reads.push_back(entry.first->getTimeSync());
    auto ends = co_await waitForAll(std::move(reads));
    TimeSyncsById endSyncs;
    for (std::size_t i = 0; i < devices.size(); ++i)
      if (ends[i].isSuccess()) endSyncs.emplace_back(devices[i].first->id(), ends[i].value());
    if (endSyncs.size() < devices.size()) _log->debug("Failed to get time sync from all devices");
    // End syncs already held for other ids stay in the list; only devices that have just answered
    // are replaced or added.
    for (const auto& [id, sync] : endSyncs) putSync(_timeSyncsEnd, id, sync);
    _persisted->saveTimeSyncEnds(endSyncs);

    // The loop runs over a copy because it awaits file writes, and the member could change while
    // it is suspended.
    const TimeSyncsById starts = _timeSyncsStart;
    for (const auto& [id, sync] : starts) {
      auto written = co_await writeTimeSyncFile(TimeSyncKind::start(id).path(_storage), sync);
      // The first failed write leaves the loop, so the files of the devices after it are not
      // written; the catch below logs it and the stop goes on.
      if (written.isFailure()) throw std::runtime_error(written.failure().value_or("time sync file not written"));
      // A device without an end sync still gets its start file.
      if (const auto* end = syncOf(_timeSyncsEnd, id)) {
        written = co_await writeTimeSyncFile(TimeSyncKind::end(id).path(_storage), *end);
        if (written.isFailure()) throw std::runtime_error(written.failure().value_or("time sync file not written"));
      }
    }
  } catch (const std::exception& e) {
    _log->warning(e.what());
  }

  // Completes the record begun at the start, found again by the same measurement id, with the end
  // clocks and the time of the stop.
  co_await saveVideoTiming(_storage, measuring.cameraToVideoPath, measuring.measurementId,
                           VideoTimingUpdate{.endClocks = clockSamplesOf(devices, _timeSyncsEnd),
                                             .stopRequestedHostTimeUs = stopTimeUs},
                           _log);

  if (const auto videoPaths = measuring.videoPaths(); !videoPaths.empty()) {
    try {
      if (_cameraArchive) _cameraArchive->saveVideoForMeasurement(measuring.measurementId, videoPaths);
    } catch (const std::exception& e) {
      // An archive failure costs only the archive entry; the measurement still ends in Done.
      _log->warning("Failed to save videos for measurement " + measuring.measurementId + ": " + e.what());
    }
  }

  _log->debug("Measurement done, saving measurement id " + measuring.measurementId);
  // The recovery context is cleared after the files and the archive, so if the program ends before
  // this point the context is still there.
  _persisted->clearMeasurement();
  _timeSyncsStart.clear();
  _timeSyncsEnd.clear();
  // The devices are those of the measurement as it stood when the stop began, including any that
  // did not stop.
  co_return TesmarMeasuringStateDone{devices, measuring.continuedWithoutStart, stoppedWithError, measuring.measurementId};
}

}  // namespace quantorium
