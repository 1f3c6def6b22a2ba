/*
 * Joins the devices' frame streams to one writer and completes the file in a second pass once the
 * writer is done. Start fills _devices and hands the writer one forwarding stream per entry;
 * bridge pushes frames into those streams, and Update swaps the source behind them. Stop reads the
 * learnt periods, ends the streams, waits for the writer and emits Done with headersPending set.
 * writeHeaders then runs detached, rewrites the file in place, releases the callers of
 * headersWritten and emits the second Done. The order of _devices ties all this together, since
 * header corrections are matched to the file's devices by position.
 */
#include "measuring/live_recording_serializer_bloc.h"

#include <QTimer>

#include <QUuid>

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "camera/embedded_video_synchronization.h"
#include "core/atomic_file.h"
#include "core/file_kinds.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"
#include "measuring/live_recording_salvage.h"
#include "recording/live_recording_cumulative_results.h"
#include "tesmar_files/tesmar_file_transformer.h"

namespace quantorium {

namespace {

std::string idsOf(const std::vector<TesmarSerializerDevice>& devices) {
  std::string ids;
  for (const auto& d : devices) ids += (ids.empty() ? "" : ", ") + d.device->id();
  return ids;
}

// Rewrites the file onto itself with each device's sample period replaced where the map has one
// (keyed by the device's position in the file) and, when given, each device's cumulative results
// (in the file's device order).
QCoro::Task<Result<MeasurementIoMagicianFailure, std::filesystem::path>> rewriteHeaders(
    std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path file,
    std::map<std::size_t, std::chrono::microseconds> periods, std::optional<DeviceCumulativeResults> results) {
  // Source and target are the same path. The position is counted from 0 in each batch, so both
  // tables fit only while a batch lists the devices in the file's order. A device missing from
  // `periods`, or beyond the end of `results`, keeps what its header already holds.
  return TesmarFileTransformer::transform(std::move(turns), file, file, [periods, results](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
    TesmarMeasurement::SensorData data;
    std::size_t index = 0;
    for (const auto& [header, frames] : batch.sensorData()) {
      const auto period = periods.find(index);
      const bool counted = results && index < results->size();
      data.emplace_back(TesmarMeasurementSensorHeader(header.offlineInformation(), header.zeroMatrix(),
                                                      period == periods.end() ? header.samplePeriod() : period->second,
                                                      header.frameCount(),
                                                      counted ? std::optional((*results)[index].second) : header.cumulativeResult()),
                        frames);
      ++index;
    }
    co_return batch.withSensorData(std::move(data));
  });
}

}  // namespace

std::string toString(const TesmarSerializerState& state) {
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, TesmarSerializeStateInitial>) return "TesmarSerializeStateInitial";
        if constexpr (std::is_same_v<S, TesmarSerializerStateSerializing>) return "TesmarSerializerStateSerializing";
        if constexpr (std::is_same_v<S, TesmarSerializerStateDone>) return "TesmarSerializerStateDone(" + s.file.string() + ")";
        if constexpr (std::is_same_v<S, TesmarSerializerStateError>) return "TesmarSerializerStateError";
      },
      state);
}

