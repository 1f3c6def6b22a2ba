/*
 * Builds the measuring bloc, hands each event to its handler and holds the helpers the handlers
 * share. Most handlers end by publishing a state through emitKind, which changes the kind and
 * keeps the identification. The clock syncs, the persisted context and the adjuster's
 * subscriptions are shared by the handlers, so they may be cleared only when no measurement is
 * under way. The info helpers pair a device's raw frames with the adjusted stream made from them.
 */
#include "measuring/tesmar_measuring_bloc.h"

#include <type_traits>

#include "foundation/async.h"
#include "pressure_charts/shear_sensor_map.h"

namespace quantorium {

// The constructor is private, so std::make_shared cannot reach it. The bloc must be owned by a
// shared_ptr because onEvent calls shared_from_this, which throws std::bad_weak_ptr otherwise.
std::shared_ptr<TesmarMeasuringBloc> TesmarMeasuringBloc::create(
    std::shared_ptr<MeasurementCameraArchive> cameraArchive, std::shared_ptr<CameraSettingsCubit> cameraSettings,
    std::shared_ptr<PersistedMeasurementCubit> persistedMeasurement, FileStorageRepository storage,
    ReadVideoSynchronizationOptions readVideoSynchronizationOptions, Links links) {
  return std::shared_ptr<TesmarMeasuringBloc>(new TesmarMeasuringBloc(
      std::move(cameraArchive), std::move(cameraSettings), std::move(persistedMeasurement), std::move(storage),
      std::move(readVideoSynchronizationOptions), std::move(links)));
}

// _clock is a reference bound through the member _links, so _links must stay declared before it. A
// clock passed in the links has to outlive the bloc.
TesmarMeasuringBloc::TesmarMeasuringBloc(std::shared_ptr<MeasurementCameraArchive> cameraArchive,
                                         std::shared_ptr<CameraSettingsCubit> cameraSettings,
                                         std::shared_ptr<PersistedMeasurementCubit> persistedMeasurement,
                                         FileStorageRepository storage,
                                         ReadVideoSynchronizationOptions readVideoSynchronizationOptions, Links links)
    : Bloc(TesmarMeasuringState(TesmarMeasuringStateIdle{}, std::nullopt, false)),
      _cameraArchive(std::move(cameraArchive)),
      _cameraSettings(std::move(cameraSettings)),
      _persisted(std::move(persistedMeasurement)),
      _storage(std::move(storage)),
      _readVideoSynchronizationOptions(std::move(readVideoSynchronizationOptions)),
      _links(std::move(links)),
      _clock(_links.clock ? *_links.clock : Clock::system()),
      _log(std::make_shared<PrefixLogger>("tesmarMeasurementBloc: ", zelvoLog())) {}

TesmarMeasuringBloc::~TesmarMeasuringBloc() = default;

std::set<std::string> TesmarMeasuringBloc::measuringDeviceIds() const {
  std::set<std::string> ids;
  if (const auto* running = state().measuring())
    for (const auto& entry : running->deviceToMeasuringInfo) ids.insert(entry.first->id());
  return ids;
}

void TesmarMeasuringBloc::close() {
  disposeMeasurementResources();
  Bloc::close();
}

QCoro::Task<> TesmarMeasuringBloc::onEvent(TesmarMeasuringEvent event) {
  // Held in the coroutine frame, so the bloc survives each co_await even if its last outside owner
  // lets go meanwhile.
  auto self = shared_from_this();
  if (auto* start = std::get_if<StartMeasuring>(&event)) {
    co_await handleStartMeasuring(std::move(*start));
  } else if (auto* stop = std::get_if<StopMeasuring>(&event)) {
    co_await handleStopMeasuring(std::move(*stop));
  } else if (auto* identification = std::get_if<SetMeasurementIdentification>(&event)) {
    handleSetMeasurementIdentification(*identification);
  } else if (std::holds_alternative<ResetMeasuringState>(event)) {
    handleResetState();
  } else if (auto* stopped = std::get_if<MeasuringDeviceStoppedMeasurement>(&event)) {
    co_await handleDeviceStoppedMeasuring(std::move(*stopped));
  } else if (auto* reconnected = std::get_if<StaleDevicesReconnected>(&event)) {
    updateMeasuringDevices(*reconnected);
  } else if (auto* attach = std::get_if<AttachRunningDevices>(&event)) {
    attachRunningDevices(*attach);
  } else if (auto* resume = std::get_if<ContinueMeasuringWithStaleDevices>(&event)) {
    handleContinueMeasurementWithStaleDevices(*resume);
  }
}

void TesmarMeasuringBloc::emitKind(TesmarMeasuringState::Kind kind) { emit(state().to(std::move(kind))); }

// Works on a copy of the current kind and publishes it with the new identification in one state,
// so listeners never see the new identification beside the old device report.
void TesmarMeasuringBloc::handleSetMeasurementIdentification(const SetMeasurementIdentification& event) {
  TesmarMeasuringState::Kind kind = state().kind();
  // A new identification also ends the report of the device that left last.
  std::visit(
      [](auto& value) {
        using T = std::decay_t<decltype(value)>;
        // The base check covers the measuring kind and the kinds derived from it; the error kind
        // has a field of the same name but is matched separately. Other kinds pass through
        // unchanged.
        if constexpr (std::is_base_of_v<TesmarMeasuringStateMeasuring, T> || std::is_same_v<T, TesmarMeasuringStateError>) {
          value.problematicDeviceId.reset();
        }
      },
      kind);
  emit(TesmarMeasuringState(std::move(kind), event.measurementIdentification, event.identificationFromDatabase));
}

void TesmarMeasuringBloc::handleResetState() {
  // Emptying the recovery context and the clock syncs under a measurement that goes on would
  // lose its crash recovery and its time-sync files, so a reset waits for the measurement's end.
  if (state().isRunning() || state().is<TesmarMeasuringStateStarting>() || state().is<TesmarMeasuringStateStopping>()) {
    _log->warning("Reset ignored while measuring: " + state().toString());
    return;
  }
  _persisted->clearMeasurement();
  _timeSyncsStart.clear();
  _timeSyncsEnd.clear();
  // From idle, the context and syncs above are cleared but no state is published.
  if (state().is<TesmarMeasuringStateDone>() || state().is<TesmarMeasuringStateError>()) {
    disposeMeasurementResources();
    emitKind(TesmarMeasuringStateIdle{});
  }
}

// Stops the devices one after another. A failure is logged and the loop goes on, so one device
// that does not answer with success does not keep the rest from being stopped.
QCoro::Task<> TesmarMeasuringBloc::stopListedDevices(std::vector<ConnectedDevicePtr> devices) {
  _log->warning("Stop measuring event added while not measuring");
  for (const auto& device : devices) {
    auto result = co_await device->stopMeasurement();
    if (result.isSuccess()) {
      _log->debug("Stopped measuring on device " + device->id());
    } else {
      _log->error("Failed to stop measuring on device " + device->id());
    }
  }
}

// Each stop is started before the first wait, so one slow camera does not delay the others' stop
// commands. The results are dropped: a failed stop is not reported here. cameras is a reference,
// so the caller must keep the map alive while it awaits this task.
QCoro::Task<> TesmarMeasuringBloc::stopRecordings(const CameraToVideoPath& cameras) {
  std::vector<QCoro::Task<Result<std::string, std::string>>> stops;
  for (const auto& entry : cameras) stops.push_back(entry.first->stopRecording());
  co_await waitForAll(std::move(stops));
}

Stream<AdjustedTesmarFrame> TesmarMeasuringBloc::adjustedStreamFor(const TesmarConfiguration& configuration,
                                                                    Stream<TesmarFrame> frames) {
  // Neither the empty configuration nor a shear mat's channels give pressures to adjust: the
  // shear views read the raw frames.
  if (configuration == TesmarConfiguration::empty() || ShearSensorMap::isShearGeometry(configuration.sensorGeometry())) {
    // An ended stream rather than none, so users of the info can listen without a special case.
    return endedStream<AdjustedTesmarFrame>();
  }
  return _adjuster.adjustMeasurementStream(configuration, std::move(frames));
}

// Both streams come from the same device stream: frames is copied into the adjuster first and
// moved into the info only afterwards. Swapping these steps would hand the adjuster a moved-from
// stream.
MeasuringInfo TesmarMeasuringBloc::measuringInfoFor(const ConnectedDevicePtr& device, const TesmarConfiguration& configuration) {
  auto frames = device->measurementStream();
  auto adjusted = adjustedStreamFor(configuration, frames);
  return MeasuringInfo{configuration, std::move(frames), std::move(adjusted)};
}

// The early frames are taken from the adjusted stream, not the raw one, and travel inside the
// info, from which the recording's device list picks them up.
MeasuringInfo TesmarMeasuringBloc::heldInfoFor(const ConnectedDevicePtr& device, const TesmarConfiguration& configuration) {
  auto info = measuringInfoFor(device, configuration);
  info.earlyFrames = std::make_shared<EarlyFrames>(info.adjustedStream);
  return info;
}

void TesmarMeasuringBloc::disposeMeasurementResources() { _adjuster.cancelSubscriptions(); }

// Compares the device handles themselves, not their ids, so a different object bearing a connected
// device's id does not count.
bool TesmarMeasuringBloc::isHubConnected(const ConnectedDevicePtr& device) const {
  if (!_links.hubConnectedDevices) return false;
  for (const auto& connected : _links.hubConnectedDevices())
    if (connected == device) return true;
  return false;
}

}  // namespace quantorium
