/*
 * Runs the measuring step of the adjustment flow: it shows the devices live, names the next
 * reference pressure, and turns button presses into bloc events. Control goes round in a loop: a
 * widget adds an event, the bloc answers with a new state, and follow() derives from that state
 * what the panels, controls, bars and sound show. The controls and the bars keep no copy of the
 * flow state; they get plain input structs from follow(). Per-device frame streams are adjusted
 * here once and shared between the device panels and the bars. Pressure requests and run starts
 * made by this page wait for the closed-device confirmation, whose progress is kept in _safety.
 */
#include "adjustment_screens/adjustment_table_step.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "adjustment_screens/adjustment_safety_dialog.h"
#include "chart_views/tesmar_sensor_painter_row.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/persisted_state_store.h"
#include "mask_results/mask_geometry_preview.h"
#include "multimedia/multimedia_library.h"
#include "measuring/ui/show_geometry.h"
#include "widgets/retire_widget.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

// This text works as a signal as well as a message: englishOrCatalogue swaps it for the catalogue
// text, and followTaraPrompt opens its dialog when a status message equals it exactly.
constexpr std::string_view kManualTaraPrompt = kManualManometerTaraPrompt;
// shouldPlayAdjustmentAudio compares just the start of the message, so whatever follows the prefix
// may differ from level to level.
constexpr std::string_view kCalibrationLevelPrefix = "Measuring automatic calibration level";

// The tara prompt is the one message with a catalogue text here; other messages are shown as they
// arrive.
QString englishOrCatalogue(const AppLocalizations& texts, const std::string& message) {
  return message == kManualTaraPrompt ? texts.manualManometerTaraPrompt() : QString::fromStdString(message);
}

}  // namespace

void offerMeasuringSoundPlayers(QObject* at, MeasuringSoundPlayers* players) { provideInTree(at, players); }

// A factory found in the tree wins if it holds a callable; otherwise the looping sound comes from
// the multimedia library. The page tests the result for null before using it.
std::unique_ptr<MeasuringSoundPlayer> measuringSoundPlayerFor(const QObject* place) {
  if (auto* players = findInTree<MeasuringSoundPlayers>(place); players && *players) return (*players)();
  return multimediaLoopingSound(multimediaLibraryOf(place), "qrc:/assets/audio/adjusting_sound.wav");
}

// A missing or non-numeric entry gives the default. A number outside the range is pulled to its
// nearest end, so a stored 1.7 reads as 1.0.
double readAdjustmentAudioVolume(const PersistedStateStore& store) {
  const auto stored = store.read(kAdjustmentAudioVolumeKey);
  if (!stored || !stored->is_number()) return kDefaultAdjustmentAudioVolume;
  return std::clamp(stored->get<double>(), 0.0, 1.0);
}

// Writes the value as given; setAudioVolume clamps it to 0..1 before calling this.
void persistAdjustmentAudioVolume(PersistedStateStore& store, double volume) {
  store.write(kAdjustmentAudioVolumeKey, volume);
}

// Walks the required points in their own order and returns the first one that is not among the
// finished ones: required {0, 20, 40} with finished {0} gives 20. The comparison is exact, so a
// finished point has to carry the same double as the required one. A value required twice counts
// as finished in both places. An empty result means either that there is no list yet or that
// nothing is left.
std::optional<double> pendingReferencePressure(const AdjustmentFlowState& state) {
  if (!state.requiredReferencePoints()) return std::nullopt;
  const std::vector<double> finished = state.finishedReferencePoints().value_or(std::vector<double>());
  for (const double p : *state.requiredReferencePoints()) {
    if (std::find(finished.begin(), finished.end(), p) == finished.end()) return p;
  }
  return std::nullopt;
}

// The common gate for valve requests, the manometer display and the automation controls on this
// page: being configured is not enough once the flow has switched pressure control off.
bool externalPressureControlActive(const AdjustmentFlowState& state) {
  return state.isExternalPressureControlConfigured() && !state.externalPressureControlDisabledForFlow();
}

// Rounded for display, so 19.6 reads "20 kPa"; the events carry the unrounded value.
QString pressureLabel(double kPa) { return QString::number(kPa, 'f', 0) + " kPa"; }

// Builds one line per captured level in the calibration view, otherwise one line per required
// reference point. With nothing to list the text is empty, which follow() uses to hide the label.
QString capturedLevelsText(const AdjustmentFlowState& state, bool calibrationView) {
  const QString tick = QString::fromUtf8("\u2713 ");
  const QString cross = QString::fromUtf8("\u2717 ");
  const QString open = QString::fromUtf8("\u25CB ");
  QStringList lines;
  if (calibrationView) {
    const auto& devices = state.devices();
    for (const auto& level : state.capturedCalibrationLevels()) {
      // all_of is true for an empty list, so the mark below has to test for missing readings
      // first; otherwise a level without a verdict would get a tick.
      const bool within = std::all_of(level.readings.begin(), level.readings.end(),
                                      [](const CapturedLevelReading& reading) { return reading.withinTolerances; });
      // A level is listed once captured; until the mats' values are worked out it has no verdict.
      const QString mark = level.readings.empty() ? open : within ? tick : cross;
      // Cycle 1, direction "up" and target 20 with passing readings give "✓ 1 up · 20.00 kPa"; the
      // manometer value and the devices' averages are appended after that.
      QString line = mark + QString("%1 %2 · %3 kPa")
                                                   .arg(level.cycle)
                                                   .arg(QString::fromStdString(level.direction))
                                                   .arg(QString::number(level.targetPressureKpa, 'f', 2));
      if (level.manometerPressureKpa) line += " → " + QString::number(*level.manometerPressureKpa, 'f', 2) + " kPa";
      for (const auto& reading : level.readings) {
        // A reading whose index lies past the device list is shown by its one-based number, so
        // index 2 becomes "3" instead of reading out of bounds.
        const QString name = reading.deviceIndex < devices.size() ? QString::fromStdString(devices[reading.deviceIndex]->name())
                                                                  : QString::number(reading.deviceIndex + 1);
        line += " · " + name + " " + QString::number(reading.averageKpa, 'f', 2) + " kPa";
        if (!reading.withinTolerances) line += " " + QString::fromStdString(reading.result);
      }
      lines << line;
    }
    return lines.join('\n');
  }
  const auto finished = state.finishedReferencePoints().value_or(std::vector<double>());
  // Here a point is either ticked or open; the cross is used in the calibration view alone.
  for (const double p : state.requiredReferencePoints().value_or(std::vector<double>())) {
    const bool done = std::find(finished.begin(), finished.end(), p) != finished.end();
    lines << (done ? tick : open) + QString::number(p, 'f', 2) + " kPa";
  }
  return lines.join('\n');
}