// Runs in the caller's step up to the first co_await, which is what lets handleStart push frames
// right after calling it. Failing to create the file or to keep the identification is logged and
// does not end the recording; the result handed back is the writer's own.
QCoro::Task<TesmarMeasurementSerializer::WriteResult> serializeTesmarMeasurement(
    std::vector<TesmarDeviceRecording> devices, std::shared_ptr<const TesmarMask> mask, std::optional<std::string> measurementId,
    std::shared_ptr<TesmarMeasurementSerializer> serializer, FileStorageRepository storage,
    std::optional<MeasurementIdentification> identification) {
  const std::string id = measurementId ? *measurementId : QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  const auto kind = TesmarKind::fromLiveUnsynced(id);
  const auto file = kind.path(storage);
  // The writer listens to the devices in this step, before any wait, so no frame is lost; the
  // empty file is made in a worker, since a disk busy with the recordings can hold the caller's
  // thread for tens of milliseconds in a folder's metadata.
  auto writing = serializer->pipeMeasurementIntoFile(file, id, std::move(mask), std::move(devices));
  const auto created = co_await runInWorker(
      "live recording file", [kind, storage, file, identification](const CancellationToken&) -> Result<std::string, std::filesystem::path> {
        auto made = kind.createFile(storage);
        // The identification is written after the file exists, so a failed creation leaves no
        // identification without a recording beside it.
        if (made.isSuccess() && identification) {
          const auto kept = writeFileAtomically(identificationPathFor(file), identification->toJson().dump());
          if (kept.isFailure()) {
            return Failure("Cannot keep the identification beside " + file.string() + ": " + kept.failure().value_or("no reason"));
          }
        }
        return made;
      });
  if (created.isFailure()) zelvoLog()->warning(*created.failure());
  zelvoLog()->debug("using " + file.string() + " for the live measurement file");
  co_return co_await std::move(writing);
}

std::shared_ptr<TesmarSerializerBloc> TesmarSerializerBloc::create(std::shared_ptr<SerializerFactory> factory,
                                                                   FileStorageRepository storage,
                                                                   std::shared_ptr<MeasurementFileTurns> turns,
                                                                   EmbedVideoSynchronization embed) {
  // The default closure takes its own copy of `turns`, so moving `turns` into the constructor
  // below does not empty it.
  if (!embed) {
    embed = [turns](std::filesystem::path file, std::string measurementId, FileStorageRepository storage) {
      return embedVideoSynchronization(turns, std::move(file), std::move(measurementId), std::move(storage));
    };
  }
  // The constructor is private, so std::make_shared cannot reach it.
  return std::shared_ptr<TesmarSerializerBloc>(
      new TesmarSerializerBloc(std::move(factory), std::move(storage), std::move(turns), std::move(embed)));
}

TesmarSerializerBloc::TesmarSerializerBloc(std::shared_ptr<SerializerFactory> factory, FileStorageRepository storage,
                                           std::shared_ptr<MeasurementFileTurns> turns, EmbedVideoSynchronization embed)
    : Bloc(TesmarSerializeStateInitial{}),
      _factory(std::move(factory)),
      _storage(std::move(storage)),
      _turns(std::move(turns)),
      _embed(std::move(embed)) {}

TesmarSerializerBloc::~TesmarSerializerBloc() { dropDeviceStreams(); }

// Emits nothing and does not ask the writer to finish: the state stays Serializing while _devices
// becomes empty, so an Update arriving later finds its devices unknown.
void TesmarSerializerBloc::endFrameIntake() {
  if (!std::holds_alternative<TesmarSerializerStateSerializing>(state())) return;
  zelvoLog()->info("The recording takes no more frames: the program is ending");
  dropDeviceStreams();
}

void TesmarSerializerBloc::close() {
  dropDeviceStreams();
  // Both lists are moved out before anything is completed, because a resumed waiter may call back
  // into this object and change the list being walked.
  auto pending = std::move(_pendingMaskRequests);
  for (auto& request : pending) request.complete(false);
  auto waiting = std::move(_headerWaiters);
  for (auto& waiter : waiting) waiter.complete(false);
  Bloc::close();
}

// The completer in the list and the local one share one outcome. Its value is ignored:
// writeHeaders completes it with true and close with false, so returning from here does not prove
// that the headers were written.
QCoro::Task<> TesmarSerializerBloc::headersWritten() {
  if (!_writingHeaders) co_return;
  Completer<bool> written;
  _headerWaiters.push_back(written);
  (void)co_await written.outcome();
}

QCoro::Task<bool> TesmarSerializerBloc::updateMaskForMeasurement(std::shared_ptr<const TesmarMask> mask, std::string measurementId) {
  if (isClosed()) co_return false;
  Completer<bool> done;
  // Listed before the event is added, so that close can still answer the caller with false if the
  // event is never handled.
  _pendingMaskRequests.push_back(done);
  add(UpdateMeasurementMask{std::move(measurementId), std::move(mask), done});
  co_return co_await done.future();
}

