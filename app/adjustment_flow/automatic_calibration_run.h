#pragma once
// The automatic calibration run: cycles of rising and falling pressure levels over every taking
// part device, a 2-second window per level, one report and one recorded measurement per device,
// then the pressure release (or, in a mask pass, the end of the pass's calibration stage). By
// hand, the user applies each level and confirms it instead of the valve and the manometer.
//
// Thread contract: the flow's event loop, as every run; no locks. The per-level accumulators are
// touched only on the run's analysis worker, one piece of work at a time.

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adjustment_flow/calibration_capture.h"
#include "adjustment_flow/flow_run.h"
#include "adjustment_flow/mask_passes.h"
#include "adjustment_flow/pressure_steps.h"
#include "foundation/clock.h"
#include "foundation/completer.h"

namespace quantorium {

enum class CalibrationMode { automatic, byHand };

class AutomaticCalibrationRun : private FlowRun {
 public:
  AutomaticCalibrationRun(FlowRunContext& flow, PressureSteps& pressure, CalibrationCapture& capture, MaskPasses& masks,
                          Clock& clock)
      : FlowRun(flow), _pressure(pressure), _capture(capture), _masks(masks), _clock(clock) {}

  // The run, then the pressure release; rethrows what the run threw.
  QCoro::Task<> run(CalibrationMode mode);
  void confirmManualCalibrationPressure();
  // Ends a wait for the user's pressure as not confirmed.
  void cancelManualCalibrationPressure();
  // Worker time the runs spent on their analysis and reports.
  std::chrono::nanoseconds analysisTime() const { return std::chrono::nanoseconds(_analysisNanoseconds->load()); }
  // While the run waits for its analysis or for its recordings' files, nothing it does moves on
  // the clock.
  bool isWaitingForAnalysis() const { return _workerHandOvers > 0; }

 private:
  struct Cycles;

  QCoro::Task<> captureCalibration();
  // False when a device could not be made ready (its error is set).
  QCoro::Task<bool> prepareCalibrationDevices();
  void endCalibration(std::string_view status);
  void failCalibrationDevice(std::size_t index, FlowError error);
  // Each brings the level about; false when the run cannot go on (its texts are emitted).
  QCoro::Task<bool> applyCalibrationPressure(double target);
  QCoro::Task<bool> applyCalibrationPressureByHand(double target);
  QCoro::Task<bool> startCalibrationCaptures(Cycles& run);
  QCoro::Task<> runCalibrationCycles(Cycles& run);
  QCoro::Task<bool> captureCalibrationLevel(Cycles& run, int cycle, const PressureLevel& level);
  // Each device's row of the level as its report will hold it, in capture order.
  QCoro::Task<std::vector<CapturedLevelReading>> accumulateCalibrationWindow(Cycles& run, int cycle, const PressureLevel& level,
                                            CalibrationMeasurementWindow window);
  QCoro::Task<> finishCalibrationRun(Cycles& run);
  PerDevice<SharedCalibrationReport> calibrationReports(Cycles& run, const std::optional<std::string>& reason);
  // True when the user confirmed the pressure and no stop was requested.
  QCoro::Task<bool> waitForManualCalibrationPressure(double pressureKpa);

  PressureSteps& _pressure;
  CalibrationCapture& _capture;
  MaskPasses& _masks;
  Clock& _clock;
  CalibrationMode _mode = CalibrationMode::automatic;
  bool _succeeded = false;
  std::optional<Completer<std::optional<double>>> _manualPressureCompleter;
  std::optional<double> _confirmedManualPressureKpa;
  std::shared_ptr<std::atomic<std::int64_t>> _analysisNanoseconds = std::make_shared<std::atomic<std::int64_t>>(0);
  int _workerHandOvers = 0;
};

}  // namespace quantorium
