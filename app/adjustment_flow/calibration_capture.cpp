/*
 * Takes mats through an automatic calibration: it sends them their configurations, zeroes them,
 * starts their measurement and records the frames while a measurement window collects them. A
 * capture splits a device's frames in two: renumbered raw frames go to a file writer, and adjusted
 * frames go to whichever window listens. Starting a capture returns at once with the writer
 * running detached, and finishing it closes the streams and waits for the file. Device failures
 * land in the flow's published state, which also supplies the reason shown for an interruption.
 * Most coroutines hold the flow first, because it could otherwise be destroyed while they are
 * suspended.
 */
#include "adjustment_flow/calibration_capture.h"

#include <QUuid>

#include <algorithm>
#include <cmath>

#include "adjustment_flow/adjustment_flow_lists.h"
#include "adjustment_flow/flow_error.h"
#include "core/file_kinds.h"
#include "device_config/import_configuration_file.h"
#include "foundation/detached_task.h"
#include "foundation/formatting.h"

namespace quantorium {

using adjustment_lists::replaced;

namespace {

// A capture uses two of these: one goes into the file's name, another is handed to the writer.
std::string newUuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

template <class T>
std::string numberOrNull(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "null";
}

// rawSeen above adjustedSeen is normal: frames that arrive while no window listens are counted and
// written but not adjusted.
std::string statsText(const CalibrationCaptureStats& stats) {
  return "rawSeen=" + std::to_string(stats.rawSeen) + " adjustedSeen=" + std::to_string(stats.adjustedSeen) +
         " collectedTotal=" + std::to_string(stats.collectedTotal) + " lastRawFrame=" + numberOrNull(stats.lastRawFrame) +
         " lastAdjustedFrame=" + numberOrNull(stats.lastAdjustedFrame);
}

// Passes the writer's outcome to the completer. It runs detached with nobody awaiting it, so an
// exception is stored there and reaches whoever waits for the file. Both parameters are taken by
// value because the coroutine outlives the function that starts it.
QCoro::Task<> completeWith(QCoro::Task<AutomaticCalibrationMeasurementCapture::WriteResult> writing,
                           Completer<AutomaticCalibrationMeasurementCapture::WriteResult> done) {
  try {
    done.complete(co_await std::move(writing));
  } catch (...) {
    done.fail(std::current_exception());
  }
}

// Keeps a writer listed as awaited for as long as the wait lasts, also when it throws.
class AwaitedWriter {
 public:
  AwaitedWriter(std::vector<std::shared_ptr<TesmarMeasurementSerializer>>& awaited,
                std::shared_ptr<TesmarMeasurementSerializer> writer)
      : _awaited(awaited), _writer(std::move(writer)) {
    _awaited.push_back(_writer);
  }
  // Runs on every way out of the waiting scope. A writer that stayed listed could make
  // isWaitingForCaptureFile() go on reporting it.
  ~AwaitedWriter() { std::erase(_awaited, _writer); }
  // A copy's destructor would take the writer off the list while the first object still waits.
  AwaitedWriter(const AwaitedWriter&) = delete;
  AwaitedWriter& operator=(const AwaitedWriter&) = delete;