QCoro::Task<> TesmarSerializerBloc::onEvent(TesmarSerializerEvent event) {
  // Keeps the object alive across the waits below. `event` is a by-value parameter living in the
  // coroutine's frame, so the pointers taken into it stay valid after a co_await.
  auto self = shared_from_this();
  if (auto* start = std::get_if<TesmarSerializerEventStartSerializing>(&event)) {
    handleStart(std::move(*start));
  } else if (auto* update = std::get_if<TesmarSerializerEventUpdateSerializing>(&event)) {
    handleUpdate(*update);
  } else if (std::holds_alternative<TesmarSerializerEventStopSerializing>(event)) {
    co_await handleStop();
  } else if (std::holds_alternative<TesmarSerializerEventResetSerializing>(event)) {
    // Reset acts on Done alone. After an error none is needed, since handleStart also accepts the
    // Error state. Clearing the id makes later mask requests for that recording answer false.
    if (std::holds_alternative<TesmarSerializerStateDone>(state())) {
      _measurementId.reset();
      emit(TesmarSerializeStateInitial{});
    }
  } else if (auto* mask = std::get_if<UpdateMeasurementMask>(&event)) {
    const bool replaced = co_await replaceMask(*mask);
    // Completers are matched by their shared state, not by value. The request leaves the list
    // before it is completed, so a later close does not answer it again.
    std::erase_if(_pendingMaskRequests, [&](const Completer<bool>& c) { return c.lifetime().lock() == mask->done.lifetime().lock(); });
    mask->done.complete(replaced);
  }
}

void TesmarSerializerBloc::bridge(Forwarding& forwarding, Stream<AdjustedTesmarFrame> source,
                                  std::vector<AdjustedTesmarFrame> earlier) {
  forwarding.source = source;
  forwarding.timing->startStream();
  // The closure holds a bare pointer to the controller. It stays valid when the Forwarding is
  // moved into or within _devices, because the controller sits on the heap; dropDeviceStreams
  // cancels the subscription before destroying it.
  auto forward = [controller = forwarding.controller.get(), timing = forwarding.timing,
                  sent = forwarding.sentAFrame](const AdjustedTesmarFrame& frame) {
    *sent = true;
    timing->add(frame.frameNumber(), frame.dateTime().microsecondsSinceEpoch());
    controller->add(frame);
  };
  for (const auto& frame : earlier) forward(frame);
  forwarding.subscription = source.listen(std::move(forward));
}

void TesmarSerializerBloc::handleStart(TesmarSerializerEventStartSerializing event) {
  // A finished recording has to be Reset before another Start is taken; a Start during Serializing
  // or Done is dropped without a message.
  if (!std::holds_alternative<TesmarSerializeStateInitial>(state()) && !std::holds_alternative<TesmarSerializerStateError>(state())) {
    return;
  }
  _measurementId = event.measurementId;
  // Also empties _devices, which the loop at the end relies on: it uses the same index k for
  // _devices and event.devices.
  dropDeviceStreams();
  auto serializer = _factory->create();
  // The writer calls from inside a frame's delivery: stopping the measurement there would end
  // the very streams it is reading, so the stop waits for the next turn.
  serializer->setFellBehindHandler([weak = weak_from_this()] {
    QTimer::singleShot(0, [weak] {
      const auto self = weak.lock();
      if (!self) return;
      // The user is told now, not once the file is written, which at a slow disk takes a while.
      if (const auto* serializing = std::get_if<TesmarSerializerStateSerializing>(&self->state())) {
        self->emit(TesmarSerializerStateSerializing{serializing->serializer, true});
      }
      if (self->_onDiskFellBehind) self->_onDiskFellBehind();
    });
  });
  std::vector<TesmarDeviceRecording> recordings;
  for (auto& device : event.devices) {
    Forwarding forwarding;
    const int reported = device.device->properties().sampleRateInHz;
    const double rateHz = reported > 0 ? reported : kFallbackSampleRateHz;
    // Rounded to whole microseconds: 60 Hz gives 16667, and a device reporting 0 falls back to 30
    // Hz and gives 33333. correctedPeriods later compares the learnt period with this value.
    forwarding.writtenPeriod = std::chrono::microseconds(static_cast<std::int64_t>(std::llround(1e6 / rateHz)));
    forwarding.tesmarId = device.configuration.hardwareIdentifiers().tesmarId();
    recordings.push_back({device.configuration, forwarding.controller->stream(), TesmarMeasurementInformation{rateHz}});
    _devices.emplace_back(device.device->id(), std::move(forwarding));
  }
  // The writer listens to the forwarding streams before this returns; then each device's frames
  // go to it, those it sent before the recording began first, all in this step, so no frame is
  // lost.
  _writing = std::make_shared<QCoro::Task<TesmarMeasurementSerializer::WriteResult>>(
      serializeTesmarMeasurement(std::move(recordings), event.mask, event.measurementId, serializer, _storage, event.identification));
  for (std::size_t k = 0; k < event.devices.size(); ++k) {
    const auto& device = event.devices[k];
    bridge(_devices[k].second, device.frames, device.earlyFrames ? device.earlyFrames->take() : std::vector<AdjustedTesmarFrame>{});
  }
  emit(TesmarSerializerStateSerializing{serializer});
}

