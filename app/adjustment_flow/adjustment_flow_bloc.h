#pragma once
// The state holder of one adjustment flow: it holds the state and hands each event to the run that
// handles it (sensor preparation, reference levels, the automated adjustment, table finishing, the
// automatic calibration and its building blocks, calibration only, mask passes), each a class of
// its own that reaches the flow through FlowRunContext. Events are handled concurrently: each
// handler starts when its event arrives, handlers interleave at their waits and re-read the state
// after each one. isBusy and the zeroing guard drop work while a long step runs.
//
// While the flow is open its devices are reserved against live measuring. Every new error text
// in errors releases the external pressure (not awaited); so does closeFlow(), which also puts the
// devices back into hybrid mode at 30 Hz and releases the reservation whatever fails before.
//
// Thread contract: the UI event loop, for the holder and its runs. Made by create() and held in a
// shared pointer: running handlers keep the holder, and with it its runs, alive across their waits.

#include <QCoro/QCoroTask>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adjustment_flow/adjustment_flow_events.h"
#include "adjustment_flow/adjustment_flow_state.h"
#include "adjustment_flow/adjustment_levels.h"
#include "adjustment_flow/adjustment_table_finishing.h"
#include "adjustment_flow/automated_adjustment_run.h"
#include "adjustment_flow/automatic_calibration_run.h"
#include "adjustment_flow/calibration_capture.h"
#include "adjustment_flow/calibration_only_flow.h"
#include "adjustment_flow/flow_run.h"
#include "adjustment_flow/mask_passes.h"
#include "adjustment_flow/pressure_steps.h"
#include "adjustment_flow/sensor_preparation.h"
#include "core/app_config.h"
#include "core/file_storage_repository.h"
#include "device_config/transfer_configuration_cubit.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "foundation/state_holder.h"
#include "measuring/tesmar_measurement_reservations.h"
#include "pressure_control/external_pressure_control_repository.h"