// Called for each state that follow() handles. Besides the busy flag, a calibration message about
// a level being measured also counts as measuring.
bool shouldPlayAdjustmentAudio(const AdjustmentFlowState& state) {
  if (state.isBusy()) return true;
  const auto& message = state.automaticCalibrationStatusMessage();
  return message && message->starts_with(kCalibrationLevelPrefix);
}

// With a pressure known, the settling countdown takes precedence over the message, and without a
// message the bare pressure is shown. For 20 kPa and 5 seconds left, the settling text appears
// even if a message is set. Without a pressure the remaining seconds are ignored and the line is
// the message or empty.
QString automatedRunStatusLine(const AppLocalizations& texts, std::optional<double> currentPressureKpa,
                               std::optional<int> remainingSettleSeconds, const std::optional<std::string>& message) {
  if (currentPressureKpa) {
    const QString pressure = pressureLabel(*currentPressureKpa);
    if (remainingSettleSeconds) return texts.automatedRunSettling(pressure, *remainingSettleSeconds);
    if (!message) return texts.automatedRunAtPressure(pressure);
    return englishOrCatalogue(texts, *message) + " (" + pressure + ")";
  }
  return message ? englishOrCatalogue(texts, *message) : QString();
}

// Averages the loaded cells, not the whole mat: pressures {0, 10, 20, NaN} give 15. A frame
// without cells has no mean, while a frame whose cells are all unloaded has the mean 0; the caller
// skips the first and stores the second.
std::optional<double> frameLoadedMeanPressure(const AdjustedTesmarFrame& frame) {
  const auto pressures = frame.pressures();
  if (pressures.empty()) return std::nullopt;
  double sum = 0;
  std::size_t loaded = 0;
  for (const double p : pressures) {
    if (p > 0 && std::isfinite(p)) {
      sum += p;
      ++loaded;
    }
  }
  return loaded == 0 ? 0.0 : sum / static_cast<double>(loaded);
}

// The text keeps the true value and adds an arrow when the bar cannot show it in full: 120 on a
// scale up to 100 reads "120.00 kPa ▶".
QString pressureBarValueText(double value, double maximum) {
  const QString text = QString::number(value, 'f', 2) + " kPa";
  return value > maximum ? text + QString::fromUtf8(" \u25B6") : text;
}

// ---- PressureBarsPanel ---------------------------------------------------------------------------

PressureBarsPanel::PressureBarsPanel(std::shared_ptr<ExternalPressureControlRepository> repository, Clock& clock,
                                     QWidget* parent)
    : QWidget(parent), _repository(std::move(repository)), _clock(clock) {
  setObjectName("pressureBarsPanel");
  // Reserves the height of three bars from the start, so the layout does not jump when the
  // manometer or average bar comes and goes.
  setMinimumHeight(sizeHint().height());
}

// Three rows, two gaps of 10 and 8 pixels above and below. paintEvent starts at 8 and moves on by
// kRowHeight + 10, so the two must be changed together.
QSize PressureBarsPanel::sizeHint() const { return {800, 3 * kRowHeight + 2 * 10 + 16}; }

// Takes the mean of the per-device means, so a device counts the same however many loaded cells it
// has: 10 and 20 give 15. Empty until a first frame has been averaged.
std::optional<double> PressureBarsPanel::frameAverage() const {
  if (_averages.empty()) return std::nullopt;
  double sum = 0;
  for (const auto& [index, average] : _averages) sum += average;
  return sum / static_cast<double>(_averages.size());
}

// Maps a pressure to a position inside the bar area, with 12 pixels kept free on both sides. With
// a maximum of 100 and a width of 224, 200 pixels are usable and 50 lands at 12 + 100 = 112. A
// width under 24 leaves nothing usable and a maximum of 0 or less would divide by zero; both give
// 12.
double PressureBarsPanel::barX(double value, double maximum, int barAreaWidth) {
  const double usable = std::max(0, barAreaWidth - 24);
  if (maximum <= 0) return 12;
  const double fraction = std::clamp(value, 0.0, maximum) / maximum;
  return 12 + std::clamp(fraction * usable, 0.0, usable);
}

void PressureBarsPanel::setInputs(PressureBarsInputs inputs) {
  // The three comparisons need the old inputs, so they come before the move into _inputs further
  // down.
  const bool streamsChanged = inputs.liveStreams != _inputs.liveStreams;
  const bool averageChanged = inputs.frameAverage != _inputs.frameAverage;
  const bool pollChanged = inputs.showManometer != _inputs.showManometer || inputs.targetPressure != _inputs.targetPressure;
  const bool first = !_started;
  _started = true;
  // Takes over the state's reading just when it differs from the state's previous one. If the
  // state said 20.0 and polling has since read 20.4, another state that still carries 20.0 must
  // not set the bar back.
  if (inputs.manometerPressure && inputs.manometerPressure != _inputs.manometerPressure) _manometer = inputs.manometerPressure;
  _inputs = std::move(inputs);
  // The old subscriptions belong to the old streams. Averages of devices without a stream are
  // dropped so that they no longer weigh on the mean; the others stay as a start value until their
  // next frame.
  if (streamsChanged) {
    _subscriptions.clear();
    for (auto it = _averages.begin(); it != _averages.end();) {
      const bool gone = it->first >= _inputs.liveStreams.size() || !_inputs.liveStreams[it->first];
      it = gone ? _averages.erase(it) : std::next(it);
    }
    if (_inputs.frameAverage) listenToStreams();
  }
  if (averageChanged) {
    // Frames just update _averages; this timer does the repainting, so the redraw rate does not
    // depend on how fast the devices send.
    _redraw = Timer();
    if (_inputs.frameAverage) {
      // When the streams changed as well, the block above has already subscribed to them.
      if (!streamsChanged) listenToStreams();
      _redraw = _clock.periodic(Duration(std::chrono::milliseconds(350)), [this] { update(); });
    } else {
      _subscriptions.clear();
    }
  }
  // A new target restarts the polling because the read is made with the target pressure; the
  // restart also reads at once instead of waiting for the next tick.
  if (pollChanged || first) startPolling();
  update();
}

