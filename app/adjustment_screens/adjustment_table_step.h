#pragma once
// The table step of the adjustment flow: a live view per device, the target pressure and the
// external control's state, the measure button, the automated-run controls, the pressure bars and
// the measuring sound. The first valve request of the page waits for the safety confirmation.
//
// Thread contract: the UI thread.

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adjustment_screens/adjustment_flow_page.h"
#include "analysis/tesmar_adjuster.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "multimedia/multimedia_plugin.h"
#include "widgets/ui_texts.h"

class QCheckBox;
class QSpinBox;
class QVBoxLayout;

namespace quantorium {

// Makes the players of the table steps below a place it is offered to (offerMeasuringSoundPlayers);
// with none offered a step loops the bundled WAV through the root tree's multimedia plug-in, and
// stays silent without one.
using MeasuringSoundPlayers = std::function<std::unique_ptr<MeasuringSoundPlayer>()>;
void offerMeasuringSoundPlayers(QObject* at, MeasuringSoundPlayers* players);
std::unique_ptr<MeasuringSoundPlayer> measuringSoundPlayerFor(const QObject* place);

inline constexpr const char* kAdjustmentAudioVolumeKey = "adjustmentAudioVolume";
inline constexpr double kDefaultAdjustmentAudioVolume = 0.35;
double readAdjustmentAudioVolume(const PersistedStateStore& store);
void persistAdjustmentAudioVolume(PersistedStateStore& store, double volume);

// The first required pressure not yet finished.
std::optional<double> pendingReferencePressure(const AdjustmentFlowState& state);
// External pressure control is configured and not disabled for the flow.
bool externalPressureControlActive(const AdjustmentFlowState& state);
// "<pressure with no decimals> kPa".
QString pressureLabel(double kPa);
// The sound plays while the flow is busy or measures a calibration level.
bool shouldPlayAdjustmentAudio(const AdjustmentFlowState& state);
// The status line of the automated run; the engine's English tara prompt in the current language.
QString automatedRunStatusLine(const AppLocalizations& texts, std::optional<double> currentPressureKpa,
                               std::optional<int> remainingSettleSeconds, const std::optional<std::string>& message);

// The mean pressure of the frame's loaded cells (those above 0; 0 when none is), which the
// "Current frame average" bar shows; none for a frame without cells. The report's average of a
// level is a different figure (the mean of per-frame peaks): the captured levels list shows that.
std::optional<double> frameLoadedMeanPressure(const AdjustedTesmarFrame& frame);
// "<value, two decimals> kPa", never cut to the scale: a value beyond the scale's end is marked
// with a trailing arrow, as its bar ends at the scale's end.
QString pressureBarValueText(double value, double maximum);

struct PressureBarsInputs {
  std::vector<double> referencePressures;  // ascending
  std::optional<double> targetPressure;
  bool showManometer = false;
  std::optional<double> manometerPressure;
  std::vector<std::optional<Stream<AdjustedTesmarFrame>>> liveStreams;
  bool frameAverage = false;
};

// The levels of the step, one per line: a calibration's measured levels with their target, the
// manometer's value and each device's average as its report will hold it, crossed with the
// report's error codes when a device is outside the tolerances; an adjustment's reference
// points ticked once measured.
QString capturedLevelsText(const AdjustmentFlowState& state, bool calibrationView);

// Target, manometer (polled every 300 ms while shown) and frame-average bars over the scale of the
// reference pressures; redrawn every 350 ms while the frame average is shown.
class PressureBarsPanel final : public QWidget {
 public:
  static constexpr int kRowHeight = 56;
  static constexpr int kLabelWidth = 170;

  PressureBarsPanel(std::shared_ptr<ExternalPressureControlRepository> repository, Clock& clock,
                    QWidget* parent = nullptr);
  void setInputs(PressureBarsInputs inputs);
  const PressureBarsInputs& inputs() const { return _inputs; }
  std::optional<double> manometerPressure() const { return _manometer; }
  std::optional<double> frameAverage() const;
  // The x of a value on a bar of this width, the fill's right end.
  static double barX(double value, double maximum, int barAreaWidth);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void listenToStreams();
  void startPolling();
  QCoro::Task<> readManometer();

  std::shared_ptr<ExternalPressureControlRepository> _repository;
  Clock& _clock;
  PressureBarsInputs _inputs;
  std::vector<Subscription> _subscriptions;
  std::map<std::size_t, double> _averages;
  std::optional<double> _manometer;
  Timer _redraw;
  Timer _poll;
  bool _reading = false;
  bool _started = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

struct AutomatedRunInputs {
  bool calibrationMode = false;
  bool externalControlActive = false;
  bool automatedRunActive = false;
  bool automaticCalibrationInProgress = false;
  bool runCalibrationAfterAdjustment = false;
  bool forceManualTara = true;
  int cycleCount = 1;
  int settleSeconds = 5;
  bool busy = false;
  bool hasPendingPressure = false;
  bool hasMaskSession = false;
  std::optional<double> currentPressure;
  std::optional<int> remainingSettleSeconds;
  std::optional<std::string> runStatusMessage;
  std::optional<std::string> calibrationStatusMessage;
  std::optional<double> manualCalibrationPressure;
  double volume = kDefaultAdjustmentAudioVolume;
};

// The run controls: the start of the automated adjustment run, or in the calibration view of the
// automatic and the manual calibration (onStart asks for the safety confirmation first and sends
// the event), their stop, settle time, status and the prompt for a pressure applied by hand.
class AutomatedRunControls final : public QWidget {
 public:
  AutomatedRunControls(AdjustmentFlowBloc& bloc, std::function<void(double)> onVolume,
                       std::function<void(AdjustmentFlowEvent)> onStart, QWidget* parent = nullptr);
  void setInputs(const AutomatedRunInputs& inputs);

