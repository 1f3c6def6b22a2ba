#pragma once
// The state holder of one adjustment flow. Events are handled concurrently: each handler starts
// when its event arrives, handlers interleave at their waits and re-read the state after each one.
// isBusy and the zeroing guard drop work while a long step runs.
//
// While the flow is open its devices are reserved against live measuring. Every new error text
// in errors releases the external pressure (not awaited); so does closeFlow(), which also puts the
// devices back into hybrid mode at 30 Hz and releases the reservation whatever fails before.
//
// Thread contract: the UI event loop. Made by create() and held in a shared pointer: running
// handlers keep the holder alive across their waits.

#include <QCoro/QCoroTask>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adjustment_flow/adjusted_pressure_pool.h"
#include "adjustment_flow/adjustment_flow_events.h"
#include "adjustment_flow/adjustment_flow_state.h"
#include "adjustment_flow/measurement_windows.h"
#include "adjustment_records/adjustment_mask_session_store.h"
#include "analysis/tesmar_adjuster.h"
#include "core/app_config.h"
#include "core/file_storage_repository.h"
#include "device_config/transfer_configuration_cubit.h"
#include "foundation/clock.h"
#include "foundation/state_holder.h"
#include "measuring/tesmar_measurement_reservations.h"
#include "pressure_control/external_pressure_control_repository.h"
#include "recording/tesmar_measurement_serializer.h"

