/*
 * Runs the two downloads as coroutines that report through emitted states. In both holders the
 * optional token doubles as the running flag: it is set when a run begins, refuses a second start
 * and is reset once the outcome has been emitted. The measurement download goes from fetching
 * through syncing to metadata and video, and a cancel is accepted only in the fetching state. The
 * combined download forwards the combiner's progress as its own state and turns its result into a
 * completed or error state.
 */
#include "sd_download/download_state_holders.h"

#include "camera/embedded_video_synchronization.h"
#include "foundation/named_loggers.h"
#include "recording/tesmar_metadata_rewrite.h"

namespace quantorium {

namespace {

// Note and identification into the container, beside it and then renamed. The container carries
// the download's mask from its synchronisation already.
QCoro::Task<> applyMetadataToFile(std::shared_ptr<MeasurementFileTurns> turns, std::string comment, std::filesystem::path file,
                                  std::optional<MeasurementIdentification> identification) {
  try {
    const auto result = co_await saveIdentificationAndNoteToTesmarFile(std::move(turns), file, identification, comment);
    if (result.isSuccess()) zelvoLog()->debug("Measurement metadata updated successfully");
  } catch (const std::exception& e) {
    // An exception ends here, so the container is still reported as downloaded and the video step
    // still follows.
    zelvoLog()->error(std::string("Unexpected exception updating metadata ") + e.what());
  }
}

}  // namespace

void TesmarDownloadCubit::pushProgress(std::optional<DeviceByteProgress> progress) {
  // Kept even when the stream is closed, since a running download can go on reporting after
  // close(). The copy must come before the move below.
  _latestProgress = progress;
  if (!_deviceProgress.isClosed()) _deviceProgress.add(std::move(progress));
}

QCoro::Task<bool> TesmarDownloadCubit::download(std::string comment,
                                                std::vector<std::pair<SdCardDevice, TesmarConfiguration>> devices,
                                                std::optional<MeasurementIdentification> identification,
                                                std::shared_ptr<const TesmarMask> mask, std::string measurementId,
                                                std::optional<DeviceRecordingWindow> window) {
  if (_token) co_return false;
  // The callbacks below capture a plain `this`; this reference keeps the holder alive while the
  // coroutine is suspended.
  auto self = shared_from_this();
  _cancelled = false;
  _token.emplace();
  const auto token = *_token;
  emit(TesmarDownloading{});
  // Filled by the callback during the transfer and declared outside the try block, so the
  // exception path can name these devices too.
  auto withoutRecording = std::make_shared<std::vector<std::string>>();
  try {
    auto result = co_await downloadTesmarMeasurementFromDevices(
        token, std::move(devices), mask, measurementId,
        [this] {
          // After a cancel the state stays at downloading until the outcome is emitted.
          if (!_cancelled) emit(TesmarSyncing{});
        },
        TesmarMeasurementSerializer::create(), [this](const DeviceByteProgress& p) { pushProgress(p); }, _storage, window,
        [withoutRecording](const std::string& id) { withoutRecording->push_back(id); });
    if (result.isSuccess()) {
      // A container written is kept and reported, also when a cancel came too late to stop it.
      if (!_cancelled) {
        emit(TesmarApplyingMetadata{});
        co_await applyMetadataToFile(_turns, comment, result.value(), identification);
        co_await embedVideoSynchronization(_turns, result.value(), measurementId, _storage);
      }
      emit(TesmarDownloadSuccess{result.value(), *withoutRecording});
    } else if (_cancelled) {
      emit(TesmarDownloadCancelled{});
    } else {
      emit(TesmarDownloadFailed{result.failure() ? result.failure()->toString() : std::string(), *withoutRecording});
    }
  } catch (const std::exception& e) {
    if (!_cancelled) zelvoLog()->error(std::string("Unexpected exception ") + e.what());
    if (_cancelled) {
      emit(TesmarDownloadCancelled{});
    } else {
      emit(TesmarDownloadFailed{e.what(), *withoutRecording});
    }
  }
  // Until this point isRunning() is true and a new start is refused, even though the outcome state
  // is already out.
  _token.reset();
  pushProgress(std::nullopt);
  co_return true;
}

void TesmarDownloadCubit::cancelDownload() {
  // Once syncing has begun a cancel does nothing, and the run goes on to its own outcome.
  if (!std::holds_alternative<TesmarDownloading>(state()) || !_token) return;
  _cancelled = true;
  _token->cancel();
  // Clears the shown progress at once, without waiting for the transfer to stop.
  pushProgress(std::nullopt);
}

void TesmarDownloadCubit::close() {
  _deviceProgress.close();
  Cubit<TesmarDownloadState>::close();
}

// True means that the run was accepted, not that it succeeded: an empty device list gives an error
// state and still returns true.
QCoro::Task<bool> DownloadAllMeasurementsCubit::startDownload(std::vector<SdCardDevice> devices) {
  if (_token) co_return false;
  auto self = shared_from_this();
  if (devices.empty()) {
    emit({MeasurementCombinerError{"No devices", std::nullopt}});
    co_return true;
  }
  // A fresh token per run: a cancel of this run never reaches a later one.
  _token.emplace();
  const auto token = *_token;
  auto combiner = std::make_shared<MeasurementCombiner>(
      std::move(devices), [this](const MeasurementCombinerProgress& progress) { emit({progress}); });
  auto result = co_await combiner->combineMeasurements(token, _storage);
  if (result.isSuccess()) {
    emit({MeasurementCombinerCompleted{result.value()}});
  } else {
    const auto failure = result.failure();
    emit({MeasurementCombinerError{"Failed to combine measurements: " + (failure ? failure->toString() : std::string()),
                                   failure}});
  }
  _token.reset();
  co_return true;
}

bool DownloadAllMeasurementsCubit::beginDownload(std::vector<SdCardDevice> devices) {
  // Checked before the emplace, which destroys the task held from the previous run.
  if (_token) return false;
  // QCoro tasks start eagerly, so startDownload has already run to its first suspension, or to its
  // end, when this returns.
  _running.emplace(startDownload(std::move(devices)));
  return true;
}

void DownloadAllMeasurementsCubit::cancelDownload() {
  // Emits nothing itself; the state changes when the combiner reports progress or returns its
  // result.
  if (_token) _token->cancel();
}

}  // namespace quantorium