// Devices not named in the event keep their present stream. The controller stays the same when a
// source is swapped, so the writer sees one uninterrupted stream per device.
void TesmarSerializerBloc::handleUpdate(const TesmarSerializerEventUpdateSerializing& event) {
  if (!std::holds_alternative<TesmarSerializerStateSerializing>(state())) {
    zelvoLog()->warning("Update serializing called while serializer is not running. Ignoring update for devices: " +
                        idsOf(event.devices));
    return;
  }
  for (const auto& device : event.devices) {
    const auto id = device.device->id();
    const auto found = std::find_if(_devices.begin(), _devices.end(), [&](const auto& entry) { return entry.first == id; });
    if (found == _devices.end()) {
      zelvoLog()->warning("Serializer update received for unknown device " + id);
      continue;
    }
    // Bridging an unchanged stream again would needlessly tell the timing that a new stream had
    // begun.
    if (found->second.source == device.frames) continue;
    // The old source is cut off first, so its late frames cannot mix with those of the new one.
    found->second.subscription.cancel();
    bridge(found->second, device.frames);
  }
}

// Keyed by the device id used in _devices. A device whose written period needs no correction has
// no entry.
std::map<std::string, std::chrono::microseconds> TesmarSerializerBloc::correctedPeriods() const {
  std::map<std::string, std::chrono::microseconds> periods;
  for (const auto& [id, forwarding] : _devices) {
    if (const auto period = forwarding.timing->correcting(forwarding.writtenPeriod)) periods[id] = *period;
  }
  return periods;
}

QCoro::Task<> TesmarSerializerBloc::handleStop() {
  const auto* serializing = std::get_if<TesmarSerializerStateSerializing>(&state());
  if (!serializing) co_return;
  // Copied out of the state, because the state may be replaced during the wait below and
  // `serializing` would then dangle.
  auto serializer = serializing->serializer;
  const auto corrected = correctedPeriods();
  std::map<std::size_t, std::chrono::microseconds> byPosition;
  std::map<std::string, std::chrono::microseconds> recordedPeriods;
  std::size_t position = 0;
  for (const auto& [id, forwarding] : _devices) {
    // Silent devices take no position. With A silent, B as written at 33333 µs and C corrected to
    // 50000 µs, B is position 0 and C position 1: byPosition holds {1: 50000}, and recordedPeriods
    // holds B with 33333 and C with 50000.
    if (!*forwarding.sentAFrame) continue;
    const auto found = corrected.find(id);
    if (found != corrected.end()) byPosition[position] = found->second;
    recordedPeriods[id] = found != corrected.end() ? found->second : forwarding.writtenPeriod;
    ++position;
  }
  // Has to follow the loop above, since it clears _devices and with it the timings; it ends the
  // writer's streams before the writer is asked to finish.
  dropDeviceStreams();
  const auto finished = co_await serializer->finishMeasurement();
  if (finished.isFailure()) {
    emit(TesmarSerializerStateError{});
    co_return;
  }
  const auto file = finished.value();
  // Every frame is in the file, flushed: the page shows now, and the totals follow into the file.
  _writingHeaders = true;
  emit(TesmarSerializerStateDone{file, serializer->silentDevices(), serializer->fellBehind(), std::move(recordedPeriods), true});
  runDetached(writeHeaders(file, std::move(byPosition)));
}