// Starts from an empty subscription list, so calling it again does not make a frame count twice.
// Empty stream slots are skipped, yet i stays the device index, which is also the key in
// _averages.
void PressureBarsPanel::listenToStreams() {
  _subscriptions.clear();
  for (std::size_t i = 0; i < _inputs.liveStreams.size(); ++i) {
    if (!_inputs.liveStreams[i]) continue;
    _subscriptions.push_back(_inputs.liveStreams[i]->listen([this, i](const AdjustedTesmarFrame& frame) {
      const auto mean = frameLoadedMeanPressure(frame);
      if (!mean) return;
      const auto known = _averages.find(i);
      // The comparison is with the stored mean, not the previous frame, so slow drift still gets
      // through: with 10.0000 stored, 10.0006 is ignored and 10.0012 replaces it.
      if (known == _averages.end() || std::abs(known->second - *mean) >= 0.001) _averages[i] = *mean;
    }));
  }
}

// Dropping the old timer comes first, so the same call also ends the polling when the manometer is
// hidden or there is no repository.
void PressureBarsPanel::startPolling() {
  _poll = Timer();
  if (!_inputs.showManometer || !_repository) return;
  runDetached(readManometer());
  _poll = _clock.periodic(Duration(std::chrono::milliseconds(300)), [this] { runDetached(readManometer()); });
}

// Lets one read run at a time: a tick that arrives while _reading is set returns at once, so a
// slow manometer does not pile up requests.
QCoro::Task<> PressureBarsPanel::readManometer() {
  if (_reading || !_inputs.showManometer || !_repository) co_return;
  _reading = true;
  // The panel can be destroyed while the read is awaited. The flag and the repository are
  // therefore held as locals of the coroutine, and after the wait *alive is tested before a member
  // is touched.
  const std::shared_ptr<bool> alive = _alive;
  const auto repository = _repository;
  std::optional<ExternalPressureControlSnapshot> snapshot;
  try {
    // Without a target the read is made with 0.
    snapshot = co_await repository->readManometerPressureKpa(_inputs.targetPressure.value_or(0));
  } catch (const std::exception& e) {
    // A failed read is logged and leaves the snapshot empty. Control then falls through to the
    // reset of _reading; leaving here instead would block the later polls.
    zelvoLog()->warning(std::string("Manometer read failed: ") + e.what());
  }
  if (!*alive) co_return;
  _reading = false;
  // A read without a measured pressure leaves the last known value on the bar.
  if (snapshot && snapshot->measuredPressureKpa) {
    _manometer = snapshot->measuredPressureKpa;
    update();
  }
}

