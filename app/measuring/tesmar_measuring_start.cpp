// Starting a measurement: clocks synchronised, an id, the cameras recording, every device
// started, the context persisted, then the first frame of every device awaited.

#include <QUuid>

#include <exception>
#include <functional>

#include "core/file_kinds.h"
#include "foundation/async.h"
#include "foundation/formatting.h"
#include "foundation/text_form.h"
#include "measuring/measurement_video_timing_writer.h"
#include "measuring/tesmar_measuring_bloc.h"

namespace quantorium {

namespace {

// Results come one per device, so the callers compare this count with the number of devices. With
// three devices and one failure it gives 2, and 2 < 3 ends the start.
template <class T>
std::size_t successCount(const std::vector<Result<SensorControllerFailure, T>>& results) {
  std::size_t count = 0;
  for (const auto& result : results) count += result.isSuccess() ? 1 : 0;
  return count;
}

// The separator goes before every name but the first, so two names give "[Left, Right]" and an
// empty list gives "[]".
std::string namesList(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
  return text + "]";
}

// Completes with true at the first frame of a stream, false when it ends without one. It listens
// from its creation, so a frame that comes while the start commands are still out is counted.
class FirstFrameWatch {
 public:
  explicit FirstFrameWatch(Stream<TesmarFrame> frames) : _frames(std::move(frames)) {
    // The callbacks hold a copy of the completer and not the watch itself, so they never reach
    // into a watch that has been replaced. Later frames and the stream's end call complete again,
    // so the first call has to be the one that counts.
    auto done = _done;
    _subscription = _frames.listen([done](const TesmarFrame&) mutable { done.complete(true); },
                                   [done]() mutable { done.complete(false); });
  }
  const Stream<TesmarFrame>& frames() const { return _frames; }
  Completer<bool> done() const { return _done; }