QCoro::Task<> TesmarSerializerBloc::writeHeaders(std::filesystem::path file, std::map<std::size_t, std::chrono::microseconds> byPosition) {
  // The task is detached, so this reference is what keeps the object alive until the file is done.
  auto self = shared_from_this();
  // Copied before the first wait: a Reset in the meantime clears _measurementId, and the video
  // synchronisation would then be skipped.
  const auto measurementId = _measurementId;
  // The recording carries its own totals, so that opening it later has nothing to write.
  auto results = co_await computeTesmarCumulativeResults(file);
  if (results.isFailure()) zelvoLog()->error("Cannot compute the cumulative results of " + file.string());
  // The two parts are independent: corrected periods are written even when the totals failed, and
  // the other way round. The rewrite is left out when there is neither.
  if (!byPosition.empty() || results.isSuccess()) {
    const auto rewritten = co_await rewriteHeaders(
        _turns, file, byPosition, results.isSuccess() ? std::optional(std::move(results).value()) : std::nullopt);
    if (rewritten.isFailure()) {
      zelvoLog()->error("Cannot write the frame rates and results of " + file.string() + ": " + rewritten.toString());
    }
  }
  if (measurementId) co_await _embed(file, *measurementId, _storage);
  // Cleared before the waiters are released, so that one calling headersWritten again returns at
  // once. Failures above are logged and still lead here.
  _writingHeaders = false;
  auto waiting = std::move(_headerWaiters);
  for (auto& waiter : waiting) waiter.complete(true);
  // A Reset or a new recording may have replaced the state meanwhile; the second Done is emitted
  // only if this file's pending Done is still showing. It is copied first, because emitting
  // replaces the state that `done` points into.
  if (const auto* done = std::get_if<TesmarSerializerStateDone>(&state()); done && done->file == file && done->headersPending && !isClosed()) {
    auto written = *done;
    written.headersPending = false;
    emit(std::move(written));
  }
}

// While recording, the writer takes the mask; once Done, the mask is put into the metadata by
// rewriting the file in its turn. Exceptions become false here, since onEvent completes the
// request only after this returns and the caller would otherwise be left waiting.
QCoro::Task<bool> TesmarSerializerBloc::replaceMask(const UpdateMeasurementMask& event) {
  try {
    if (!_measurementId || event.measurementId != *_measurementId) co_return false;
    if (const auto* serializing = std::get_if<TesmarSerializerStateSerializing>(&state())) {
      co_return serializing->serializer->updateMask(event.mask);
    }
    if (const auto* done = std::get_if<TesmarSerializerStateDone>(&state())) {
      const auto rewritten = co_await TesmarFileTransformer::transform(
          _turns, done->file, done->file, [mask = event.mask](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
            co_return batch.withMetadata(batch.metadata().withMask(mask));
          });
      co_return rewritten.isSuccess();
    }
  } catch (const std::exception& error) {
    zelvoLog()->error("Failed to update recording mask", {.error = error.what(), .stackTrace = StackTrace::current()});
  }
  co_return false;
}

// Every subscription is cancelled before the first controller closes, so closing one stream cannot
// let a frame through to a closed controller. With _devices empty it does nothing, so repeated
// calls are harmless.
void TesmarSerializerBloc::dropDeviceStreams() {
  for (auto& [id, forwarding] : _devices) forwarding.subscription.cancel();
  for (auto& [id, forwarding] : _devices) forwarding.controller->close();
  _devices.clear();
}

}  // namespace quantorium
