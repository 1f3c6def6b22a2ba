#pragma once
// The reference points of an adjustment, the start of its table creation and the capture of one
// reference level (a 2 s window of frames and manometer readings) into every device's table builder.
//
// Thread contract: the flow's event loop, as every run; no locks.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "adjustment_flow/flow_run.h"
#include "adjustment_flow/pressure_steps.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"

namespace quantorium {

// One captured level of one device.
struct AdjustmentLevelCapture {
  double targetPressureKpa = 0;
  double appliedPressureKpa = 0;
  double manometerStandardDeviationKpa = 0;
  std::shared_ptr<const std::vector<TesmarFrame>> frames;
};

// What an adjustment leaves per device besides its configuration: the levels captured so far, the
// check report and the adjustment measurement file.
struct AdjustmentResults {
  std::vector<std::vector<AdjustmentLevelCapture>> capturedLevels;
  std::vector<SharedCalibrationReport> reports;
  std::vector<std::optional<std::filesystem::path>> measurementFiles;

  // Gives each list that has none yet an empty entry per device.
  void sizeTo(std::size_t deviceCount) {
    if (capturedLevels.empty()) capturedLevels.resize(deviceCount);
    if (reports.empty()) reports.resize(deviceCount);
    if (measurementFiles.empty()) measurementFiles.resize(deviceCount);
  }
  void clear(std::size_t deviceCount) {
    capturedLevels.assign(deviceCount, {});
    reports.assign(deviceCount, nullptr);
    measurementFiles.assign(deviceCount, std::nullopt);
  }
};

// The required levels the valve's range cannot give (above its full scale), ascending; none when
// the flow sets no pressure through the valve.
struct LevelsBeyondValveRange {
  std::vector<double> levels;
  double rangeBar = 0;

  bool empty() const { return levels.empty(); }
  // The valve's own refusal of the first of them.
  FlowError error() const;
};
LevelsBeyondValveRange levelsBeyondValveRange(const AdjustmentFlowState& state,
                                              const ExternalPressureControlAppConfig& config);

class AdjustmentLevels : private FlowRun {
 public:
  AdjustmentLevels(FlowRunContext& flow, PressureSteps& pressure, AdjustmentResults& results, Clock& clock,
                   std::shared_ptr<PersistedStateStore> store)
      : FlowRun(flow), _pressure(pressure), _results(results), _clock(clock), _store(std::move(store)) {}

  void addRequiredReferencePoint(double pressureKpa);
  void removeRequiredReferencePoint(double pressureKpa);
  void setRequiredReferencePoints(std::vector<double> points);
  void toggleUsePredefinedReferencePoints();
  // Fresh table builders and online streams on every device that takes part.
  QCoro::Task<> startCreatingAdjustmentTable();
  // Captures the level while the flow is busy; the last required level queues the table finishing.
  // An automated level reads the manometer during a mask pass too.
  QCoro::Task<> addMeasuredReferencePoint(double pressureKpa, bool isAutomated);

 private:
  QCoro::Task<> watchFirstFrame(std::size_t index, Stream<TesmarFrame> stream);
  QCoro::Task<> captureLevel(double pressureKpa, bool isAutomated, std::vector<double> required);
  // During a mask pass every device with cells must have sent whole frames; false when one has not.
  bool maskFramesComplete(const std::vector<std::vector<TesmarFrame>>& frames);
  bool deviceFromFrames(std::size_t index, const std::vector<TesmarFrame>& frames, double appliedKpa);

  PressureSteps& _pressure;
  AdjustmentResults& _results;
  Clock& _clock;
  std::shared_ptr<PersistedStateStore> _store;
};

}  // namespace quantorium