void PressureBarsPanel::paintEvent(QPaintEvent*) {
  // Without reference pressures there is no scale, and back() below requires a non-empty list.
  if (_inputs.referencePressures.empty()) return;
  const AppLocalizations& texts = uiTexts(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Relies on the list being sorted in ascending order, which follow() ensures by building it from
  // a std::set. The lower bound of 1 keeps a usable scale when 0 is the sole reference point.
  const double maximum = std::max(1.0, _inputs.referencePressures.back());
  struct Bar {
    QString label;
    std::optional<double> value;
    QColor color;
  };
  std::vector<Bar> bars{{texts.targetLevel(), _inputs.targetPressure, QColor(0x19, 0x76, 0xd2)}};
  if (_inputs.showManometer) {
    // The panel's own last reading takes precedence; the input's value fills in until there is
    // one.
    bars.push_back({texts.manometerBar(), _manometer ? _manometer : _inputs.manometerPressure, QColor(0x1d, 0xe9, 0xb6)});
  }
  if (_inputs.frameAverage) bars.push_back({texts.currentFrameAverage(), frameAverage(), QColor(0xff, 0xd1, 0x80)});
  const QColor text = palette().color(QPalette::WindowText);
  QColor tick = text;
  tick.setAlphaF(0.55);
  int top = 8;
  const int areaLeft = kLabelWidth + 16;
  const int areaWidth = std::max(0, width() - areaLeft - 8);
  for (const Bar& bar : bars) {
    // A missing value is drawn as an empty track labelled "0.00 kPa". The text and the arrow use
    // the unclamped value, the bar uses the clamped one.
    const double value = bar.value.value_or(0);
    const double shown = std::clamp(value, 0.0, maximum);
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    painter.setFont(bold);
    painter.setPen(text);
    painter.drawText(QRect(8, top + 6, kLabelWidth - 8, 20), Qt::AlignLeft | Qt::AlignVCenter, bar.label);
    painter.setFont(font());
    painter.drawText(QRect(8, top + 28, kLabelWidth - 8, 20), Qt::AlignLeft | Qt::AlignVCenter,
                     pressureBarValueText(value, maximum));
    const double left = areaLeft + 12;
    const double usable = std::max(0, areaWidth - 24);
    QPainterPath track;
    track.addRoundedRect(QRectF(left, top + 25, usable, 10), 5, 5);
    painter.fillPath(track, QColor(0xe0, 0xe0, 0xe0));
    // barX includes the left margin of 12, which has to come off to give a width. With an area of
    // 224 pixels and a maximum of 100, 50 fills 100 pixels, and 120 fills the full 200 and gets
    // the arrow.
    const double fill = barX(shown, maximum, areaWidth) - 12;
    if (fill > 0) {
      QPainterPath filled;
      filled.addRoundedRect(QRectF(left, top + 25, fill, 10), 5, 5);
      painter.fillPath(filled, bar.color);
    }
    if (value > maximum) {
      // Off the scale: an arrow past the track's end says the bar does not show all of it.
      const double end = left + usable;
      QPainterPath arrow;
      arrow.moveTo(end + 1, top + 22);
      arrow.lineTo(end + 8, top + 30);
      arrow.lineTo(end + 1, top + 38);
      arrow.closeSubpath();
      painter.fillPath(arrow, bar.color.darker(130));
    }
    painter.setPen(tick);
    for (const double p : _inputs.referencePressures) {
      // Uses the same mapping as the fill, so a bar at exactly a reference pressure ends at the
      // centre of that pressure's tick.
      const double x = areaLeft + barX(p, maximum, areaWidth);
      painter.fillRect(QRectF(x - 1.5, top + 21, 3, 18), tick);
      painter.drawText(QRectF(x - 30, top + 4, 60, 16), Qt::AlignCenter, QString::number(p, 'f', 0));
    }
    top += kRowHeight + 10;
  }
}

// ---- AutomatedRunControls ------------------------------------------------------------------------

AutomatedRunControls::AutomatedRunControls(AdjustmentFlowBloc& bloc, std::function<void(double)> onVolume,
                                           std::function<void(AdjustmentFlowEvent)> onStart, QWidget* parent)
    : QWidget(parent), _bloc(bloc), _onVolume(std::move(onVolume)), _onStart(std::move(onStart)) {
  // Creates the widgets once; setInputs later just shows, hides and fills them. Settings go
  // straight to the bloc as events, while run starts and the volume go through callbacks, because
  // the page puts its confirmation before a start and stores the volume.
  setObjectName("automatedRunControls");
  const AppLocalizations& texts = uiTexts(parent);
  auto* column = new QVBoxLayout(this);
  _manualStart = new QPushButton(texts.runCalibrationManually(), this);
  _manualStart->setObjectName("startManualCalibration");
  column->addWidget(_manualStart);
  _manualPressure = new QWidget(this);
  _manualPressure->setObjectName("manualCalibrationPressure");
  _manualPressure->setFixedWidth(290);
  auto* prompt = new QVBoxLayout(_manualPressure);
  _applyPressure = new QLabel(_manualPressure);
  _applyPressure->setObjectName("applyManualCalibrationPressure");
  prompt->addWidget(_applyPressure);
  _releasePressure = new QLabel(texts.releaseThePressure(), _manualPressure);
  prompt->addWidget(_releasePressure);
  auto* applied = new QPushButton(texts.pressureAppliedMeasure(), _manualPressure);
  applied->setObjectName("pressureAppliedMeasure");
  prompt->addWidget(applied);
  column->addWidget(_manualPressure);
  _start = new QPushButton(this);
  _start->setObjectName("startAutomatedRun");
  // Stays disabled until the first setInputs has decided whether a run can be started.
  _start->setEnabled(false);
  column->addWidget(_start);
  _unavailable = new QLabel(texts.automatedRunNotAvailable(), this);
  _unavailable->setObjectName("automatedRunNotAvailable");
  _unavailable->setWordWrap(true);
  column->addWidget(_unavailable);
  _note = new QLabel(texts.pressureControlEnableForAutomation(), this);
  _note->setObjectName("pressureControlEnableForAutomation");
  _note->setWordWrap(true);
  column->addWidget(_note);
  _settleLabel = new QLabel(texts.automatedRunSettleSeconds(), this);
  column->addWidget(_settleLabel);
  _settle = new QSpinBox(this);
  _settle->setObjectName("settleSeconds");
  _settle->setRange(0, kMaximumAutomatedRunSettleSeconds);
  column->addWidget(_settle);
  _forceTara = new QCheckBox(texts.forceTara(), this);
  _forceTara->setObjectName("forceTara");
  column->addWidget(_forceTara);
  _forceTaraSubtitle = new QLabel(texts.manualManometerTaraPrompt(), this);
  _forceTaraSubtitle->setWordWrap(true);
  column->addWidget(_forceTaraSubtitle);
  _calibrationAfter = new QCheckBox(texts.autoCalibrationAfterAdjustment(), this);
  _calibrationAfter->setObjectName("autoCalibrationAfterAdjustment");
  column->addWidget(_calibrationAfter);
  _calibrationAfterSubtitle = new QLabel(texts.autoCalibrationAfterAdjustmentSubtitle(), this);
  _calibrationAfterSubtitle->setWordWrap(true);
  column->addWidget(_calibrationAfterSubtitle);
  _cycles = new QSpinBox(this);
  _cycles->setObjectName("cycleCount");
  _cycles->setRange(kMinimumAutomaticCalibrationCycles, kMaximumAutomaticCalibrationCycles);
  column->addWidget(_cycles);
  _status = new QLabel(this);
  _status->setObjectName("automatedRunStatus");
  _status->setWordWrap(true);
  column->addWidget(_status);
  column->addWidget(new QLabel(texts.measuringSoundVolume(), this));
  _volume = new QSlider(Qt::Horizontal, this);
  _volume->setObjectName("volume");
  _volume->setRange(0, 100);
  column->addWidget(_volume);
  // One button both starts and cancels. _active and _calibrationMode are read at the moment of the
  // click, so they reflect the latest setInputs.
  connect(_start, &QPushButton::clicked, this, [this] {
    if (_active) {
      _bloc.requestAutomationStop();
    } else if (_onStart) {
      // The two events are different types; converting both to AdjustmentFlowEvent gives the
      // conditional a common type.
      _onStart(_calibrationMode ? AdjustmentFlowEvent(StartAutomaticCalibrationOnly{})
                                : AdjustmentFlowEvent(StartAutomatedAdjustmentRun{}));
    }
  });
  // Takes the same callback as the automatic start, so a manual calibration also waits for the
  // page's confirmation.
  connect(_manualStart, &QPushButton::clicked, this, [this] {
    if (_onStart) _onStart(StartManualCalibration{});
  });
  connect(applied, &QPushButton::clicked, this, [this] { _bloc.add(ConfirmManualCalibrationPressure{}); });
  // The value handlers are connected after the ranges were set. setRange can move a spin box's
  // value and signal it, which would otherwise send a setting to the bloc during construction.
  connect(_settle, &QSpinBox::valueChanged, this, [this](int seconds) { _bloc.add(SetAutomatedRunSettleSeconds{seconds}); });
  connect(_forceTara, &QCheckBox::toggled, this, [this](bool on) { _bloc.add(SetForceManualManometerTara{on}); });
  connect(_calibrationAfter, &QCheckBox::toggled, this,
          [this](bool on) { _bloc.add(SetRunAutomaticCalibrationAfterAdjustment{on}); });
  connect(_cycles, &QSpinBox::valueChanged, this, [this](int count) {
    _bloc.add(SetAutomaticCalibrationCycleCount{std::clamp(count, kMinimumAutomaticCalibrationCycles,
                                                           kMaximumAutomaticCalibrationCycles)});
  });
  // The slider works in whole percent and the volume in 0..1, so 45 is passed on as 0.45.
  connect(_volume, &QSlider::valueChanged, this, [this](int percent) { _onVolume(percent / 100.0); });
}

// Applies one snapshot of inputs to the widgets. It can be called with each new state, since it
// sends nothing back to the bloc.
void AutomatedRunControls::setInputs(const AutomatedRunInputs& in) {
  const AppLocalizations& texts = uiTexts(this);
  const bool active = in.automatedRunActive || in.automaticCalibrationInProgress;
  _active = active;
  _calibrationMode = in.calibrationMode;
  _start->setText(active ? texts.cancelAuto()
                         : in.calibrationMode ? texts.runCalibrationAutomatically() : texts.automatedRun());
  // While a run is active the button cancels it, so it stays enabled whatever the other inputs
  // say.
  _start->setEnabled(active || (in.externalControlActive && in.hasPendingPressure && !in.busy));
  _unavailable->setVisible(false);
  _manualStart->setVisible(in.calibrationMode && !active);
  _manualStart->setEnabled(!in.busy);
  _manualPressure->setVisible(in.manualCalibrationPressure.has_value());
  if (in.manualCalibrationPressure) {
    _applyPressure->setText(texts.applyManualCalibrationPressure(QString::number(*in.manualCalibrationPressure, 'f', 2) + " kPa"));
    // The release hint belongs to the zero level, where the user has to take pressure off instead
    // of applying it.
    _releasePressure->setVisible(*in.manualCalibrationPressure == 0.0);
  }
  _note->setVisible(!in.externalControlActive);
  _settleLabel->setVisible(!active);
  _settle->setVisible(!active);
  _forceTara->setVisible(!active);
  _forceTaraSubtitle->setVisible(!active);
  // Unlike the settle time, the tara option and the cycle count, this option stays visible during
  // an automated adjustment run, as the calibration it asks for comes afterwards.
  const bool showCalibrationAfter = !in.calibrationMode && !in.hasMaskSession && !in.automaticCalibrationInProgress;
  _calibrationAfter->setVisible(showCalibrationAfter);
  _calibrationAfterSubtitle->setVisible(showCalibrationAfter);
  _cycles->setVisible(!active);
  // The calls below would otherwise emit change signals, and the handlers would return the bloc's
  // own values to it as new events and store the volume again. The blockers last until the end of
  // the method.
  const QSignalBlocker a(_forceTara), b(_calibrationAfter), c(_cycles), d(_volume), e(_settle);
  _settle->setValue(in.settleSeconds);
  _forceTara->setChecked(in.forceManualTara);
  _calibrationAfter->setChecked(in.runCalibrationAfterAdjustment);
  _cycles->setValue(in.cycleCount);
  // Rounding is needed because 0.29 * 100 is slightly below 29 in a double; plain truncation would
  // move the slider to 28.
  _volume->setValue(static_cast<int>(std::lround(in.volume * 100)));
  // The calibration message wins just while a calibration is in progress and has one; in other
  // cases the run's message is used, which may be empty.
  const auto& message = in.automaticCalibrationInProgress && in.calibrationStatusMessage ? in.calibrationStatusMessage
                                                                                          : in.runStatusMessage;
  _status->setText(automatedRunStatusLine(texts, in.currentPressure, in.remainingSettleSeconds, message));
}

// ---- CreateAdjustmentTables ----------------------------------------------------------------------

CreateAdjustmentTables::CreateAdjustmentTables(std::shared_ptr<AdjustmentFlowBloc> bloc, TableStepInputs inputs,
                                               QWidget* parent)
    : AdjustmentStepPage(std::move(bloc), parent), _inputs(std::move(inputs)) {
  setObjectName("createAdjustmentTables");
  const AppLocalizations& texts = uiTexts(parent);
  // Read before the first state is followed, because follow() hands _volume to the slider.
  _volume = readAdjustmentAudioVolume(*_inputs.store);
  _sound = measuringSoundPlayerFor(parent);
  if (_sound) _sound->setVolume(_volume);

  auto* outer = new QVBoxLayout(this);
  auto* upper = new QHBoxLayout();
  _devices = new QWidget(this);
  // Given its parent, the layout installs itself on _devices; rebuildDevicePanel relies on finding
  // a QHBoxLayout there.
  new QHBoxLayout(_devices);
  upper->addWidget(_devices, 1);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("rightColumn");
  scroll->setFixedWidth(400);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* right = new QWidget(scroll);
  auto* column = new QVBoxLayout(right);
  _loadText = new QLabel(texts.loadYourDeviceWith(), right);
  _loadText->setAlignment(Qt::AlignCenter);
  column->addWidget(_loadText);
  _target = new QLabel(right);
  _target->setObjectName("targetPressure");
  _target->setAlignment(Qt::AlignCenter);
  QFont large = _target->font();
  large.setPointSizeF(large.pointSizeF() * 2);
  _target->setFont(large);
  _target->setStyleSheet("color: #1976d2;");
  column->addWidget(_target);
  _snapshotMessage = new QLabel(right);
  _snapshotMessage->setObjectName("snapshotMessage");
  _snapshotMessage->setWordWrap(true);
  column->addWidget(_snapshotMessage);
  _manometer = new QLabel(right);
  _manometer->setObjectName("manometerReading");
  column->addWidget(_manometer);
  _spinner = new QLabel(QString::fromUtf8("\u231B"), right);
  _spinner->setObjectName("busySpinner");
  _spinner->setAlignment(Qt::AlignCenter);
  column->addWidget(_spinner);
  _measure = new QPushButton(texts.measureAdjustmentLevel(), right);
  _measure->setObjectName("measureAdjustmentLevel");
  _measure->setFixedSize(200, 150);
  column->addWidget(_measure, 0, Qt::AlignCenter);
  _controls = new AutomatedRunControls(
      this->bloc(), [this](double volume) { setAudioVolume(volume); },
      [this](AdjustmentFlowEvent start) {
        // Once confirmed, a start goes straight to the bloc. While a confirmation is open a
        // further press is dropped, so no second dialog appears; otherwise the event is handed to
        // the coroutine that asks first.
        if (_safety == Safety::confirmed) {
          this->bloc().add(std::move(start));
        } else if (_safety != Safety::asking) {
          runDetached(confirmAndStartRun(std::move(start)));
        }
      },
      right);
  column->addWidget(_controls);
  _levels = new QLabel(right);
  _levels->setObjectName("capturedLevels");
  _levels->setTextFormat(Qt::PlainText);
  _levels->setWordWrap(true);
  column->addWidget(_levels);
  column->addStretch(1);
  scroll->setWidget(right);
  upper->addWidget(scroll);
  outer->addLayout(upper, 1);
  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::StyledPanel);
  auto* frameLayout = new QVBoxLayout(frame);
  _bars = new PressureBarsPanel(_inputs.pressureControl, *_inputs.clock, frame);
  frameLayout->addWidget(_bars);
  outer->addWidget(frame);

  connect(_measure, &QPushButton::clicked, this, [this] {
    // The pending point is worked out again at the click, so the event names the point that is due
    // in the current state.
    if (auto pending = pendingReferencePressure(this->bloc().state())) this->bloc().add(AddMeasuredReferencePoint{*pending});
  });
  showErrorsOnChange(true);
  // Comes last because follow() uses the widgets created above; they have to exist before a state
  // arrives.
  startFollowing();
}