namespace quantorium {

struct AdjustmentFlowDependencies {
  AdjustmentAppConfig adjustment;
  AdjustmentFlowDevices devices;
  std::shared_ptr<ExternalPressureControlRepository> externalPressureControl;
  std::shared_ptr<TesmarMeasurementReservations> reservations;
  std::shared_ptr<const FileStorageRepository> fileStorage;
  std::shared_ptr<TransferConfigurationCubit> transferConfigurationCubit;
  // Where the settings that outlive a flow are kept; required.
  std::shared_ptr<PersistedStateStore> store;
  Clock* clock = &Clock::system();
};

class AdjustmentFlowBloc : public Bloc<AdjustmentFlowEvent, AdjustmentFlowState>,
                           public std::enable_shared_from_this<AdjustmentFlowBloc> {
 public:
  // Reads the persisted settings (throws on a stored value of the wrong type) and reserves the devices.
  static std::shared_ptr<AdjustmentFlowBloc> create(AdjustmentFlowDependencies dependencies);

  // Ends pending waits, releases the pressure, stops the devices and puts them back into hybrid
  // mode, stops the warm-ups, closes the holder and releases the reservation, also when an
  // earlier step throws; that exception then reaches the caller. Last, the captures of the flow
  // that were kept elsewhere are removed from the temporary folder (calibration_capture_files.h).
  QCoro::Task<> closeFlow();

  // Per device, filled by the table finishing.
  const std::vector<SharedCalibrationReport>& adjustmentReports();
  const std::vector<std::optional<std::filesystem::path>>& adjustmentMeasurementFiles();
  // A copy of a capture of this flow was written there: when the flow ends, the capture goes
  // once that copy holds it whole.
  void calibrationCaptureKept(const std::filesystem::path& capture, std::filesystem::path copy) {
    _captureFiles.kept(capture, std::move(copy));
  }
  // The levels captured so far, per device.
  const std::vector<std::vector<AdjustmentLevelCapture>>& capturedAdjustmentLevels();

  // The required levels the valve's range cannot give, for the screens to say before a run.
  LevelsBeyondValveRange levelsBeyondValveRange() const {
    if (!state().isExternalPressureControlConfigured()) return {};
    return quantorium::levelsBeyondValveRange(state(), _pressure.pressureControl().config());
  }

  QCoro::Task<bool> releaseExternalPressureAfterAdjustment(bool forSensorReplacement = false) {
    return _pressure.releaseExternalPressureAfterAdjustment(forSensorReplacement);
  }

  // The building blocks of the automatic calibration run (calibration_capture.h).
  bool deviceTakesPartInCalibration(std::size_t index) const { return _capture.deviceTakesPartInCalibration(index); }
  QCoro::Task<> prepareDeviceForMeasurementConfiguration(std::size_t index, TesmarConfiguration configuration) {
    return _capture.prepareDeviceForMeasurementConfiguration(index, std::move(configuration));
  }
  QCoro::Task<bool> zeroDevicesForAutomaticCalibration() { return _capture.zeroDevicesForAutomaticCalibration(); }
  QCoro::Task<bool> uploadAutomaticCalibrationConfigurations() {
    return _capture.uploadAutomaticCalibrationConfigurations();
  }
  QCoro::Task<std::optional<Result<std::monostate, Stream<TesmarFrame>>>> startMeasurementForAutomaticCalibration(
      std::shared_ptr<ConnectedTesmarDevice> device) {
    return _capture.startMeasurementForAutomaticCalibration(std::move(device));
  }
  AutomaticCalibrationMeasurementCapture startAutomaticCalibrationMeasurementCapture(TesmarConfiguration configuration,
                                                                                     std::size_t index,
                                                                                     Stream<TesmarFrame> frames) {
    return _capture.startAutomaticCalibrationMeasurementCapture(std::move(configuration), index, std::move(frames));
  }
  QCoro::Task<AutomaticCalibrationMeasurementCapture::WriteResult> finishAutomaticCalibrationCapture(
      AutomaticCalibrationMeasurementCapture capture) {
    return _capture.finishAutomaticCalibrationCapture(std::move(capture));
  }
  // With the manometer: a window as the automatic calibration takes it.
  QCoro::Task<CalibrationMeasurementWindow> collectCalibrationMeasurementWindow(
      std::vector<Stream<AdjustedTesmarFrame>> streams, double targetKpa) {
    return _capture.collectCalibrationMeasurementWindow(std::move(streams), targetKpa, std::nullopt);
  }
  std::string automaticCalibrationInterruptionReason() const { return _capture.automaticCalibrationInterruptionReason(); }

  // Worker time the calibration runs of this flow spent on their analysis and reports.
  std::chrono::nanoseconds calibrationAnalysisTime() const { return _calibration.analysisTime(); }
  // The calibration waits for work on threads of its own (its analysis, a capture file's write-out),
  // which no clock of the flow moves on.
  bool isWaitingForCalibrationWorkers() const {
    return _calibration.isWaitingForAnalysis() || _capture.isWaitingForCaptureFile();
  }

  std::optional<std::filesystem::path> combinedMaskReportFile() const { return _masks.combinedMaskReportFile(); }
  QCoro::Task<Result<std::string, MeasurementFileLinks>> exportMaskMeasurementFiles(std::string deviceId,
                                                                                    std::filesystem::path targetFolder,
                                                                                    std::string baseName) {
    return _masks.exportMaskMeasurementFiles(std::move(deviceId), std::move(targetFolder), std::move(baseName));
  }

  // The screens' stop control: ends the pending waits at once, then sends the cancel. Does
  // nothing while neither the automated run nor a calibration runs.
  void requestAutomationStop();
  // While the hold is kept (the user is asked whether to end the flow) no pressure level is set:
  // a run waits before its next set, and goes on once the last hold goes.
  std::shared_ptr<const void> holdPressureSets() { return _pressure.holdSets(); }
  // The runs end at once, without a further set, status, error or release of their own (abort and
  // close do this first; a page that goes away before it closes the flow, too).
  void endRuns();

 protected:
  explicit AdjustmentFlowBloc(AdjustmentFlowDependencies dependencies, AdjustmentFlowState initial);

  QCoro::Task<> onEvent(AdjustmentFlowEvent event) override;
  // Every change goes through here: a new error text starts the emergency release.
  void publish(AdjustmentFlowState next);

 private:
  // The runs' way into this holder.
  class RunContext final : public FlowRunContext {
   public:
    explicit RunContext(AdjustmentFlowBloc& flow) : _flow(flow) {}
    const AdjustmentFlowState& state() const override { return _flow.state(); }
    // Once the flow is aborted or closing, a run is over: what it would still show is dropped.
    void publish(AdjustmentFlowState next) override {
      if (!_flow._runsEnded) _flow.publish(std::move(next));
    }
    bool isClosed() const override { return _flow.isClosed() || _flow._runsEnded; }
    void add(AdjustmentFlowEvent event) override { _flow.add(std::move(event)); }
    QCoro::Task<> busy(std::function<QCoro::Task<>()> action) override { return _flow.busy(std::move(action)); }
    std::shared_ptr<const void> holdFlow() override { return _flow.shared_from_this(); }

   private:
    AdjustmentFlowBloc& _flow;
  };

  QCoro::Task<> dispatch(AdjustmentFlowEvent event);
  // Each hands its share of the events to its run; false for an event that is not its own.
  QCoro::Task<bool> dispatchPreparation(AdjustmentFlowEvent& event);
  QCoro::Task<bool> dispatchLevels(AdjustmentFlowEvent& event);
  QCoro::Task<bool> dispatchRuns(AdjustmentFlowEvent& event);
  QCoro::Task<> busy(std::function<QCoro::Task<>()> action);
  bool validIndex(std::size_t index) const { return index < state().devices().size(); }
  // The cancel event: every run's waits end and the runs show why.
  void cancelAutomationOnRequest();
  void stopPendingAutomationWaits();

  bool _runsEnded = false;
  AdjustmentFlowDependencies _deps;
  TesmarMeasurementReservations::Release _releaseMeasurementReservation;
  RunContext _context{*this};
  AdjustmentResults _results;
  CalibrationCaptureFiles _captureFiles;
  PressureSteps _pressure;
  SensorPreparation _preparation;
  CalibrationCapture _capture;
  AdjustmentLevels _levels;
  AutomatedAdjustmentRun _automated;
  MaskPasses _masks;
  AutomaticCalibrationRun _calibration;
  CalibrationOnlyFlow _calibrationOnly;
  AdjustmentTableFinishing _tables;
};

}  // namespace quantorium