namespace quantorium {

inline constexpr std::chrono::milliseconds kWarmupDuration{60000};
inline constexpr int kZeroingAveragingCount = 50;
inline constexpr int kAdjustmentStreamingRateHz = 400;
inline constexpr int kDefaultStreamingRateHz = 30;
inline constexpr std::chrono::seconds kCaptureFinishLimit{10};
inline constexpr int kMaximumAutomatedRunSettleSeconds = 3600;
inline constexpr std::string_view kManualManometerTaraPrompt =
    "Press the Tara button on the physical manometer. Continue when the display is zero.";

// Whether the absolute 10 kPa tolerance applies: the target lies below a tenth of the valve's range.
bool usesAbsoluteLowPressureLimit(double valveRangeKpa, double targetKpa);
// The lowest required pressure that has not been captured yet.
std::optional<double> nextUnfinishedPressureKpa(const AdjustmentFlowState& state);

// One captured level of one device.
struct AdjustmentLevelCapture {
  double targetPressureKpa = 0;
  double appliedPressureKpa = 0;
  double manometerStandardDeviationKpa = 0;
  std::shared_ptr<const std::vector<TesmarFrame>> frames;
};

// The scanning order numbers of the geometry's ok cells, in the order of its cells.
std::optional<std::vector<int>> selectedCellIdsForGeometry(const std::optional<TesmarSensorGeometry>& geometry);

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

struct AdjustmentFlowDependencies {
  AdjustmentAppConfig adjustment;
  AdjustmentFlowDevices devices;
  std::shared_ptr<ExternalPressureControlRepository> externalPressureControl;
  std::shared_ptr<TesmarMeasurementReservations> reservations;
  std::shared_ptr<const FileStorageRepository> fileStorage;
  std::shared_ptr<TransferConfigurationCubit> transferConfigurationCubit;
  Clock* clock = &Clock::system();
};

class AdjustmentFlowBloc : public Bloc<AdjustmentFlowEvent, AdjustmentFlowState>,
                           public std::enable_shared_from_this<AdjustmentFlowBloc> {
 public:
  // Reads the persisted settings (throws on a stored value of the wrong type) and reserves the devices.
  static std::shared_ptr<AdjustmentFlowBloc> create(AdjustmentFlowDependencies dependencies);

  // Ends pending waits, releases the pressure, stops the devices and puts them back into hybrid
  // mode, stops the warm-ups, closes the holder and releases the reservation, also when an
  // earlier step throws; that exception then reaches the caller.
  QCoro::Task<> closeFlow();

  // Per device, filled by the table finishing.
  const std::vector<SharedCalibrationReport>& adjustmentReports();
  const std::vector<std::optional<std::filesystem::path>>& adjustmentMeasurementFiles();
  // The levels captured so far, per device.
  const std::vector<std::vector<AdjustmentLevelCapture>>& capturedAdjustmentLevels();

  // Releases the pressure after an adjustment: the repository's stopAndDisconnect (or its release
  // for a sensor replacement); a failure disables the pressure control for the flow and is
  // reported in errors[0], a later success clears that text. True when released.
  QCoro::Task<bool> releaseExternalPressureAfterAdjustment(bool forSensorReplacement = false);

  // The building blocks of the automatic calibration run.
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
  // Stop, 250 ms, start; after a refusal once more with 500 ms.
  QCoro::Task<std::optional<Result<std::monostate, Stream<TesmarFrame>>>> startMeasurementForAutomaticCalibration(
      std::shared_ptr<ConnectedTesmarDevice> device);
  AutomaticCalibrationMeasurementCapture startAutomaticCalibrationMeasurementCapture(TesmarConfiguration configuration,
                                                                                     std::size_t index,
                                                                                     Stream<TesmarFrame> frames);
  // Ends the capture and waits at most 10 s for its file, then forces the writer to finish.
  QCoro::Task<AutomaticCalibrationMeasurementCapture::WriteResult> finishAutomaticCalibrationCapture(
      AutomaticCalibrationMeasurementCapture capture);
  // 2 s of adjusted frames of every capture and the manometer readings of the same 2 s.
  QCoro::Task<CalibrationMeasurementWindow> collectCalibrationMeasurementWindow(
      std::vector<Stream<AdjustedTesmarFrame>> streams, double targetKpa);
  std::string automaticCalibrationInterruptionReason() const;

  // Worker time the calibration runs of this flow spent on their analysis and reports.
  std::chrono::nanoseconds calibrationAnalysisTime() const { return std::chrono::nanoseconds(_analysisNanoseconds->load()); }

  // The finalized mask session's report page; none before the session is finalized.
  std::optional<std::filesystem::path> combinedMaskReportFile() const;
  // Copies the device's measurement files of every pass beside the target's report; link text to
  // path relative to the folder. Empty without a mask session.
  QCoro::Task<Result<std::string, MeasurementFileLinks>> exportMaskMeasurementFiles(std::string deviceId,
                                                                                    std::filesystem::path targetFolder,
                                                                                    std::string baseName);

  // The screens' stop control: ends the pending waits at once, then sends the cancel. Does
  // nothing while neither the automated run nor a calibration runs.
  void requestAutomationStop();

 protected:
  explicit AdjustmentFlowBloc(AdjustmentFlowDependencies dependencies, AdjustmentFlowState initial);

  QCoro::Task<> onEvent(AdjustmentFlowEvent event) override;
  // Every change goes through here: a new error text starts the emergency release.
  void publish(AdjustmentFlowState next);

 private:
  QCoro::Task<> dispatch(AdjustmentFlowEvent event);
  // Each handles its share of the events; false for an event that is not its own.
  QCoro::Task<bool> dispatchPreparation(AdjustmentFlowEvent& event);
  QCoro::Task<bool> dispatchLevels(AdjustmentFlowEvent& event);
  QCoro::Task<bool> dispatchRuns(AdjustmentFlowEvent& event);
  QCoro::Task<> busy(std::function<QCoro::Task<>()> action);
  void resumeAutomatedRunAfterBusy();
  ConnectedTesmarDevice& device(std::size_t index) const { return *state().devices().at(index); }
  std::shared_ptr<ConnectedTesmarDevice> sharedDevice(std::size_t index) const { return state().devices().at(index); }
  bool validIndex(std::size_t index) const { return index < state().devices().size(); }
  void setError(std::size_t index, FlowError error);

  // Sensor preparation.
  QCoro::Task<> selectConfiguration(DeviceSelectConfiguration event);
  void setFile(AdjustmentFlowSetFile event);
  void addSensorGeometry(DeviceAdjustmentAddSensorGeometries event);
  void finishAddingSensorGeometries();
  QCoro::Task<> updateSensorGeometry(DeviceAdjustmentUpdateSensorGeometry event);
  QCoro::Task<> addSensorSettings(SetSensorSettings event);
  void resetSettingsDone();
  QCoro::Task<> warmupDevice(std::size_t index);
  QCoro::Task<> abortWarmUp(std::size_t index);
  QCoro::Task<> zeroDevice(std::size_t index);
  void editConfigurations(const TesmarSensorGeometry& geometry,
                          const std::function<TesmarConfiguration(const TesmarConfiguration&)>& change);
  QCoro::Task<Result<std::monostate>> setupMeasurementSettingsForAdjustment(std::size_t index);
  QCoro::Task<Result<std::monostate>> resetMeasurementSettingsToDefault(std::shared_ptr<ConnectedTesmarDevice> device);

  // Reference points and level capture.
  void addRequiredReferencePoint(double pressureKpa);
  void removeRequiredReferencePoint(double pressureKpa);
  void setRequiredReferencePoints(std::vector<double> points);
  void toggleUsePredefinedReferencePoints();
  QCoro::Task<> startCreatingAdjustmentTable();
  QCoro::Task<> watchFirstFrame(std::size_t index, Stream<TesmarFrame> stream);
  QCoro::Task<> setExternalPressureForReferencePoint(double pressureKpa);
  QCoro::Task<> addMeasuredReferencePoint(double pressureKpa, bool isAutomated = false);
  QCoro::Task<> captureLevel(double pressureKpa, bool isAutomated, std::vector<double> required);
  bool deviceFromFrames(std::size_t index, const std::vector<TesmarFrame>& frames, double appliedKpa);
  bool hasNoSelectedCells(std::size_t index) const;

  // Table finishing.
  QCoro::Task<> finishAdjustmentTables();
  QCoro::Task<> finishDeviceTable(std::size_t index, const std::vector<double>& finished, const TesmarSettings& settings);
  QCoro::Task<> afterAdjustmentTables();
  // The automatic calibration that follows the tables of an automated adjustment.
  bool automaticCalibrationFollows() const;

  // Automatic calibration run: the run, then the pressure release; rethrows what the run threw.
  QCoro::Task<> runAutomaticCalibration();
  QCoro::Task<> captureCalibration();
  struct CalibrationRun;
  // False when a device could not be made ready (its error is set).
  QCoro::Task<bool> prepareCalibrationDevices();
  void endCalibration(std::string_view status);
  void failCalibrationDevice(std::size_t index, FlowError error);
  // Each brings the level about; false when the run cannot go on (its texts are emitted).
  QCoro::Task<bool> applyCalibrationPressure(double target);
  QCoro::Task<bool> applyCalibrationPressureByHand(double target);
  QCoro::Task<bool> startCalibrationCaptures(CalibrationRun& run);
  QCoro::Task<> runCalibrationCycles(CalibrationRun& run);
  QCoro::Task<bool> captureCalibrationLevel(CalibrationRun& run, int cycle, const PressureLevel& level);
  QCoro::Task<> accumulateCalibrationWindow(CalibrationRun& run, int cycle, const PressureLevel& level,
                                            CalibrationMeasurementWindow window);
  QCoro::Task<> finishCalibrationRun(CalibrationRun& run);
  PerDevice<SharedCalibrationReport> calibrationReports(CalibrationRun& run, const std::optional<std::string>& reason);
  // True when the user confirmed the pressure and no stop was requested.
  QCoro::Task<bool> waitForManualCalibrationPressure(double pressureKpa);
  void confirmManualCalibrationPressure();
  void cancelManualCalibrationPressure();

  // Calibration-only flow and manual calibration.
  void bootstrapAutoCalibrationOnlyFlow(BootstrapAutoCalibrationOnlyFlow event);
  QCoro::Task<> startAutomaticCalibrationOnly();
  QCoro::Task<> startManualCalibration();
  TesmarConfiguration newConfiguration(std::size_t index, const AdjustmentTable& table, const TesmarSettings& settings) const;
  QCoro::Task<> prepareAdjustmentArtifacts();
  QCoro::Task<std::optional<std::filesystem::path>> writeAdjustmentMeasurement(TesmarConfiguration configuration,
                                                                               std::size_t index,
                                                                               std::vector<AdjustmentLevelCapture> captures);

  // Mask passes.
  bool isIdle() const;
  void setAdjustmentMask(std::shared_ptr<const TesmarMask> mask);
  // A mask chosen before every geometry was known gets its session once they are.
  void refreshMaskSessionForGeometries();
  DeviceConfigurations maskConfigurations() const;
  QCoro::Task<> startMaskPass(StartAdjustmentMaskPass event);
  AdjustmentFlowState maskPassState(const AdjustmentMaskSession& next, AdjustmentMaskOperation stage,
                                    const std::vector<TesmarConfiguration>& passConfigurations,
                                    AdjustmentMaskOperation requested);
  void prepareMaskCalibration();
  QCoro::Task<> completeMaskStage(AdjustmentMaskOperation stage, bool successful);
  // False when the save failed: the session is kept for the next try and errors[0] says why.
  QCoro::Task<bool> persistMaskCheckpoint(AdjustmentMaskSession session);
  QCoro::Task<> releasePressureForMaskReplacement();
  QCoro::Task<> finalizeMaskSession();

  // Automated run.
  void startAutomatedAdjustmentRun();
  QCoro::Task<> continueAutomatedAdjustmentRun();
  void automatedAdjustmentSettleTick(AutomatedAdjustmentSettleTick tick);
  QCoro::Task<> measureAutomatedAdjustmentLevel(double pressureKpa);
  void cancelAutomatedAdjustmentRunOnRequest();
  void setAutomatedRunSettleSeconds(int seconds);
  void continueAfterManualManometerTara();
  void scheduleAutomatedMeasurement(int settleSeconds, double pressureKpa);
  // True when the manometer reads the target within tolerance before the settle time passes
  // again; otherwise the hardware is stopped and disconnected and errors[0] says why.
  QCoro::Task<bool> verifyAutomatedPressureAfterSet(double targetKpa);
  QCoro::Task<bool> waitForManualManometerTara(ManualManometerTaraContext context);
  void endManualManometerTara(bool confirmed);
  void cancelAutomatedAdjustmentRun(std::optional<std::string> status);
  void stopPendingAutomationWaits();
  bool shouldStopAutomation() const { return _automationStopRequested; }

  ManometerSampling manometerSampling();
  QCoro::Task<std::optional<std::filesystem::path>> writeTemporaryAutomaticCalibrationConfiguration(
      std::shared_ptr<ConnectedTesmarDevice> device, TesmarConfiguration configuration);

  AdjustmentFlowDependencies _deps;
  Clock& _clock;
  TesmarAdjuster _adjuster;
  // The calibration windows' adjusted frames reuse the pressure lists of the windows before.
  std::shared_ptr<AdjustedPressurePool> _adjustedPressures = AdjustedPressurePool::create();
  TesmarMeasurementReservations::Release _releaseMeasurementReservation;
  bool _automationStopRequested = false;
  bool _adjustmentAutomated = false;
  std::vector<std::vector<AdjustmentLevelCapture>> _capturedAdjustmentLevels;
  std::vector<SharedCalibrationReport> _adjustmentReports;
  std::vector<std::optional<std::filesystem::path>> _adjustmentMeasurementFiles;
  std::vector<bool> _leftCalibrationRun;
  Timer _automatedRunTimer;
  std::optional<Completer<bool>> _manualManometerTaraCompleter;
  std::optional<ManualManometerTaraContext> _manualManometerTaraContext;
  // A continue step that met a busy capture runs again when that capture ends.
  bool _continueAutomatedRunAfterBusy = false;
  bool _finishingAdjustmentTables = false;
  bool _calibrationSucceeded = false;
  bool _manualCalibration = false;
  std::shared_ptr<std::atomic<std::int64_t>> _analysisNanoseconds = std::make_shared<std::atomic<std::int64_t>>(0);
  std::optional<Completer<std::optional<double>>> _manualCalibrationPressureCompleter;
  std::optional<double> _confirmedManualCalibrationPressureKpa;
  std::optional<AdjustmentMaskSessionStore> _maskStore;
  std::optional<AdjustmentMaskSession> _unsavedMaskCheckpoint;
  // Each accepted start and each tare wait has its number; a step that resumes late checks it.
  std::uint64_t _automatedRunGeneration = 0;
  std::uint64_t _manualManometerTaraWait = 0;
};

}  // namespace quantorium
