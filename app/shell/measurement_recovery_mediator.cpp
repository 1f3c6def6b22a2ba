/*
 * Salvages the recordings the last run left and then continues the measurement it was running.
 * start subscribes to the persisted context and queues the salvage; once the left recordings are
 * listed, maybeRestore may begin a restore, while the salvage goes on saving them one by one. A
 * restore rebuilds the device configurations and hands them to the measuring holder as an event.
 * Three flags tie these steps together: _listed holds restores back, _restoring admits one at a
 * time, and _mounted tells a resumed coroutine that the mediator was closed while it waited.
 */
#include "shell/measurement_recovery_mediator.h"

#include <QTimer>

#include <filesystem>
#include <stdexcept>

#include "device_config/device_information.h"
#include "device_config/import_configuration_file.h"
#include "foundation/detached_task.h"
#include "foundation/failure_reason.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "measuring/live_recording_salvage.h"
#include "measuring/persisted_measurement_cubit.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "shell_interface/left_navigation_menu_cubit.h"

namespace quantorium {

std::shared_ptr<MeasurementRecoveryMediator> MeasurementRecoveryMediator::create(Links links) {
  // The constructor is private, so std::make_shared cannot reach it. start must run after the
  // shared_ptr exists: weak_from_this yields an empty pointer inside the constructor, and the
  // queued salvage would then never run.
  auto mediator = std::shared_ptr<MeasurementRecoveryMediator>(new MeasurementRecoveryMediator(std::move(links)));
  mediator->start();
  return mediator;
}

MeasurementRecoveryMediator::MeasurementRecoveryMediator(Links links) : _links(std::move(links)) {}

MeasurementRecoveryMediator::~MeasurementRecoveryMediator() { _states = {}; }

// Running coroutines hold their own reference and can outlive this call, so dropping the
// subscription alone is not enough. They check _mounted after their waits: the salvage stops
// before its next recording and makes no report, and a restore ends without adding its event.
void MeasurementRecoveryMediator::close() {
  _mounted = false;
  _states = {};
}

void MeasurementRecoveryMediator::start() {
  std::weak_ptr<MeasurementRecoveryMediator> weak = weak_from_this();
  // Right after the current task: at start-up this finds the context the store loaded.
  QTimer::singleShot(0, [weak] {
    const auto self = weak.lock();
    if (!self || !self->_mounted) return;
    // Not waited for: the salvage keeps the mediator while it runs and logs its failures.
    auto salvaging = self->salvageLeftRecordings();
  });
  // Changes that arrive before the listing is done are turned away by maybeRestore. None is lost,
  // as the salvage passes in the current state itself once it sets _listed.
  _states = _links.persisted->stream().listen([this](const PersistedMeasurementState& state) { maybeRestore(state); });
}

QCoro::Task<> MeasurementRecoveryMediator::salvageLeftRecordings() {
  // Keeps the object alive in the coroutine frame across the waits; the bare this pointer would
  // not.
  auto self = shared_from_this();
  std::vector<LeftRecording> left;
  try {
    if (_links.storage) {
      // The worker gets its own copy of the storage, so it touches no member of the mediator off
      // the UI loop.
      left = co_await runInWorker("recording salvage", [storage = *_links.storage](const CancellationToken&) {
        return takeLeftWrites(storage);
      });
    }
  } catch (const std::exception& error) {
    zelvoLog()->warning("Cannot look for left recordings", {.error = error.what(), .stackTrace = StackTrace::current()});
  }
  // Set after a failed listing and without a storage too, or the measurement could never go on. It
  // must come before the next line, because maybeRestore returns while it is false.
  _listed = true;
  if (_mounted) maybeRestore(_links.persisted->state());
  RecoveredRecordings recovered;
  // The recording of the measurement the last run kept is named by its id; its start sync says how
  // far its first device's clock was from the computer's.
  const auto persisted = _links.persisted->state();
  const std::string keptId = persisted.measurementId().value_or("");
  std::optional<std::chrono::microseconds> keptAhead;
  if (!keptId.empty()) {
    // When the syncs do not decode, or there are none, keptAhead stays empty and the recording is
    // salvaged with an offset of zero.
    if (const auto syncs = persisted.decodeTimeSyncStarts(); syncs.isSuccess() && !syncs.value().empty()) {
      const auto& first = syncs.value().front().second;
      if (const auto best = fastestSyncExchange(first)) keptAhead = std::chrono::microseconds(first.offsets[*best]);
    }
  }
  for (auto& recording : left) {
    if (!_mounted) co_return;
    try {
      // keptAhead is set only for a non-empty id. That matters here, since every file name starts
      // with the empty string.
      const bool kept = keptAhead && recording.target.filename().string().starts_with(keptId);
      const auto saved = co_await recoverLeftRecording(recording, *_links.storage, kept ? *keptAhead : std::chrono::microseconds{});
      if (saved.isSuccess()) {
        // A rewrite's sections whose frames the file holds: nothing to tell.
        if (!saved.value()) continue;
        zelvoLog()->info("Recording left by the last run saved as " + saved.value()->file.string() +
                         (saved.value()->cutOff ? ", cut off where the program ended" : ""));
        recovered.saved.push_back(*saved.value());
        continue;
      }
      zelvoLog()->warning("Cannot save the recording left by the last run (" + recording.target.string() +
                          "): " + failureReason(saved, "the recording could not be salvaged"));
    } catch (const std::exception& error) {
      zelvoLog()->warning("Cannot save the recording left by the last run", {.error = error.what(), .stackTrace = StackTrace::current()});
    }
    // Reached after a failed result and after an exception alike; the successful paths have left
    // through continue. One bad recording therefore does not stop the ones after it.
    recovered.notSaved.push_back(recording.target);
  }
  if (_mounted && (!recovered.saved.empty() || !recovered.notSaved.empty()) && _links.report) _links.report(recovered);
}

void MeasurementRecoveryMediator::maybeRestore(const PersistedMeasurementState& state) {
  if (!_listed || !state.hasPendingMeasurement() || _restoring) return;
  if (!_links.measuring->state().is<TesmarMeasuringStateIdle>()) return;
  // Set before the restore starts, so a context change that arrives while it waits for files
  // cannot begin a second one.
  _restoring = true;
  // Not waited for: the restore keeps the mediator while it runs.
  runDetached(restore(state));
}

// Takes the state by value: the reference maybeRestore was given need not last until the coroutine
// resumes.
QCoro::Task<> MeasurementRecoveryMediator::restore(PersistedMeasurementState state) {
  auto self = shared_from_this();
  try {
    const bool resumed = co_await resume(std::move(state));
    if (resumed && _mounted) _links.tabs->select(LeftNavigationMenuState::measure);
  } catch (const std::exception& error) {
    zelvoLog()->warning("Could not restore saved measurement", {.error = error.what(), .stackTrace = StackTrace::current()});
  }
  // Reached on success, on false and after an exception, so a later context change can try again.
  _restoring = false;
}

QCoro::Task<bool> MeasurementRecoveryMediator::resume(PersistedMeasurementState state) {
  auto configurations = co_await rebuildConfigurations(state, _links.deviceInformation->state().deviceIdToConfigFilePath(),
                                                       _links.deviceLinks);
  if (!_mounted) co_return false;
  // Read after the files were loaded, so a reservation made during that wait still counts.
  const auto& reservations = _links.measuring->reservations();
  std::erase_if(configurations, [&](const auto& entry) { return reservations.isReserved(entry.first->id()); });
  if (configurations.empty()) {
    zelvoLog()->warning("Measurement recovery failed: no configurations available");
    co_return false;
  }
  auto syncs = state.decodeTimeSyncStarts();
  // Ends the attempt before the event is added; restore catches and logs it.
  if (syncs.isFailure()) throw std::runtime_error(syncs.failure().value_or("unreadable time syncs"));
  _links.measuring->add(ContinueMeasuringWithStaleDevices{std::move(configurations), *state.measurementId(),
                                                          std::move(syncs).value(), state.startingTimestamp()});
  co_return true;
}

QCoro::Task<DeviceToConfig> MeasurementRecoveryMediator::rebuildConfigurations(
    PersistedMeasurementState state, std::vector<std::pair<std::string, std::filesystem::path>> files,
    TesmarDeviceLinks deviceLinks) {
  auto devices = state.decodeDevices(deviceLinks);
  if (devices.isFailure()) throw std::runtime_error(devices.failure().value_or("unreadable saved devices"));
  std::vector<std::optional<std::filesystem::path>> fileOf;
  for (const auto& [id, device] : devices.value()) {
    std::optional<std::filesystem::path> file;
    for (const auto& [known, path] : files) {
      // The last non-empty path for an id wins: with a at x.json, then a at y.json, the result is
      // y.json, and a later empty path does not replace it.
      if (known == id && !path.empty()) file = path;
    }
    // Devices without a file get an empty entry too, which keeps fileOf at the same index as the
    // saved devices.
    fileOf.push_back(std::move(file));
  }
  const auto present = co_await runInWorker("measurement recovery files", [fileOf](const CancellationToken&) {
    std::vector<bool> exists;
    for (const auto& file : fileOf) {
      std::error_code error;
      // The error_code overload does not throw, so a path that cannot be queried counts as
      // missing.
      exists.push_back(file && std::filesystem::is_regular_file(*file, error));
    }
    return exists;
  });

  DeviceToConfig configurations;
  std::size_t index = 0;
  for (const auto& [id, device] : devices.value()) {
    const auto& file = fileOf[index];
    // The index advances here, whichever branch follows. With present = {false, true}, the first
    // device takes the empty configuration and the second still reads fileOf[1].
    if (!present[index++]) {
      zelvoLog()->warning("Measurement recovery: configuration file missing for " + id);
      configurations.emplace_back(device, TesmarConfiguration::empty());
      continue;
    }
    auto loaded = co_await loadConfigurationFromFile(*file);
    if (loaded.isSuccess()) {
      configurations.emplace_back(device, std::move(loaded).value());
    } else {
      zelvoLog()->warning("Measurement recovery: failed to deserialize " + file->string());
      configurations.emplace_back(device, TesmarConfiguration::empty());
    }
  }
  co_return configurations;
}

}  // namespace quantorium
