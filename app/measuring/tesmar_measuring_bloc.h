#pragma once
// The one live measurement of the application: TESMAR devices measuring together, with cameras
// recording beside them. Views and mediators send events; the recording, the timer and the live
// views follow its states. Events are handled one at a time in arrival order: a StopMeasuring sent
// while a start is still running is handled after the start has published its result.
//
//   auto bloc = TesmarMeasuringBloc::create(archive, cameraSettings, persisted, storage, readOptions);
//   bloc->add(StartMeasuring{devices, cameras});
//   ... bloc->state().measuring() ...
//   bloc->add(StopMeasuring{{}, hostTimeUs});
//   bloc->close();
//
// Log records carry the prefix "tesmarMeasurementBloc: ".
//
// Thread contract: the UI event loop. Made as a shared_ptr; a running handler keeps it alive.

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/tesmar_adjuster.h"
#include "camera/camera_settings_cubit.h"
#include "camera/measurement_video_timing.h"
#include "core/file_storage_repository.h"
#include "foundation/clock.h"
#include "foundation/state_holder.h"
#include "measuring/measurement_camera_archive.h"
#include "measuring/persisted_measurement_cubit.h"
#include "measuring/tesmar_measurement_reservations.h"
#include "measuring/tesmar_measuring_event.h"
#include "measuring/tesmar_measuring_state.h"

namespace quantorium {

struct TesmarMeasuringLinks {
  // Timers (the first-frame wait) and the host time of a stop without one.
  Clock* clock = nullptr;  // the system clock when null
  // The devices the hub holds as connected now (DeviceConnectionState::connectedDevices); only
  // those are attached. Unset: none are.
  std::function<std::vector<ConnectedDevicePtr>()> hubConnectedDevices;
};

class TesmarMeasuringBloc : public Bloc<TesmarMeasuringEvent, TesmarMeasuringState>,
                            public std::enable_shared_from_this<TesmarMeasuringBloc> {
 public:
  using ReadVideoSynchronizationOptions = std::function<VideoSynchronizationOptions()>;

  static constexpr std::chrono::seconds kFirstFrameTimeout{8};
  static constexpr int kStopAttempts = 3;

  using Links = TesmarMeasuringLinks;

  // cameraSettings may be null: every camera delay is then 0.
  static std::shared_ptr<TesmarMeasuringBloc> create(std::shared_ptr<MeasurementCameraArchive> cameraArchive,
                                                     std::shared_ptr<CameraSettingsCubit> cameraSettings,
                                                     std::shared_ptr<PersistedMeasurementCubit> persistedMeasurement,
                                                     FileStorageRepository storage,
                                                     ReadVideoSynchronizationOptions readVideoSynchronizationOptions,
                                                     Links links = {});
  ~TesmarMeasuringBloc() override;

  // The ids of the running measurement's devices (Measuring or WithError); empty otherwise.
  // The clock syncs of the running measurement, by device id: start, continuation, stop and reset
  // fill and clear them.
  TimeSyncsById& timeSyncsStart() { return _timeSyncsStart; }
  TimeSyncsById& timeSyncsEnd() { return _timeSyncsEnd; }
  std::set<std::string> measuringDeviceIds() const;
  // The adjustment flow reserves its devices here; attach and continuation skip them.
  TesmarMeasurementReservations& reservations() { return _reservations; }
  const TesmarMeasurementReservations& reservations() const { return _reservations; }

  // Cancels the adjusted streams, then closes.
  void close() override;

 protected:
  QCoro::Task<> onEvent(TesmarMeasuringEvent event) override;

 private:
  TesmarMeasuringBloc(std::shared_ptr<MeasurementCameraArchive> cameraArchive,
                      std::shared_ptr<CameraSettingsCubit> cameraSettings,
                      std::shared_ptr<PersistedMeasurementCubit> persistedMeasurement, FileStorageRepository storage,
                      ReadVideoSynchronizationOptions readVideoSynchronizationOptions, Links links);

  QCoro::Task<> handleStartMeasuring(StartMeasuring event);
  QCoro::Task<TesmarMeasuringState::Kind> startMeasuring(DeviceToConfig devices, std::vector<CameraPtr> cameras);
  QCoro::Task<> handleStopMeasuring(StopMeasuring event);
  QCoro::Task<TesmarMeasuringState::Kind> stopMeasuring(TesmarMeasuringStateMeasuring measuring, bool stoppedWithError,
                                                  std::optional<std::int64_t> stopRequestedHostTimeUs);
  QCoro::Task<> stopListedDevices(std::vector<ConnectedDevicePtr> devices);
  void handleSetMeasurementIdentification(const SetMeasurementIdentification& event);
  void handleResetState();
  QCoro::Task<> stopRecordings(const CameraToVideoPath& cameras);
  bool isHubConnected(const ConnectedDevicePtr& device) const;
  QCoro::Task<> handleDeviceStoppedMeasuring(MeasuringDeviceStoppedMeasurement event);
  void updateMeasuringDevices(const StaleDevicesReconnected& event);
  void attachRunningDevices(const AttachRunningDevices& event);
  void handleContinueMeasurementWithStaleDevices(const ContinueMeasuringWithStaleDevices& event);

  Stream<AdjustedTesmarFrame> adjustedStreamFor(const TesmarConfiguration& configuration, Stream<TesmarFrame> frames);
  MeasuringInfo measuringInfoFor(const ConnectedDevicePtr& device, const TesmarConfiguration& configuration);
  // The same, its adjusted frames held from now until the recording takes them.
  MeasuringInfo heldInfoFor(const ConnectedDevicePtr& device, const TesmarConfiguration& configuration);
  void disposeMeasurementResources();
  // Publishes a state of this kind with the current identification.
  void emitKind(TesmarMeasuringState::Kind kind);

  std::shared_ptr<MeasurementCameraArchive> _cameraArchive;
  std::shared_ptr<CameraSettingsCubit> _cameraSettings;
  std::shared_ptr<PersistedMeasurementCubit> _persisted;
  FileStorageRepository _storage;
  ReadVideoSynchronizationOptions _readVideoSynchronizationOptions;
  Links _links;
  TimeSyncsById _timeSyncsStart;
  TimeSyncsById _timeSyncsEnd;
  Clock& _clock;
  std::shared_ptr<Logger> _log;
  TesmarMeasurementReservations _reservations;
  TesmarAdjuster _adjuster;
};

}  // namespace quantorium