 private:
  AdjustmentFlowBloc& _bloc;
  std::function<void(double)> _onVolume;
  std::function<void(AdjustmentFlowEvent)> _onStart;
  bool _active = false;
  bool _calibrationMode = false;
  QPushButton* _start;
  QPushButton* _manualStart;
  QWidget* _manualPressure;
  QLabel* _applyPressure;
  QLabel* _releasePressure;
  QLabel* _settleLabel;
  QSpinBox* _settle;
  QLabel* _unavailable;
  QLabel* _note;
  QCheckBox* _forceTara;
  QLabel* _forceTaraSubtitle;
  QCheckBox* _calibrationAfter;
  QLabel* _calibrationAfterSubtitle;
  QSpinBox* _cycles;
  QLabel* _status;
  QSlider* _volume;
};

struct TableStepInputs {
  bool calibrationOnly = false;
  std::shared_ptr<ExternalPressureControlRepository> pressureControl;
  std::shared_ptr<DisplaySettingsCubit> displaySettings;
  // Keeps the sound's volume; required.
  std::shared_ptr<PersistedStateStore> store;
  Clock* clock = &Clock::system();
};

class CreateAdjustmentTables final : public AdjustmentStepPage {
 public:
  CreateAdjustmentTables(std::shared_ptr<AdjustmentFlowBloc> bloc, TableStepInputs inputs, QWidget* parent = nullptr);
  ~CreateAdjustmentTables() override;

  PressureBarsPanel* pressureBars() const { return _bars; }
  // The derived stream shown for a device, if any.
  std::optional<Stream<AdjustedTesmarFrame>> liveStream(std::size_t index) const;
  MeasuringSoundPlayer* soundPlayer() const { return _sound.get(); }
  // One line per level: ticked with its value once measured.
  QLabel* capturedLevelsLabel() const { return _levels; }
  double audioVolume() const { return _volume; }
  void setAudioVolume(double volume);

 protected:
  void follow(const AdjustmentFlowState& previous, const AdjustmentFlowState& state) override;

 private:
  struct LiveStream {
    Stream<TesmarFrame> frames;
    std::optional<TesmarConfiguration> configuration;
    std::shared_ptr<StreamController<AdjustedTesmarFrame>> adjusted;
    std::shared_ptr<TesmarAdjuster> adjuster;
    Subscription subscription;
  };
  std::optional<Stream<AdjustedTesmarFrame>> liveStreamFor(const std::optional<TesmarConfiguration>& configuration,
                                                           const std::optional<Stream<TesmarFrame>>& frames,
                                                           std::size_t index);
  void rebuildDevicePanel(std::size_t index, const AdjustmentFlowState& state);
  void requestExternalPressureIfNeeded(std::optional<double> pending, const AdjustmentFlowState& state);
  QCoro::Task<> confirmAndRequest(double pressureKpa);
  QCoro::Task<> confirmAndStartRun(AdjustmentFlowEvent start);
  // Shown while the run waits for the manometer's tare; it cannot be dismissed.
  void followTaraPrompt(const AdjustmentFlowState& state);

  TableStepInputs _inputs;
  std::map<std::size_t, LiveStream> _streams;
  std::vector<QWidget*> _panels;
  std::vector<std::optional<Stream<AdjustedTesmarFrame>>> _panelStreams;
  QWidget* _devices = nullptr;
  QLabel* _loadText = nullptr;
  QLabel* _target = nullptr;
  QLabel* _snapshotMessage = nullptr;
  QLabel* _manometer = nullptr;
  QPushButton* _measure = nullptr;
  QLabel* _spinner = nullptr;
  AutomatedRunControls* _controls = nullptr;
  QLabel* _levels = nullptr;
  PressureBarsPanel* _bars = nullptr;
  std::unique_ptr<MeasuringSoundPlayer> _sound;
  double _volume = kDefaultAdjustmentAudioVolume;
  std::optional<double> _lastRequested;
  // The valve is driven only after the safety dialog was confirmed on this page.
  enum class Safety { unasked, asking, confirmed, refused } _safety = Safety::unasked;
  std::optional<double> _awaitingConfirmation;
  QPointer<QDialog> _taraDialog;
};

}  // namespace quantorium