// The sound is otherwise stopped by a later state in follow(), which a page closed in the middle
// of a measurement no longer gets.
CreateAdjustmentTables::~CreateAdjustmentTables() {
  if (_sound) _sound->stop();
}

// Looks up an existing stream without creating one; the result is empty for an index that has no
// frames.
std::optional<Stream<AdjustedTesmarFrame>> CreateAdjustmentTables::liveStream(std::size_t index) const {
  const auto found = _streams.find(index);
  if (found == _streams.end()) return std::nullopt;
  return found->second.adjusted->stream();
}

// Clamps once, then applies the same value to the player and the store, so the next page starts
// with what is heard now.
void CreateAdjustmentTables::setAudioVolume(double volume) {
  _volume = std::clamp(volume, 0.0, 1.0);
  if (_sound) _sound->setVolume(_volume);
  persistAdjustmentAudioVolume(*_inputs.store, _volume);
}

// Returns the adjusted stream of one device and creates it on first use. While the frame source
// and the configuration stay the same, the existing stream is returned, so follow() sees no change
// and leaves the device's live view in place.
std::optional<Stream<AdjustedTesmarFrame>> CreateAdjustmentTables::liveStreamFor(
    const std::optional<TesmarConfiguration>& configuration, const std::optional<Stream<TesmarFrame>>& frames,
    std::size_t index) {
  if (!frames) {
    // Dropping the entry releases the controller, the adjuster and the subscription of a device
    // that no longer sends.
    _streams.erase(index);
    return std::nullopt;
  }
  const auto found = _streams.find(index);
  if (found != _streams.end() && found->second.frames == *frames && found->second.configuration == configuration) {
    return found->second.adjusted->stream();
  }
  // A changed source or configuration gets a new controller and a new adjuster, so nothing the old
  // adjuster may hold carries over to the new settings.
  LiveStream entry{*frames, configuration, std::make_shared<StreamController<AdjustedTesmarFrame>>(),
                   std::make_shared<TesmarAdjuster>(), Subscription()};
  // The entry owns the controller and the adjuster; the callback holds them weakly, so it does not
  // keep them alive. A frame that arrives after the entry is gone fails the lock and is dropped.
  std::weak_ptr<StreamController<AdjustedTesmarFrame>> out = entry.adjusted;
  std::weak_ptr<TesmarAdjuster> adjuster = entry.adjuster;
  // The configuration is copied into the callback. A later change does not reach it, which is why
  // the lookup above compares configurations.
  entry.subscription = frames->listen([out, adjuster, configuration](const TesmarFrame& frame) {
    auto target = out.lock();
    auto adjust = adjuster.lock();
    if (!target || !adjust) return;
    if (configuration) {
      target->add(adjust->adjustSingleFrame(frame, *configuration));
      return;
    }
    // Without a configuration the frame shows in raw units.
    const auto raw = frame.rawData();
    // The raw values take the place of the pressures, and the wrapped frame keeps its time and
    // number but has no raw values of its own.
    target->add(AdjustedTesmarFrame(TesmarFrame(frame.dateTime(), TesmarFrame::RawValues{}, frame.frameNumber()),
                                    AdjustedTesmarFrame::Pressures(raw.begin(), raw.end())));
  });
  // Taken before the move below, which leaves entry.adjusted null.
  auto stream = entry.adjusted->stream();
  _streams.insert_or_assign(index, std::move(entry));
  return stream;
}

