#pragma once
// The captured levels become one adjustment table per device, put into a new configuration, with a
// check report and an adjustment measurement file per device; then what follows the tables: the
// mask stage's end, the automatic or manual calibration, or the pressure release.
//
// Thread contract: the flow's event loop, as every run; no locks.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "adjustment_flow/adjustment_levels.h"
#include "adjustment_flow/automated_adjustment_run.h"
#include "adjustment_flow/automatic_calibration_run.h"
#include "adjustment_flow/calibration_capture_files.h"
#include "adjustment_flow/calibration_only_flow.h"
#include "adjustment_flow/flow_run.h"
#include "adjustment_flow/mask_passes.h"
#include "adjustment_flow/pressure_steps.h"
#include "analysis/tesmar_adjuster.h"
#include "core/file_storage_repository.h"
#include "foundation/clock.h"

namespace quantorium {

// The runs that may follow the tables.
struct AfterAdjustmentTables {
  PressureSteps& pressure;
  AutomatedAdjustmentRun& automated;
  MaskPasses& masks;
  AutomaticCalibrationRun& calibration;
  CalibrationOnlyFlow& calibrationOnly;
};

class AdjustmentTableFinishing : private FlowRun {
 public:
  AdjustmentTableFinishing(FlowRunContext& flow, AfterAdjustmentTables next, AdjustmentResults& results, Clock& clock,
                           std::shared_ptr<const FileStorageRepository> fileStorage, CalibrationCaptureFiles& captureFiles)
      : FlowRun(flow),
        _next(next),
        _results(results),
        _clock(clock),
        _fileStorage(std::move(fileStorage)),
        _captureFiles(captureFiles) {}

  // Once at a time: the last captured level sends its own finish.
  QCoro::Task<> finishAdjustmentTables();

 private:
  QCoro::Task<> finishDeviceTable(std::size_t index, const std::vector<double>& finished, const TesmarSettings& settings);
  QCoro::Task<> afterAdjustmentTables();
  TesmarConfiguration newConfiguration(std::size_t index, const AdjustmentTable& table, const TesmarSettings& settings) const;
  QCoro::Task<> prepareAdjustmentArtifacts();
  QCoro::Task<std::optional<std::filesystem::path>> writeAdjustmentMeasurement(TesmarConfiguration configuration,
                                                                               std::size_t index,
                                                                               std::vector<AdjustmentLevelCapture> captures);

  AfterAdjustmentTables _next;
  AdjustmentResults& _results;
  Clock& _clock;
  std::shared_ptr<const FileStorageRepository> _fileStorage;
  CalibrationCaptureFiles& _captureFiles;
  TesmarAdjuster _adjuster;
  bool _finishing = false;
};

}  // namespace quantorium
