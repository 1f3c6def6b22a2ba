/*
 * Measures a running preview and logs the figures as single lines. start resets the counters,
 * subscribes to the UI's frame timings and arms a periodic timer whose ticks call run. run asks
 * either the uEye camera or the camera-properties channel, depending on the camera's type, and
 * turns a failure into a warning. Preview rates are differences between two runs' counters, so the
 * last counts and the stopwatch carry over from run to run, and the busy flag keeps runs from
 * overlapping on them. stop ends the timer and the subscription, but not a run already waiting for
 * its answer.
 */
#include "camera/camera_preview_diagnostics.h"

#include <algorithm>
#include <cstdlib>

#include "camera/oculane/camera_properties_windows.h"
#include "camera/oculane/vistrel.h"
#include "foundation/detached_task.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"

namespace quantorium {

namespace {

// A value of the answer as it came; absent ones as `absent`.
std::string field(const EncodableMap& map, const char* key, const char* absent = "null") {
  const auto* value = map.find(key);
  // A key that is missing and a key that holds null read the same in the log.
  if (!value || value->isNull()) return absent;
  return value->toString();
}

std::string unknownOr(const EncodableMap& map, const char* key) { return field(map, key, "unknown"); }

}  // namespace

CameraPreviewDiagnostics::CameraPreviewDiagnostics(std::string cameraId, std::shared_ptr<oculane::CameraPlatform> platform,
                                                   Clock& clock,
                                                   std::function<bool(const oculane::InitializedCamera*)> isCurrent)
    : _cameraId(std::move(cameraId)), _platform(std::move(platform)), _clock(clock), _isCurrent(std::move(isCurrent)) {}

// The registered callback captures a raw this, so it must be gone before the object is.
CameraPreviewDiagnostics::~CameraPreviewDiagnostics() {
  if (_timingsRegistered) _platform->frameTimings().removeTimingsCallback(this);
}

void CameraPreviewDiagnostics::start(std::shared_ptr<oculane::InitializedCamera> camera) {
  _frameTimings.clear();
  // A restart without a stop in between keeps the existing registration instead of adding a second
  // one.
  if (!_timingsRegistered) {
    _platform->frameTimings().addTimingsCallback(this, [this](const auto& timings) { collectFrameTimings(timings); });
    _timingsRegistered = true;
  }
  // With the counts at 0 and the stopwatch started here, the first line averages from the start:
  // 150 frames received after 5 s give 30.0.
  _lastReceived = 0;
  _lastAcquired = 0;
  _stopwatchStart = _clock.monotonicNow();
  _stopwatchRunning = true;
  // The object owns the timer, so a strong pointer in the timer's callback would keep the object
  // alive through itself. The camera is captured strongly and lives at least as long as that
  // callback.
  std::weak_ptr<CameraPreviewDiagnostics> weak = weak_from_this();
  _timer = _clock.periodic(kPeriod, [weak, camera] {
    if (auto self = weak.lock()) runDetached(self->run(camera));  // runs on by itself; the run holds its owner
  });
}

// May be called again or without a start, since the flag guards the deregistration. With the
// stopwatch off, a run made after this reports rates of 0.0 and starts the stopwatch anew.
void CameraPreviewDiagnostics::stop() {
  _timer.cancel();
  _timer = Timer();
  _stopwatchRunning = false;
  if (_timingsRegistered) {
    _platform->frameTimings().removeTimingsCallback(this);
    _timingsRegistered = false;
  }
  _frameTimings.clear();
}

void CameraPreviewDiagnostics::collectFrameTimings(const std::vector<FrameTiming>& timings) {
  // Keeps the newest 120 records: 117 held plus a batch of 5 makes 122, and the two oldest drop
  // out.
  _frameTimings.insert(_frameTimings.end(), timings.begin(), timings.end());
  while (_frameTimings.size() > kMaxFrameTimings) _frameTimings.pop_front();
}

// Sorts a copy, because the deque must stay in arrival order for the trimming in
// collectFrameTimings.
std::string CameraPreviewDiagnostics::frameTimePercentile(Duration which) const {
  if (_frameTimings.empty()) return "unknown";
  std::vector<std::int64_t> micros;
  micros.reserve(_frameTimings.size());
  for (const auto& timing : _frameTimings) {
    const auto value = which == Duration::build ? timing.buildDuration : which == Duration::raster ? timing.rasterDuration : timing.vsyncOverhead;
    micros.push_back(value.count());
  }
  std::sort(micros.begin(), micros.end());
  // Picks an actual sample, without interpolation. For 120 samples 119 * 0.95 = 113.05 gives index
  // 113, the 114th smallest; a single sample gives index 0. The size is at least 1 here, so the
  // subtraction cannot wrap.
  const auto index = static_cast<std::size_t>(roundHalfAwayFromZero(static_cast<double>(micros.size() - 1) * 0.95));
  // Microseconds to milliseconds: 16700 becomes 16.7.
  return formatFixed(static_cast<double>(micros[index]) / 1000.0, 1);
}

QCoro::Task<> CameraPreviewDiagnostics::run(std::shared_ptr<oculane::InitializedCamera> camera) {
  if (_busy) co_return;
  // Holds the object in the coroutine frame, so the members used after the wait still exist if the
  // owner lets go meanwhile.
  auto self = shared_from_this();
  _busy = true;
  std::string failure;
  bool missingPlugin = false;
  try {
    if (dynamic_cast<oculane::InitializedCameraUeye*>(camera.get())) {
      co_await runUeye(camera);
    } else {
      co_await runPreview(camera);
    }
  } catch (const oculane::ChannelCallError& e) {
    failure = e.what();
    // This error type alone can tell a missing plug-in from other failures, which decides below
    // whether the warning repeats.
    missingPlugin = e.isMissingPlugin();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Reached after a caught failure as well as after success, so one failed run does not block the
  // following ones.
  _busy = false;
  if (failure.empty()) co_return;
  // Without the plug-in (no camera-properties channel here) every tick would fail the same way:
  // that is said once per camera.
  if (missingPlugin) {
    // start does not reset this flag, so a restarted preview stays quiet too. Other failures are
    // logged at each run.
    if (_warnedMissingPlugin) co_return;
    _warnedMissingPlugin = true;
  }
  zelvoLog()->warning("Camera preview diagnostics failed id=" + _cameraId + ": " + failure,
                      {.stackTrace = StackTrace::current()});
}

QCoro::Task<> CameraPreviewDiagnostics::runUeye(std::shared_ptr<oculane::InitializedCamera> camera) {
  // run has already tested the type. The by-value shared pointer keeps this raw pointer valid
  // across the wait.
  auto* ueye = static_cast<oculane::InitializedCameraUeye*>(camera.get());
  const auto statistics = co_await ueye->getStatistics();
  if (!_isCurrent(camera.get())) co_return;
  const auto& s = statistics;
  zelvoLog()->info("IDS recording timing id=" + _cameraId + " size=" + field(s, "width") + "x" + field(s, "height") +
                   " fps=" + field(s, "fpsNumerator") + "/" + field(s, "fpsDenominator") + " format=" + field(s, "subtype") +
                   " recording=" + field(s, "recording") + " encoder=" + field(s, "encoderName") +
                   " clockScale=" + field(s, "encoderClockScale") + " mmcss=" + field(s, "multimediaScheduling") +
                   " received=" + field(s, "received") + " submitted=" + field(s, "submitted") +
                   " written=" + field(s, "written") + " queueBytes=" + field(s, "queueBytes") +
                   " queueHighWaterBytes=" + field(s, "queueHighWaterBytes") + " maxQueueWaitUs=" + field(s, "maxQueueWaitUs") +
                   " maxWriteUs=" + field(s, "maxWriteUs") + " error=" + field(s, "error"));
}

QCoro::Task<> CameraPreviewDiagnostics::runPreview(std::shared_ptr<oculane::InitializedCamera> camera) {
  const auto answer = co_await oculane::CameraPropertiesWindows::getPreviewStatistics(*_platform, camera->textureId());
  // No answer means no line and no warning, and the stopwatch and counts stay as they were, so the
  // next rate covers the longer span.
  if (!answer || !_isCurrent(camera.get())) co_return;
  const auto& s = *answer;
  const auto now = _clock.monotonicNow();
  // Zero stands for "no earlier reading" and makes both rates 0 below instead of dividing by it.
  const double seconds = _stopwatchRunning ? std::chrono::duration_cast<std::chrono::microseconds>(now - _stopwatchStart).count() / 1e6 : 0;
  _stopwatchStart = now;
  _stopwatchRunning = true;
  const auto* receivedValue = s.find("received");
  const auto* acquiredValue = s.find("acquired");
  const auto received = receivedValue ? receivedValue->asInt() : std::nullopt;
  const auto acquired = acquiredValue ? acquiredValue->asInt() : std::nullopt;
  // Both counters are required because the rates are computed from them; the other figures may be
  // absent and are then printed as a word.
  if (!received) throw oculane::ChannelTypeError("preview statistics: \"received\" is not an int");
  if (!acquired) throw oculane::ChannelTypeError("preview statistics: \"acquired\" is not an int");
  // Frames since the previous line over the seconds since then: from 150 to 300 in 5 s is 30.0.
  const double captureFps = seconds > 0 ? static_cast<double>(*received - _lastReceived) / seconds : 0;
  const double acquireFps = seconds > 0 ? static_cast<double>(*acquired - _lastAcquired) / seconds : 0;
  _lastReceived = *received;
  _lastAcquired = *acquired;
  // Read anew for each line; an unset variable is a null pointer and is printed as "default".
  const char* cpuCapture = std::getenv("QUANTORIUM_CAMERA_CAPTURE_CPU");
  zelvoLog()->info(
      "Camera preview timing id=" + _cameraId + " textureId=" + std::to_string(camera->textureId()) +
      " transport=" + unknownOr(s, "previewTransport") + " cpuCapture=" + (cpuCapture ? cpuCapture : "default") +
      " size=" + field(s, "width") + "x" + field(s, "height") + " nominalFps=" + field(s, "fpsNumerator") + "/" +
      field(s, "fpsDenominator") + " subtype=" + field(s, "subtypeCode") + " gpuPrepareMs=" + unknownOr(s, "gpuPrepareMs") +
      " gpuFailures=" + unknownOr(s, "gpuFailures") + " sampleQueueMs=" + unknownOr(s, "sampleQueueMs") +
      " readbackMs=" + unknownOr(s, "readbackMs") + " captureFps=" + formatFixed(captureFps, 1) +
      " velgarAcquireFps=" + formatFixed(acquireFps, 1) + " driverToCallbackMs=" + unknownOr(s, "sourceAgeMs") +
      " callbackToVelgarMs=" + unknownOr(s, "bridgeAgeMs") + " driverToVelgarMs=" + unknownOr(s, "totalAgeMs") +
      " timelineDriftMs=" + field(s, "timelineDriftMs") + " lastSampleAgoMs=" + unknownOr(s, "arrivalAgoMs") +
      " uiBuildP95Ms=" + frameTimePercentile(Duration::build) + " rasterP95Ms=" + frameTimePercentile(Duration::raster) +
      " vsyncP95Ms=" + frameTimePercentile(Duration::vsync) + " uiTimingSamples=" + std::to_string(_frameTimings.size()) +
      " received=" + std::to_string(*received) + " prepared=" + field(s, "prepared") + " acquired=" + std::to_string(*acquired));
}

}  // namespace quantorium