// Builds a device's panel from scratch: title and live view with geometry and stream, the plain
// geometry without a stream, and the title alone without a geometry. follow() must have sized
// _panels and stored the device's stream in _panelStreams before the call.
void CreateAdjustmentTables::rebuildDevicePanel(std::size_t index, const AdjustmentFlowState& state) {
  auto* layout = static_cast<QHBoxLayout*>(_devices->layout());
  QWidget* old = _panels[index];
  auto* panel = new QWidget(_devices);
  panel->setObjectName(QString("devicePanel%1").arg(index));
  auto* column = new QVBoxLayout(panel);
  const auto& geometry = state.geometries()[index];
  const auto& configuration = state.configurations()[index];
  const auto& stream = _panelStreams[index];
  auto* title = new QLabel(uiTexts(this).deviceWithName(QString::fromStdString(state.devices()[index]->name())), panel);
  title->setObjectName("deviceWithName");
  column->addWidget(title);
  if (geometry) {
    if (stream) {
      TesmarColorPalette palette = defaultTesmarPalette();
      double cutOff = 0;
      if (configuration) {
        // The view takes a single palette, so the first cell group's is used; the default palette
        // stays if there is no configuration or it has none.
        if (!configuration->cellGroupToColorPalette().empty()) palette = configuration->cellGroupToColorPalette().begin()->second;
        cutOff = configuration->pressureCutOffkPa();
      }
      auto* view = new MaskLiveFrameView(
          {.frames = *stream, .geometry = *geometry, .palette = palette, .pressureCutOffkPa = cutOff, .pressureDecimals = 1},
          _inputs.displaySettings, panel);
      view->setObjectName("liveMeasurementViewer");
      column->addWidget(view, 1);
    } else {
      column->addWidget(new ShowGeometry(*geometry, _inputs.displaySettings, *_inputs.clock, panel), 1);
    }
  } else {
    column->addStretch(1);
  }
  if (old) {
    // Replacing in place keeps the device's position in the row. New panels are appended, which
    // gives the right order because follow() goes through the indices upwards.
    layout->replaceWidget(old, panel);
    retireWidget(old);
  } else {
    layout->addWidget(panel, 1);
  }
  _panels[index] = panel;
}