 private:
  Stream<TesmarFrame> _frames;
  Completer<bool> _done;
  Subscription _subscription;
};

// The device's start, and `answered` in the step its answer comes, before the event loop runs on.
DeviceTask<Stream<TesmarFrame>> startThen(DeviceTask<Stream<TesmarFrame>> start, std::function<void()> answered) {
  auto result = co_await std::move(start);
  // Runs on a failed start too, and before the result is handed on, so whatever the callback swaps
  // is in place when the caller's wait for all starts ends.
  answered();
  co_return result;
}

}  // namespace

QCoro::Task<> TesmarMeasuringBloc::handleStartMeasuring(StartMeasuring event) {
  if (event.devices.empty()) {
    _log->warning("Start measuring called with no devices");
    co_return;
  }
  // A start is taken from Idle or Error only. Starting is published before the first await, so a
  // second StartMeasuring that arrives meanwhile is dropped here.
  if (!state().is<TesmarMeasuringStateIdle>() && !state().is<TesmarMeasuringStateError>()) co_return;
  emitKind(TesmarMeasuringStateStarting{event.devices});
  auto next = co_await startMeasuring(std::move(event.devices), std::move(event.cameras));
  emitKind(std::move(next));
  // Whoever records the measurement took its early frames as it was published.
  if (const auto* measuring = state().measuring()) {
    // The state is read again because the result was moved into it. This covers Measuring and
    // WithError alike; after a failed start measuring() is null and there is nothing to release.
    for (const auto& [device, info] : measuring->deviceToMeasuringInfo) {
      if (info.earlyFrames) info.earlyFrames->release();
    }
  }
}

// Needs at least one device, since the first one gives the start time and its sync;
// handleStartMeasuring has checked that. Both lists are taken by value so that they live in the
// coroutine across every await. Lists built below share the index of devices or cameras, so their
// order must not change.
QCoro::Task<TesmarMeasuringState::Kind> TesmarMeasuringBloc::startMeasuring(DeviceToConfig devices,
                                                                            std::vector<CameraPtr> cameras) {
  // Keeps this object alive while the coroutine is suspended, as its members are used after every
  // await.
  auto self = shared_from_this();
  _log->debug("Starting measurement for " + std::to_string(devices.size()) + " device(s) and " +
              std::to_string(cameras.size()) + " camera(s)");
  // The start syncs are appended further down, so entries of an earlier attempt would otherwise
  // stay in front of the new ones.
  _timeSyncsStart.clear();
  _timeSyncsEnd.clear();
  const auto failed = [this, &devices]() -> TesmarMeasuringState::Kind {
    _timeSyncsStart.clear();
    _timeSyncsEnd.clear();
    return TesmarMeasuringStateError{devices, std::nullopt};
  };

  VideoSynchronizationOptions options;
  try {
    // Read before any device or camera gets a command, so an exception here leaves nothing to
    // undo. Without a reader the default options stand.
    if (_readVideoSynchronizationOptions) options = _readVideoSynchronizationOptions();
  } catch (const std::exception& e) {
    _log->error(std::string("Cannot read video synchronization settings: ") + e.what());
    co_return TesmarMeasuringStateError{devices, std::nullopt};
  }

  std::optional<DateTime> startingTimestamp;
  auto clockRead = co_await devices.front().first->datetime();
  if (clockRead.isSuccess()) {
    startingTimestamp = clockRead.value();
  } else {
    // Not fatal: the timestamp stays empty, and so does the start time derived from it.
    _log->warning("Failed to read measurement start time from first device");
  }

  std::vector<DeviceTask<TimeSync>> syncing;
  for (const auto& entry : devices) syncing.push_back(entry.first->setTimeSync());
  auto syncs = co_await waitForAll(std::move(syncing));
  // Every device has to be synchronised, because value() is taken from each result below. No
  // device or camera has been started yet, so clearing the sync lists is all the cleanup needed.
  if (successCount(syncs) < devices.size()) {
    _log->error("Failed to set time sync on some devices");
    co_return failed();
  }
  TimeSyncsById startSyncs;
  for (std::size_t i = 0; i < devices.size(); ++i) startSyncs.emplace_back(devices[i].first->id(), syncs[i].value());
  // The member copy is what stopMeasuring later writes to the time-sync files; the local one is
  // persisted once all devices have started.
  for (const auto& entry : startSyncs) _timeSyncsStart.push_back(entry);

  TimeSyncsById correctedClocks;
  // These second readings serve the video timing alone. A device whose read fails is left out of
  // correctedClocks and the start goes on.
  if (!cameras.empty()) {
    std::vector<DeviceTask<TimeSync>> reads;
    for (const auto& entry : devices) reads.push_back(entry.first->getTimeSync());
    try {
      auto corrected = co_await waitForAll(std::move(reads));
      for (std::size_t i = 0; i < devices.size(); ++i) {
        if (corrected[i].isSuccess()) {
          correctedClocks.emplace_back(devices[i].first->id(), corrected[i].value());
        } else {
          _log->warning("No corrected device clock for video synchronization: " + devices[i].first->id());
        }
      }
    } catch (const std::exception& e) {
      _log->warning(e.what());
    }
  }

  const std::string measurementId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  // One instant is shared by all the videos of this measurement; the camera's name and index tell
  // them apart.
  const SystemTime recordingStart = _clock.now();

  std::vector<QCoro::Task<Result<std::string>>> recordings;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    paths.push_back(VideoKind(cameras[i]->name(), recordingStart, static_cast<int>(i)).path(_storage).string());
    recordings.push_back(cameras[i]->startRecording(paths.back()));
  }
  // The cameras have answered before any device is told to measure, so the devices' first frames
  // fall within the running recordings.
  auto recordingResults = co_await waitForAll(std::move(recordings));
  CameraToVideoPath cameraToVideoPath;
  std::map<std::string, std::int64_t> cameraDelaysMs;
  std::vector<std::string> notStarted;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    if (recordingResults[i].isFailure()) {
      notStarted.push_back(cameras[i]->name());
      continue;
    }
    cameraToVideoPath.emplace_back(cameras[i], paths[i]);
    // A camera without stored settings counts as having no delay. The delays are keyed by video
    // path, not by camera.
    std::int64_t delayMs = 0;
    if (_cameraSettings)
      if (auto settings = _cameraSettings->getSettings(cameras[i]->id())) delayMs = settings->delayMs;
    cameraDelaysMs[paths[i]] = delayMs;
  }
  // Some cameras failing is tolerated: with two of three recording, the log says "2/3" and the
  // measurement goes on with those two.
  if (cameraToVideoPath.size() < cameras.size()) {
    _log->warning("Failed to start recording on some cameras (continuing with " + std::to_string(cameraToVideoPath.size()) +
                  "/" + std::to_string(cameras.size()) + "): " + namesList(notStarted));
  }
  // Cameras were asked for and none records, so the start fails. A measurement started without
  // cameras passes this check.
  if (!cameras.empty() && cameraToVideoPath.empty()) {
    _log->warning("Failed to start recording on all cameras");
    co_return failed();
  }

  // Writes the start half of the timing record; stopMeasuring adds the end clocks under the same
  // measurement id.
  co_await saveVideoTiming(_storage, cameraToVideoPath, measurementId,
                           VideoTimingUpdate{.cameraDelaysMs = cameraDelaysMs,
                                             .startClocks = clockSamplesOf(devices, correctedClocks),
                                             .synchronizationOptions = options},
                           _log);

  // Every frame from the start on is held for the recording, which listens only once the
  // measurement is published, after every device's first frame.
  std::vector<std::unique_ptr<FirstFrameWatch>> firstFrames;
  std::vector<MeasuringInfo> held;
  for (const auto& [device, configuration] : devices) {
    // Listening begins before the start command goes out, so a frame that overtakes the command's
    // answer is not missed.
    firstFrames.push_back(std::make_unique<FirstFrameWatch>(device->measurementStream()));
    held.push_back(heldInfoFor(device, configuration));
  }

  std::vector<DeviceTask<Stream<TesmarFrame>>> starts;
  // The callbacks refer to elements of firstFrames and held, so neither vector may grow or shrink
  // until all starts have answered.
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto& entry = devices[i];
    // A device that opens its frame stream only when it starts gets its watch and its holding
    // there as it answers, before the event loop can deliver a frame of it. The references stay
    // valid: this frame awaits every start.
    starts.push_back(startThen(entry.first->startMeasurement(std::nullopt), [this, &entry, &watch = firstFrames[i], &info = held[i]] {
      auto frames = entry.first->measurementStream();
      // The stream is the one already watched, so the watch and the held frames stay. Replacing
      // them here would lose frames that have already come.
      if (frames == watch->frames()) return;
      watch = std::make_unique<FirstFrameWatch>(frames);
      info = heldInfoFor(entry.first, entry.second);
    }));
  }
  auto started = co_await waitForAll(std::move(starts));
  // One failed start undoes the whole measurement: with three devices and two successes
  // failedStarts is 1, and all three are told to stop, then the cameras.
  if (const auto failedStarts = devices.size() - successCount(started); failedStarts > 0) {
    _log->warning("Failed to start measurement on " + std::to_string(failedStarts) + " " +
                  (failedStarts == 1 ? "device" : "devices"));
    held.clear();
    disposeMeasurementResources();
    std::vector<DeviceTask<>> stops;
    for (const auto& entry : devices) stops.push_back(entry.first->stopMeasurement());
    co_await waitForAll(std::move(stops));
    co_await stopRecordings(cameraToVideoPath);
    co_return failed();
  }

  // Persisted after every device has started, so a failed start stores no context to recover, and
  // before the wait for frames, so a program that ends during that wait can still resume the
  // measurement.
  _persisted->saveTimeSyncStarts(startSyncs);
  DeviceToMeasuringInfo infos;
  for (std::size_t i = 0; i < devices.size(); ++i) infos.emplace_back(devices[i].first, std::move(held[i]));
  _log->debug("Measurement ID: " + measurementId);
  _persisted->saveMeasurementContext(devices, measurementId, startingTimestamp);

  std::vector<QCoro::Task<std::optional<bool>>> waits;
  // Each wait has three outcomes: true for a frame, false for a stream that ended without one, and
  // empty for a timeout.
  for (const auto& watch : firstFrames) waits.push_back(withTimeout(_clock, kFirstFrameTimeout, watch->done()));
  auto arrived = co_await waitForAll(std::move(waits));
  firstFrames.clear();

  // The first device's reading is paired with the first device's own sync, as offsets of another
  // device would not fit its clock. That sync is known to exist from the check after the
  // synchronisation.
  TesmarMeasuringStateMeasuring measuring{.deviceToMeasuringInfo = std::move(infos),
                                          .continuedWithoutStart = false,
                                          .problematicDeviceId = std::nullopt,
                                          .cameraToVideoPath = std::move(cameraToVideoPath),
                                          .measurementId = measurementId,
                                          .startingTimestamp = startingTimestamp,
                                          .startedAt = measurementStartOnComputerClock(
                                              startingTimestamp, syncs.front().value())};
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // An empty result and false both count as no frame. The first such device in list order is
    // logged and settles the outcome; later ones are not looked at.
    if (arrived[i].value_or(false)) continue;
    const auto& [device, configuration] = devices[i];
    const std::string reason =
        arrived[i] ? "Measurement stream ended without a frame, " + device->toString()
                   : "Measurement stream timed out after " +
                         formatDuration(std::chrono::duration_cast<std::chrono::microseconds>(kFirstFrameTimeout)) +
                         ", " + device->toString() + ", configuration: " + textOf(configuration);
    _log->warning(reason);
    // The measurement is kept, not undone: devices and cameras go on running, and the state holds
    // the same data as a normal one.
    co_return TesmarMeasuringWithError{std::move(measuring)};
  }
  co_return measuring;
}

}  // namespace quantorium