 private:
  // Refers to the flow's own list, so the flow has to be held for as long as this object lives.
  std::vector<std::shared_ptr<TesmarMeasurementSerializer>>& _awaited;
  std::shared_ptr<TesmarMeasurementSerializer> _writer;
};

}  // namespace

// A device that refused its upload is out. Without a mask session all others take part; with one,
// a device needs at least one selected cell. The size check covers calls made before the first
// upload, when the flags may still be empty.
bool CalibrationCapture::deviceTakesPartInCalibration(std::size_t i) const {
  if (i < _leftCalibrationRun.size() && _leftCalibrationRun[i]) return false;
  return !state().maskSession() || !hasNoSelectedCells(i);
}

// Applies settings, then geometry, then the measurement setup, and throws at the first failure so
// that no later step runs on a half-prepared device. The configuration is taken by value: the
// settings reference below points into it and has to survive the awaits.
QCoro::Task<> CalibrationCapture::prepareDeviceForMeasurementConfiguration(std::size_t i,
                                                                           TesmarConfiguration configuration) {
  const auto alive = holdFlow();
  const auto device = sharedDevice(i);
  const auto& settings = configuration.settings();
  zelvoLog()->debug("[adjustment] applying cycle configuration before zero/start device=" + device->id() +
                    " amplification=" + std::to_string(settings.receiverSignalAmplificationLevel) +
                    " offset=" + formatDouble(settings.softOffsetAdc) + " gain=" + formatDouble(settings.softGainAdc));
  if ((co_await applySettings(settings, device)).isFailure()) {
    throw std::runtime_error("Bad state: Could not apply cycle sensor settings for " + device->id());
  }
  if ((co_await applyGeometryTo(configuration.sensorGeometry(), device)).isFailure()) {
    throw std::runtime_error("Bad state: Could not apply cycle geometry for " + device->id());
  }
  if ((co_await setupMeasurementSettingsForAdjustment(device)).isFailure()) {
    throw std::runtime_error("Bad state: Could not prepare online measurement for " + device->id());
  }
}

// Zeroes the devices one after another and stops at the first failure. Devices zeroed before it
// keep their flag. The result is also true when no device takes part.
QCoro::Task<bool> CalibrationCapture::zeroDevicesForAutomaticCalibration() {
  const auto alive = holdFlow();
  for (std::size_t i = 0; i < state().devices().size(); ++i) {
    if (!deviceTakesPartInCalibration(i)) continue;
    auto zeroed = co_await sharedDevice(i)->zero();
    if (zeroed.isSuccess()) {
      // Published after each device, from the state as it is now, so changes made by others during
      // the await are kept.
      publish(state().withIsZeroed(replaced(state().isZeroed(), i, true)));
    } else {
      setError(i, {FlowErrorKind::couldNotZeroDevice, {zeroed.toString()}});
      co_return false;
    }
  }
  co_return true;
}

// The device's unique id is part of the name, so two mats in one run do not share a file. An empty
// result means that the file could not be saved.
QCoro::Task<std::optional<std::filesystem::path>> CalibrationCapture::writeTemporaryConfiguration(
    std::shared_ptr<ConnectedTesmarDevice> device, TesmarConfiguration configuration) {
  const std::string name = "automatic_calibration_" + device->properties().uniqueId;
  auto written = co_await saveConfigurationFileFor(std::move(configuration), device, name, _fileStorage);
  if (written.isFailure()) co_return std::nullopt;
  co_return written.value();
}

// A missing configuration or a file that cannot be written ends the run for all devices. A failed
// upload drops just that device, and the run goes on while one is left: with two mats of which the
// first refuses, the flags become {true, false} and the result is true.
QCoro::Task<bool> CalibrationCapture::uploadAutomaticCalibrationConfigurations() {
  const auto alive = holdFlow();
  // The flags are reset only when the number of devices has changed. With the same number, a
  // device that dropped out in an earlier call stays out in this one.
  if (_leftCalibrationRun.size() != state().devices().size()) _leftCalibrationRun.assign(state().devices().size(), false);
  // The error, the end of the run and its status text go out in one state, so no listener sees a
  // failed run still marked as in progress.
  auto failRun = [this](std::size_t i, FlowError error) {
    publish(state()
                .withErrors(replaced(state().errors(), i, std::optional<FlowError>(std::move(error))))
                .withIsAutomaticCalibrationInProgress(false)
                .withAutomaticCalibrationStatusMessage(std::string("Automatic calibration failed")));
  };
  // A check of the configurations the devices carry sends nothing: each device keeps its own file,
  // so its card and what it holds stay the same whatever the check finds.
  if (state().calibrationOnly()) co_return true;
  for (std::size_t i = 0; i < state().devices().size(); ++i) {
    if (!deviceTakesPartInCalibration(i)) continue;
    // A copy, because the state may be replaced while the file is written and uploaded.
    const auto configuration = state().configurations()[i];
    if (!configuration) {
      failRun(i, FlowErrorKind::missingCalibrationConfiguration);
      co_return false;
    }
    const auto device = sharedDevice(i);
    const auto file = co_await writeTemporaryConfiguration(device, *configuration);
    if (!file) {
      failRun(i, FlowErrorKind::couldNotPrepareCalibrationConfiguration);
      co_return false;
    }
    // A device left on its old configuration would be checked against the wrong table.
    const auto cubit = _transferConfigurationCubit;
    // Having no cubit counts as a failed upload, so the device leaves the run.
    const bool uploaded = cubit && (co_await cubit->uploadConfigurationOnDevice(device, *file)).isSuccess();
    if (!uploaded) {
      _leftCalibrationRun[i] = true;
      setError(i, FlowErrorKind::couldNotUploadCalibration);
    }
  }
  // Asked again after the loop, because the uploads may have changed the flags. Devices without
  // selected cells do not count as left.
  bool anyLeft = false;
  for (std::size_t i = 0; i < state().devices().size(); ++i) anyLeft = anyLeft || deviceTakesPartInCalibration(i);
  if (!anyLeft) {
    publish(state()
                .withIsAutomaticCalibrationInProgress(false)
                .withAutomaticCalibrationStatusMessage(std::string("Automatic calibration failed")));
  }
  co_return anyLeft;
}

// Stops the device before starting it, in case it is still measuring, and tries a second time
// after another stop and a longer pause. The pauses run on the flow's clock, 750 ms in all when
// both are needed. A second failure comes back as a filled optional holding a Failure, not as an
// empty one.
QCoro::Task<std::optional<Result<std::monostate, Stream<TesmarFrame>>>>
CalibrationCapture::startMeasurementForAutomaticCalibration(std::shared_ptr<ConnectedTesmarDevice> device) {
  const auto alive = holdFlow();
  (void)co_await device->stopMeasurement();
  co_await sleepFor(_clock, std::chrono::milliseconds(250));
  auto started = co_await device->startMeasurement(std::nullopt);
  if (started.isSuccess()) {
    co_await readSamplingRateAgain(device);
    co_return Result<std::monostate, Stream<TesmarFrame>>(Success(started.value()));
  }
  zelvoLog()->warning("Automatic calibration startMeasurement failed, retrying after an extra stop on " + device->id());
  (void)co_await device->stopMeasurement();
  co_await sleepFor(_clock, std::chrono::milliseconds(500));
  auto retried = co_await device->startMeasurement(std::nullopt);
  if (retried.isSuccess()) {
    co_await readSamplingRateAgain(device);
    co_return Result<std::monostate, Stream<TesmarFrame>>(Success(retried.value()));
  }
  co_return Result<std::monostate, Stream<TesmarFrame>>(Failure());
}

// Connects the frame listener first and the file writer second, then returns without waiting for
// either. The capture's parts are shared pointers, so the copies held by the listener, the caller
// and finishAutomaticCalibrationCapture() all mean the same streams and counters.
AutomaticCalibrationMeasurementCapture CalibrationCapture::startAutomaticCalibrationMeasurementCapture(
    TesmarConfiguration configuration, std::size_t index, Stream<TesmarFrame> frames) {
  AutomaticCalibrationMeasurementCapture capture;
  capture.deviceIndex = index;
  capture.stats = std::make_shared<CalibrationCaptureStats>();
  capture.rawFrames = std::make_shared<StreamController<TesmarFrame>>();
  capture.adjusted = std::make_shared<StreamController<AdjustedTesmarFrame>>();
  capture.sampleRateInHz = automaticCalibrationCaptureSampleRateInHz(device(index));
  // One window of every device, with room for a faster clock than the stated rate.
  const double windowSeconds = std::chrono::duration<double>(kMeasurementWindowLength).count();
  // At 400 Hz and a 2 s window this gives 400 * 2 * 1.25 = 1,000 buffers per device, or 2,000 for
  // two. The cap of 100,000 keeps an absurd rate from asking for endless memory.
  const double perWindow = std::min(std::ceil(capture.sampleRateInHz * windowSeconds * 1.25), 1e5);
  _adjustedPressures->keepAtLeast(state().devices().size() * static_cast<std::size_t>(perWindow));
  // Shared, so that copying the listener does not copy the cell tables.
  auto configurationShared = std::make_shared<const TesmarConfiguration>(configuration);
  auto firstFrameNumber = std::make_shared<std::optional<std::int64_t>>();
  // The flow owns this capture's maker: while the flow lives, so does it.
  const std::weak_ptr<const void> flow = holdFlow();
  capture.rawSubscription = std::make_shared<Subscription>(frames.listen(
      [this, raw = capture.rawFrames, adjusted = capture.adjusted, stats = capture.stats, firstFrameNumber,
       configurationShared, flow](const TesmarFrame& frame) {
        ++stats->rawSeen;
        stats->lastRawFrame = frame.frameNumber();
        if (!*firstFrameNumber) *firstFrameNumber = frame.frameNumber();
        // Counts from the capture's first frame but keeps gaps: 7, 8, 10 become 0, 1, 3, so lost
        // frames still show in the file.
        const TesmarFrame renumbered = frame.withFrameNumber(frame.frameNumber() - **firstFrameNumber);
        // Comes before the checks below, so the file gets the frame whether or not a window
        // listens.
        raw->add(renumbered);
        // Adjusting costs a pass over the cells: only while a window listens.
        if (!adjusted->hasListener()) return;
        const auto alive = flow.lock();
        if (!alive) return;
        auto pressures = _adjustedPressures->take(renumbered.rawData().size());
        _adjuster.adjustInto(renumbered, *configurationShared, *pressures);
        AdjustedTesmarFrame made(renumbered, std::shared_ptr<const AdjustedTesmarFrame::Pressures>(std::move(pressures)));
        ++stats->adjustedSeen;
        stats->lastAdjustedFrame = made.frameNumber();
        adjusted->add(made);
      },
      [raw = capture.rawFrames, adjusted = capture.adjusted] {
        // When the device's stream ends by itself, the writer and the window both see the end too.
        raw->close();
        adjusted->close();
      }));
  // Created before the file is known to exist, because finishing a capture uses the serializer in
  // all cases.
  capture.serializer = TesmarMeasurementSerializer::create(_clock);
  auto file = TesmarKind::calibrationCapture(newUuidText()).createFile(*_fileStorage);
  if (file.isFailure()) {
    // The result is filled in at once, so finishing this capture reports the failure without
    // running into the time limit.
    capture.fileResult.complete(Failure(MeasurementIoMagicianFailure{}));
    return capture;
  }
  _captureFiles.made(file.value());
  // Null without a mask session.
  std::shared_ptr<const TesmarMask> mask = state().maskSession() ? state().maskSession()->mask() : nullptr;
  std::vector<TesmarDeviceRecording> devices;
  devices.push_back({configuration, capture.rawFrames->stream(), TesmarMeasurementInformation{capture.sampleRateInHz}});
  runDetached(completeWith(capture.serializer->pipeMeasurementIntoFile(file.value(), newUuidText(), mask,
                                                                       std::move(devices)),
                           capture.fileResult));
  return capture;
}

// The order matters: the subscription is cancelled before the streams close, so no late frame is
// added to a closed stream, and the header is completed before the wait, since the writer needs it
// to end the file. The capture is taken by value so that its parts live through the awaits.
QCoro::Task<AutomaticCalibrationMeasurementCapture::WriteResult> CalibrationCapture::finishAutomaticCalibrationCapture(
    AutomaticCalibrationMeasurementCapture capture) {
  const auto alive = holdFlow();
  const std::string name = device(capture.deviceIndex).name();
  capture.rawSubscription->cancel();
  capture.rawFrames->close();
  capture.adjusted->close();
  capture.serializer->completeMeasurementHeader();
  AutomaticCalibrationMeasurementCapture::WriteResult result = Failure(MeasurementIoMagicianFailure{});
  {
    // Listed just for this block, so the writer is off the list again before the outcome is
    // logged.
    const AwaitedWriter awaited(_awaitedWriters, capture.serializer);
    // Empty when the limit passes first. The writer is then told to finish, and that outcome
    // replaces the one that did not come in time.
    auto written = co_await withTimeout(_clock, kCaptureFinishLimit, capture.fileResult);
    if (written) {
      result = std::move(*written);
    } else {
      zelvoLog()->warning("Automatic calibration capture timed out while waiting for " + name +
                          "; forcing serializer completion. " + statsText(*capture.stats));
      result = co_await capture.serializer->finishMeasurement();
    }
  }
  if (result.isSuccess()) {
    zelvoLog()->debug("Automatic calibration capture finished for " + name + ": " + statsText(*capture.stats) +
                      " sampleRate=" + formatDouble(capture.sampleRateInHz) + " file=" + result.value().string());
  } else {
    zelvoLog()->warning("Automatic calibration capture failed for " + name + ": " + statsText(*capture.stats) +
                        " sampleRate=" + formatDouble(capture.sampleRateInHz));
  }
  co_return result;
}

// Collects adjusted frames and pressure readings over the same bounds, fixed once at the start.
// With a pressure set by hand there is nothing to sample, and the confirmed value stands in for
// the readings.
QCoro::Task<CalibrationMeasurementWindow> CalibrationCapture::collectCalibrationMeasurementWindow(
    std::vector<Stream<AdjustedTesmarFrame>> streams, double targetKpa, std::optional<PressureByHand> byHand) {
  const auto alive = holdFlow();
  const MeasurementWindowBounds window = measurementWindowFromNow(_clock);
  std::vector<std::optional<Stream<AdjustedTesmarFrame>>> listened(streams.begin(), streams.end());
  // The task starts at the call and is awaited further down, so the frames are gathered while the
  // manometer is being sampled, not after it.
  auto frames = collectFrameWindows<AdjustedTesmarFrame>(_clock, std::move(listened), "calibration", targetKpa, window);
  if (byHand) {
    const auto confirmed = byHand->confirmedKpa;
    std::vector<double> samples;
    // Without a confirmed value the sample list stays empty, and the frames are still collected
    // for the whole window.
    if (confirmed) samples.push_back(*confirmed);
    auto manometer = ManometerSamplingResult::from(
        false, {ExternalPressureControlPhase::readingManometer, std::nullopt, targetKpa, confirmed, std::nullopt}, samples);
    co_return CalibrationMeasurementWindow{co_await std::move(frames), std::move(manometer)};
  }
  auto manometer = co_await collectManometerSamples(_pressure.sampling(), window, targetKpa,
                                                    state().externalPressureControlSnapshot().measuredPressureKpa);
  co_return CalibrationMeasurementWindow{co_await std::move(frames), std::move(manometer)};
}

// True while a finishing capture waits for a writer that is writing out. A capture that is still
// recording is not on the list and does not count.
bool CalibrationCapture::isWaitingForCaptureFile() const {
  return std::any_of(_awaitedWriters.begin(), _awaitedWriters.end(),
                     [](const auto& writer) { return writer->isWritingOut(); });
}

// The first cause found wins: a stop by the user, then device errors, then an error of the
// pressure control, then a general text. A stop by the user therefore hides errors that came with
// it.
std::string CalibrationCapture::automaticCalibrationInterruptionReason() const {
  if (_pressure.stopRequested()) return "Stopped by user";
  std::vector<std::string> texts;
  for (const auto& error : state().errors()) {
    if (!error) continue;
    const std::string text = trimmedText(englishFlowErrorText(*error));
    // The same text from several devices is named once, in the order of first appearance: A, B, A
    // gives "Error: A; B".
    if (!text.empty() && std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
  }
  if (!texts.empty()) {
    std::string joined;
    for (const auto& text : texts) joined += (joined.empty() ? "" : "; ") + text;
    return "Error: " + joined;
  }
  const auto& snapshot = state().externalPressureControlSnapshot();
  if (snapshot.phase == ExternalPressureControlPhase::error) {
    const std::string message = snapshot.message ? trimmedText(englishPressureText(*snapshot.message)) : "";
    // An error phase without a readable message falls through to the general text.
    if (!message.empty()) return "Pressure control error: " + message;
  }
  return "Stopped before completion";
}

}  // namespace quantorium
