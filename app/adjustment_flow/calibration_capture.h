#pragma once
// The building blocks of the automatic calibration: device preparation, zeroing, the temporary
// configuration upload, the measurement start with one retry, the capture into a file and the
// measurement window over adjusted frames. It remembers which devices left the run.
//
// Thread contract: the flow's event loop, as every run; no locks. The frame callbacks of a capture
// run there too; only the capture file is written by the serializer's own workers.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adjustment_flow/adjusted_pressure_pool.h"
#include "adjustment_flow/calibration_capture_files.h"
#include "adjustment_flow/flow_run.h"
#include "adjustment_flow/measurement_windows.h"
#include "adjustment_flow/pressure_steps.h"
#include "analysis/tesmar_adjuster.h"
#include "core/file_storage_repository.h"
#include "device_config/transfer_configuration_cubit.h"
#include "foundation/clock.h"
#include "foundation/completer.h"
#include "recording/tesmar_measurement_serializer.h"

namespace quantorium {

inline constexpr std::chrono::seconds kCaptureFinishLimit{10};

// Counters of one calibration capture, written by its frame callbacks.
struct CalibrationCaptureStats {
  int rawSeen = 0;
  int adjustedSeen = 0;
  int collectedTotal = 0;
  std::optional<std::int64_t> lastRawFrame;       // the device's own number
  std::optional<std::int64_t> lastAdjustedFrame;  // after renumbering
};

// One device's running capture: every raw frame, renumbered from 0, goes into the capture file;
// adjusted frames are made only while a window listens.
struct AutomaticCalibrationMeasurementCapture {
  using WriteResult = Result<MeasurementIoMagicianFailure, std::filesystem::path>;

  std::size_t deviceIndex = 0;
  std::shared_ptr<StreamController<TesmarFrame>> rawFrames;
  std::shared_ptr<Subscription> rawSubscription;
  std::shared_ptr<TesmarMeasurementSerializer> serializer;
  Completer<WriteResult> fileResult;
  std::shared_ptr<StreamController<AdjustedTesmarFrame>> adjusted;
  std::shared_ptr<CalibrationCaptureStats> stats;
  double sampleRateInHz = 0;

  Stream<AdjustedTesmarFrame> adjustedFrames() const { return adjusted->stream(); }
};

struct CalibrationMeasurementWindow {
  std::vector<std::vector<AdjustedTesmarFrame>> frames;
  ManometerSamplingResult manometer;
};

// A level applied by hand: the pressure the user confirmed, none when the wait was ended.
struct PressureByHand {
  std::optional<double> confirmedKpa;
};

class CalibrationCapture : private FlowRun {
 public:
  CalibrationCapture(FlowRunContext& flow, PressureSteps& pressure, Clock& clock,
                     std::shared_ptr<const FileStorageRepository> fileStorage,
                     std::shared_ptr<TransferConfigurationCubit> transferConfigurationCubit,
                     CalibrationCaptureFiles& captureFiles)
      : FlowRun(flow),
        _pressure(pressure),
        _clock(clock),
        _captureFiles(captureFiles),
        _fileStorage(std::move(fileStorage)),
        _transferConfigurationCubit(std::move(transferConfigurationCubit)) {}

  // Every device without a mask session; with one, those with selected cells; never a device that
  // left the run.
  bool deviceTakesPartInCalibration(std::size_t index) const;
  // The configuration's settings, geometry and online streaming; throws "Bad state: ..." texts.
  QCoro::Task<> prepareDeviceForMeasurementConfiguration(std::size_t index, TesmarConfiguration configuration);
  // Zeroes every device that takes part; false at the first failure (its error is set).
  QCoro::Task<bool> zeroDevicesForAutomaticCalibration();
  // Writes each taking part device's configuration as "automatic_calibration_<id>.tesmarconfig"
  // and uploads it. A missing configuration or file fails the run; a failed upload sets the
  // device's error and takes it out of the run. False when the run cannot go on.
  QCoro::Task<bool> uploadAutomaticCalibrationConfigurations();
  // Stop, 250 ms, start; after a refusal once more with 500 ms. A started device's sampling rate is
  // read again: the capture declares it.
  QCoro::Task<std::optional<Result<std::monostate, Stream<TesmarFrame>>>> startMeasurementForAutomaticCalibration(
      std::shared_ptr<ConnectedTesmarDevice> device);
  AutomaticCalibrationMeasurementCapture startAutomaticCalibrationMeasurementCapture(TesmarConfiguration configuration,
                                                                                     std::size_t index,
                                                                                     Stream<TesmarFrame> frames);
  // Ends the capture and waits at most 10 s for its file, then forces the writer to finish.
  QCoro::Task<AutomaticCalibrationMeasurementCapture::WriteResult> finishAutomaticCalibrationCapture(
      AutomaticCalibrationMeasurementCapture capture);
  // 2 s of adjusted frames of every capture and the manometer readings of the same 2 s; by hand,
  // the confirmed pressure is the one sample and the manometer is not read.
  QCoro::Task<CalibrationMeasurementWindow> collectCalibrationMeasurementWindow(
      std::vector<Stream<AdjustedTesmarFrame>> streams, double targetKpa, std::optional<PressureByHand> byHand);
  std::string automaticCalibrationInterruptionReason() const;
  // A finish waits for a file whose streams have all ended: only the writer's threads move it on.
  bool isWaitingForCaptureFile() const;

 private:
  QCoro::Task<std::optional<std::filesystem::path>> writeTemporaryConfiguration(
      std::shared_ptr<ConnectedTesmarDevice> device, TesmarConfiguration configuration);

  PressureSteps& _pressure;
  Clock& _clock;
  CalibrationCaptureFiles& _captureFiles;
  std::shared_ptr<const FileStorageRepository> _fileStorage;
  std::shared_ptr<TransferConfigurationCubit> _transferConfigurationCubit;
  TesmarAdjuster _adjuster;
  // The windows' adjusted frames reuse the pressure lists of the windows before.
  std::shared_ptr<AdjustedPressurePool> _adjustedPressures = AdjustedPressurePool::create();
  std::vector<bool> _leftCalibrationRun;
  // The writers of the captures whose finish waits for their file.
  std::vector<std::shared_ptr<TesmarMeasurementSerializer>> _awaitedWriters;
};

}  // namespace quantorium