void CreateAdjustmentTables::follow(const AdjustmentFlowState& previous, const AdjustmentFlowState& state) {
  const AppLocalizations& texts = uiTexts(this);
  // The code below dereferences the list, so a state without one is logged and the page keeps what
  // it showed before.
  if (!state.requiredReferencePoints()) {
    zelvoLog()->error("Cannot create adjustment tables");
    return;
  }
  // Two ways lead to the calibration view: a page opened just for calibration, or a flow that has
  // reached its calibration pass.
  const bool calibrationView = _inputs.calibrationOnly || state.isCalibrationPass();
  const auto pending = pendingReferencePressure(state);
  const bool external = externalPressureControlActive(state);
  const auto& snapshot = state.externalPressureControlSnapshot();
  requestExternalPressureIfNeeded(pending, state);

  const std::size_t count = state.devices().size();
  // Removes the streams of devices that are no longer in the state before the remaining ones are
  // looked up.
  for (auto it = _streams.begin(); it != _streams.end();) it = it->first >= count ? _streams.erase(it) : std::next(it);
  std::vector<std::optional<Stream<AdjustedTesmarFrame>>> streams;
  for (std::size_t i = 0; i < count; ++i) streams.push_back(liveStreamFor(state.configurations()[i], state.frameStreams()[i], i));
  _panels.resize(count, nullptr);
  _panelStreams.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The size test comes first: it keeps the index into the previous geometries in range when the
    // number of devices has changed.
    const bool geometryChanged = previous.geometries().size() != count || previous.geometries()[i] != state.geometries()[i];
    // Rebuilding throws away a running live view, so it is done just for a missing panel, a new
    // stream or a new geometry.
    if (!_panels[i] || streams[i] != _panelStreams[i] || geometryChanged) {
      _panelStreams[i] = streams[i];
      rebuildDevicePanel(i, state);
    }
  }

  _loadText->setVisible(!calibrationView);
  _target->setVisible(!calibrationView && pending.has_value());
  if (pending) _target->setText(texts.adjustmentTargetPressure(pressureLabel(*pending)));
  _snapshotMessage->setVisible(external);
  _snapshotMessage->setText(snapshot.message ? pressureText(texts, *snapshot.message) : QString());
  _manometer->setVisible(external && snapshot.measuredPressureKpa.has_value());
  if (snapshot.measuredPressureKpa) {
    _manometer->setText(texts.manometerReading(QString::number(*snapshot.measuredPressureKpa, 'f', 2) + " kPa"));
  }
  _spinner->setVisible(!calibrationView && state.isBusy());
  _measure->setVisible(!calibrationView && !state.isBusy());
  // Measuring by hand is blocked during an automated run and once no reference point is pending.
  _measure->setEnabled(!state.isAutomatedRunActive() && pending.has_value());

  _controls->setInputs({.calibrationMode = calibrationView,
                        .externalControlActive = external,
                        .automatedRunActive = state.isAutomatedRunActive(),
                        .automaticCalibrationInProgress = state.isAutomaticCalibrationInProgress(),
                        .runCalibrationAfterAdjustment = state.runAutomaticCalibrationAfterAdjustment(),
                        .forceManualTara = state.forceManualManometerTara(),
                        .cycleCount = state.automaticCalibrationCycleCount(),
                        .settleSeconds = state.automatedRunSettleSeconds(),
                        .busy = state.isBusy(),
                        .hasPendingPressure = pending.has_value(),
                        .hasMaskSession = state.maskSession().has_value(),
                        .currentPressure = state.automatedRunCurrentPressureKpa(),
                        .remainingSettleSeconds = state.automatedRunRemainingSettleSeconds(),
                        .runStatusMessage = state.automatedRunStatusMessage(),
                        .calibrationStatusMessage = state.automaticCalibrationStatusMessage(),
                        .manualCalibrationPressure = state.manualCalibrationPressureKpa(),
                        .volume = _volume});

  // The set sorts the points and removes duplicates: {40, 0, 20, 20} becomes {0, 20, 40}. The bars
  // need the order because they take the last entry as their maximum.
  std::set<double> distinct(state.requiredReferencePoints()->begin(), state.requiredReferencePoints()->end());
  // The target bar prefers the pressure the run is working at, then the target in the pressure
  // control's snapshot, then the next pending point.
  std::optional<double> target = state.automatedRunCurrentPressureKpa();
  if (!target) target = snapshot.targetPressureKpa;
  if (!target) target = pending;
  _bars->setInputs({.referencePressures = std::vector<double>(distinct.begin(), distinct.end()),
                    .targetPressure = target,
                    .showManometer = external,
                    .manometerPressure = snapshot.measuredPressureKpa,
                    .liveStreams = streams,
                    .frameAverage = state.isAutomaticCalibrationInProgress()});

  _levels->setText(capturedLevelsText(state, calibrationView));
  _levels->setVisible(!_levels->text().isEmpty());

  followTaraPrompt(state);

  if (_sound) {
    if (shouldPlayAdjustmentAudio(state)) {
      // follow() runs again while the sound is already playing; play() and stop() are called just
      // when the wanted condition differs from the present one.
      if (!_sound->isPlaying()) _sound->play();
    } else if (_sound->isPlaying()) {
      _sound->stop();
    }
  }
}

