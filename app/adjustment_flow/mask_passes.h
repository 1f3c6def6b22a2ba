#pragma once
// Mask passes: the session over a mask, each pass's adjustment and calibration stages over the
// chosen areas, a checkpoint saved after every stage, the pressure released before the sensor
// parts are replaced, and the finalized session with its combined reports.
//
// Thread contract: the flow's event loop, as every run; no locks. The session store does its file
// work in workers.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adjustment_flow/adjustment_levels.h"
#include "adjustment_flow/automated_adjustment_run.h"
#include "adjustment_flow/calibration_capture.h"
#include "adjustment_flow/flow_run.h"
#include "adjustment_flow/pressure_steps.h"
#include "adjustment_records/adjustment_mask_session_store.h"
#include "core/file_storage_repository.h"

namespace quantorium {

class MaskPasses : private FlowRun {
 public:
  MaskPasses(FlowRunContext& flow, PressureSteps& pressure, CalibrationCapture& capture, AutomatedAdjustmentRun& automated,
             AdjustmentResults& results, std::shared_ptr<const FileStorageRepository> fileStorage,
             CalibrationCaptureFiles& captureFiles)
      : FlowRun(flow),
        _pressure(pressure),
        _capture(capture),
        _automated(automated),
        _results(results),
        _fileStorage(std::move(fileStorage)),
        _captureFiles(captureFiles) {}

  void setAdjustmentMask(std::shared_ptr<const TesmarMask> mask);
  // A mask chosen before every geometry was known gets its session once they are.
  void refreshMaskSessionForGeometries();
  QCoro::Task<> startMaskPass(StartAdjustmentMaskPass event);
  // The pass's calibration configurations, geometries and cells into the state.
  void prepareMaskCalibration();
  // Records the stage in the session and saves the checkpoint; a pass that ends releases the pressure.
  QCoro::Task<> completeMaskStage(AdjustmentMaskOperation stage, bool successful);
  bool hasUnsavedCheckpoint() const { return _unsavedMaskCheckpoint.has_value(); }
  void confirmSensorPartsReplaced();
  void returnToGeometryPreview();
  QCoro::Task<> retryPressureRelease();
  QCoro::Task<> finalizeMaskSession();

  // The finalized session's report page; none before the session is finalized.
  std::optional<std::filesystem::path> combinedMaskReportFile() const;
  // Copies the device's measurement files of every pass beside the target's report; link text to
  // path relative to the folder. Empty without a mask session.
  QCoro::Task<Result<std::string, MeasurementFileLinks>> exportMaskMeasurementFiles(std::string deviceId,
                                                                                    std::filesystem::path targetFolder,
                                                                                    std::string baseName);

 private:
  bool isIdle() const;
  DeviceConfigurations maskConfigurations() const;
  AdjustmentFlowState maskPassState(const AdjustmentMaskSession& next, AdjustmentMaskOperation stage,
                                    const std::vector<TesmarConfiguration>& passConfigurations,
                                    AdjustmentMaskOperation requested);
  // False when the save failed: the session is kept for the next try and errors[0] says why.
  QCoro::Task<bool> persistMaskCheckpoint(AdjustmentMaskSession session);
  QCoro::Task<> releasePressureForMaskReplacement();

  PressureSteps& _pressure;
  CalibrationCapture& _capture;
  AutomatedAdjustmentRun& _automated;
  AdjustmentResults& _results;
  std::shared_ptr<const FileStorageRepository> _fileStorage;
  CalibrationCaptureFiles& _captureFiles;
  std::optional<AdjustmentMaskSessionStore> _maskStore;
  std::optional<AdjustmentMaskSession> _unsavedMaskCheckpoint;
};

}  // namespace quantorium