// Called for each followed state, but _lastRequested lets a target through once. If 20 is pending
// over several states, one request results; when the pending point becomes 40, the next one
// follows.
void CreateAdjustmentTables::requestExternalPressureIfNeeded(std::optional<double> pending,
                                                             const AdjustmentFlowState& state) {
  if (!pending || !externalPressureControlActive(state)) return;
  // Returns before _lastRequested is set, so a target that turned up during a run can still be
  // requested once the run is over.
  if (state.isAutomatedRunActive() || state.isAutomaticCalibrationInProgress()) return;
  if (_lastRequested == pending) return;
  _lastRequested = pending;
  if (_safety == Safety::confirmed) {
    // After the frame in which the new target was first drawn.
    QPointer<CreateAdjustmentTables> self = this;
    const double kPa = *pending;
    // The page can be deleted before the timer fires, so the lambda checks the guarded pointer
    // before it uses the bloc.
    QTimer::singleShot(0, this, [self, kPa] {
      if (self) self->bloc().add(SetExternalPressureForReferencePoint{kPa});
    });
    return;
  }
  if (_safety == Safety::asking) {
    // Keeps the newest target while the dialog is open. If confirmAndRequest asked for 20 and the
    // pending point has become 40 by the time of the answer, 40 is what it considers.
    _awaitingConfirmation = pending;
    return;
  }
  // Set before the coroutine starts, so a state that arrives while the dialog is open takes the
  // branch above and opens no second one.
  _safety = Safety::asking;
  _awaitingConfirmation = pending;
  runDetached(confirmAndRequest(*pending));
}

// The argument is unused: the pressure is read from _awaitingConfirmation after the answer, as it
// may have changed meanwhile.
QCoro::Task<> CreateAdjustmentTables::confirmAndRequest(double) {
  QPointer<CreateAdjustmentTables> self = this;
  const bool confirmed = co_await confirmAdjustmentDeviceClosed(this);
  // The page may be gone once the dialog has been answered, so no member is touched before this
  // test.
  if (!self) co_return;
  if (!confirmed) {
    // The valve stays as it is; the next new target asks again.
    self->_safety = Safety::unasked;
    self->_awaitingConfirmation.reset();
    co_return;
  }
  // A confirmation holds for later targets and run starts on this page as well; they skip the
  // dialog.
  self->_safety = Safety::confirmed;
  const auto pressure = self->_awaitingConfirmation;
  self->_awaitingConfirmation.reset();
  const auto pending = pendingReferencePressure(self->bloc().state());
  // The state may have moved on while the dialog was open. The request goes out just if the point
  // is still the pending one and pressure control is still active.
  if (pressure && pending == pressure && externalPressureControlActive(self->bloc().state())) {
    self->bloc().add(SetExternalPressureForReferencePoint{*pressure});
  }
}

// The event is taken by value, so it lives in the coroutine and is still there after the wait.
// Setting asking first makes further presses on the start buttons do nothing until the answer.
QCoro::Task<> CreateAdjustmentTables::confirmAndStartRun(AdjustmentFlowEvent start) {
  QPointer<CreateAdjustmentTables> self = this;
  _safety = Safety::asking;
  const bool confirmed = co_await confirmAdjustmentDeviceClosed(this);
  if (!self) co_return;
  // A refusal returns to unasked, so the next press asks again, and the event is discarded.
  self->_safety = confirmed ? Safety::confirmed : Safety::unasked;
  if (confirmed) self->bloc().add(std::move(start));
}

// Ties the dialog to the status message: it opens when either message becomes the tara prompt and
// closes when neither is, for example because the run has moved on by other means than the button.
// A message that is not set does not equal the prompt.
void CreateAdjustmentTables::followTaraPrompt(const AdjustmentFlowState& state) {
  const bool prompting = state.automatedRunStatusMessage() == kManualTaraPrompt ||
                         state.automaticCalibrationStatusMessage() == kManualTaraPrompt;
  if (!prompting) {
    if (_taraDialog) {
      // done() closes the dialog without going through reject(), which the dialog overrides to do
      // nothing.
      _taraDialog->done(QDialog::Accepted);
      _taraDialog->deleteLater();
    }
    return;
  }
  // The prompt can stand through several states; one open dialog is enough.
  if (_taraDialog) return;
  const AppLocalizations& texts = uiTexts(this);
  // Escape and the window's close both reject: only the button ends this dialog.
  class UndismissableDialog final : public QDialog {
   public:
    using QDialog::QDialog;
    void reject() override {}
  };
  // The dialog's parent is the window, not the page, so it can outlive the page; the button
  // handler therefore holds the page by a guarded pointer. The window flags give it a title bar
  // without asking for a close button.
  auto* dialog = new UndismissableDialog(window(), Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  dialog->setObjectName("manualManometerTaraDialog");
  dialog->setWindowTitle(texts.taraManometerDialogTitle());
  dialog->setModal(true);
  auto* column = new QVBoxLayout(dialog);
  auto* prompt = new QLabel(texts.manualManometerTaraPrompt(), dialog);
  prompt->setWordWrap(true);
  column->addWidget(prompt);
  auto* confirm = new QPushButton(texts.manometerReadsZero(), dialog);
  confirm->setObjectName("manometerReadsZero");
  column->addWidget(confirm, 0, Qt::AlignRight);
  QPointer<CreateAdjustmentTables> self = this;
  connect(confirm, &QPushButton::clicked, dialog, [self, dialog] {
    if (self) self->bloc().add(ContinueAfterManualManometerTara{});
    dialog->done(QDialog::Accepted);
    dialog->deleteLater();
  });
  _taraDialog = dialog;
  // open() returns at once, so follow() can finish and further states can still arrive, including
  // the one that closes the dialog.
  dialog->open();
}

}  // namespace quantorium
