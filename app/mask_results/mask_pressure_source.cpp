/*
 * Feeds mask content with pressure frames, taken either from a recorded measurement through a
 * playback chart or from the streams of a running one. Inputs decide the source once, in bind();
 * after that, state changes, new live frames and user actions do no drawing themselves but ask for
 * a rebuild, which build() carries out later from the current state. A recording adds a panel of
 * picture chips and playback controls, whose clicks run as detached coroutines. Those share the
 * current position and two in-flight flags, and have to check that the widget still exists after
 * each suspension.
 */
#include "mask_results/mask_pressure_source.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "foundation/detached_task.h"
#include "settings/display_settings_cubit.h"

namespace quantorium {

namespace {

// Points into the given state, so the result lives no longer than that state. Null means the
// option has no precomputed pictures and the frames come from the device results instead.
const TesmarDevicePictures* picturesFor(const TesmarChartLoaded& state, ForcePictureDisplayOptions option) {
  switch (option) {
    case ForcePictureDisplayOptions::maxPressurePictures:
      return &state.maximumPressurePicture;
    case ForcePictureDisplayOptions::meanValuePictureAll:
      return &state.meanValuePictureAll;
    case ForcePictureDisplayOptions::meanValuePictureLoadedCells:
      return &state.meanValuePictureLoadedCells;
    case ForcePictureDisplayOptions::meanValuePictureLoadedFrames:
      return &state.meanValuePictureLoadedFrames;
    case ForcePictureDisplayOptions::totalForces:
      break;
  }
  return nullptr;
}

// Adapter that lets the panel logic drive a TesmarChartCubit through the MaskPlaybackChart
// interface, which a caller can also implement itself and supply through openChart.
class TesmarPlaybackChart final : public MaskPlaybackChart {
 public:
  explicit TesmarPlaybackChart(std::shared_ptr<TesmarChartCubit> cubit) : _cubit(std::move(cubit)) {}
  const TesmarChartState& state() const override { return _cubit->state(); }
  Stream<TesmarChartState> stream() const override { return _cubit->stream(); }
  QCoro::Task<> updateOnReadMeasurement(std::int64_t frame, std::int64_t windowSize) override {
    // The local copy lives in the coroutine frame and keeps the cubit alive until the update ends,
    // even if this adapter is destroyed while the call is suspended.
    auto cubit = _cubit;
    co_await cubit->updateOnReadMeasurement(frame, windowSize);
  }
  QCoro::Task<> getMVPandMPP() override {
    // Nothing is awaited here, so the task is finished as soon as the call returns; the panel
    // reads the progress of the calculation from the chart state.
    _cubit->getMVPandMPP();
    co_return;
  }
  void updateForcePictureOption(ForcePictureDisplayOptions option) override { _cubit->updateForcePictureOption(option); }
  void close() override { _cubit->close(); }

 private:
  std::shared_ptr<TesmarChartCubit> _cubit;
};

// The chips in panel order with their texts.
const std::vector<std::pair<ForcePictureDisplayOptions, const char*>>& chipOrder() {
  // The texts also become part of the chips' object names, such as "mask-picture-MPP", so changing
  // one changes the name by which the chip is found.
  static const std::vector<std::pair<ForcePictureDisplayOptions, const char*>> order = {
      {ForcePictureDisplayOptions::totalForces, "Frame"},
      {ForcePictureDisplayOptions::maxPressurePictures, "MPP"},
      {ForcePictureDisplayOptions::meanValuePictureAll, "MVP (all)"},
      {ForcePictureDisplayOptions::meanValuePictureLoadedCells, "MVP (loaded cells)"},
      {ForcePictureDisplayOptions::meanValuePictureLoadedFrames, "MVP (loaded frames)"},
  };
  return order;
}

}  // namespace

// Builds the frames keyed by tesmarId. The frame number matters only for totalForces; the other
// options show one picture for the whole measurement. A device without results, or without a
// result at that frame, is left out, so the map can be smaller than the device list or empty.
MaskFramesByDevice maskPictureFrames(const TesmarChartLoaded& state, std::int64_t frameNumber) {
  MaskFramesByDevice frames;
  if (state.forcePictureOption == ForcePictureDisplayOptions::totalForces) {
    for (const auto& [device, results] : state.tesmarDeviceToResults) {
      if (!results) continue;
      if (const auto* result = tesmarResultAtFrame(*results, frameNumber)) {
        frames.insert_or_assign(device.configuration().hardwareIdentifiers().tesmarId(), result->adjustedData());
      }
    }
    return frames;
  }
  if (const auto* pictures = picturesFor(state, state.forcePictureOption)) {
    for (const auto& [device, list] : *pictures) {
      // Only the first picture of a device is shown, and the emptiness check must stay because
      // front() on an empty list is undefined.
      if (!list.empty()) frames.insert_or_assign(device.configuration().hardwareIdentifiers().tesmarId(), list.front());
    }
  }
  return frames;
}

std::shared_ptr<MaskPlaybackChart> openMaskPlaybackChart(TesmarChartOptions options) {
  return std::make_shared<TesmarPlaybackChart>(TesmarChartCubit::initialize(std::move(options)));
}

// Only builds the widgets; MaskPressureSource::bind() connects them and updatePanel() sets their
// state.
MaskPlaybackPanel::MaskPlaybackPanel(QWidget* parent) : QWidget(parent) {
  setObjectName("mask-playback-panel");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* chips = new QHBoxLayout;
  chips->setSpacing(8);
  for (const auto& [option, text] : chipOrder()) {
    auto* chip = new QPushButton(text);
    chip->setCheckable(true);
    chip->setObjectName(QString("mask-picture-") + QString::fromUtf8(text));
    chips->addWidget(chip);
    _chips[option] = chip;
  }
  chips->addStretch();
  column->addLayout(chips);
  _progress = new QProgressBar;
  // An empty range turns the bar into a busy indicator without a percentage.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setMaximumHeight(4);
  column->addWidget(_progress);
  auto* row = new QHBoxLayout;
  const auto button = [&](QStyle::StandardPixmap icon, const char* tooltip, const char* name) {
    auto* b = new QToolButton;
    b->setIcon(style()->standardIcon(icon));
    b->setToolTip(tooltip);
    b->setObjectName(name);
    b->setAutoRaise(true);
    row->addWidget(b);
    return b;
  };
  _first = button(QStyle::SP_MediaSkipBackward, "First frame", "mask-first-frame");
  _previous = button(QStyle::SP_MediaSeekBackward, "Previous frame", "mask-previous-frame");
  _play = button(QStyle::SP_MediaPlay, "Play", "mask-play");
  _next = button(QStyle::SP_MediaSeekForward, "Next frame", "mask-next-frame");
  _last = button(QStyle::SP_MediaSkipForward, "Last frame", "mask-last-frame");
  _slider = new QSlider(Qt::Horizontal);
  _slider->setObjectName("mask-frame-slider");
  row->addWidget(_slider, 1);
  _counter = new QLabel;
  _counter->setObjectName("mask-frame-counter");
  row->addWidget(_counter);
  row->addSpacing(12);
  column->addLayout(row);
}

QAbstractButton* MaskPlaybackPanel::chip(ForcePictureDisplayOptions option) const {
  const auto found = _chips.find(option);
  return found == _chips.end() ? nullptr : found->second;
}

// The cast cuts off fractions of a millisecond, so 12,500 µs gives 12 ms before the lower bound
// applies. A zero or negative frame period ends at kMinimumTimerPeriod.
std::chrono::milliseconds MaskPressureSource::timerPeriodFor(std::chrono::microseconds framePeriod) {
  const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(framePeriod);
  return std::max(period, kMinimumTimerPeriod);
}

// Number of frames to advance per timer tick so that playback keeps roughly to recorded speed when
// the timer cannot tick once per frame. With a timer period of 40 ms and a frame period of 10,000
// µs the ratio is 4, so each tick moves four frames. The result is at least 1, otherwise playback
// would stand still.
std::int64_t MaskPressureSource::stepFor(std::chrono::microseconds framePeriod) {
  // Keeps the division below from running with a zero period.
  if (framePeriod.count() <= 0) return 1;
  const double ratio = static_cast<double>(std::chrono::microseconds(timerPeriodFor(framePeriod)).count()) /
                       static_cast<double>(framePeriod.count());
  return std::max<std::int64_t>(1, std::llround(ratio));
}

MaskPressureSource::MaskPressureSource(MaskPressureSourceInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
  setObjectName("mask-pressure-source");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  connect(&_timer, &QTimer::timeout, this, [this] { tick(); });
  _live.onChanged = [this] { scheduleRebuild(); };
  _rebuild.setSingleShot(true);
  // A zero interval fires when control returns to the event loop, so many changes within one turn
  // end in a single build.
  _rebuild.setInterval(0);
  connect(&_rebuild, &QTimer::timeout, this, [this] {
    if (_rebuildPending) rebuildNow();
  });
  // Comes last because binding can already sync the live follower and schedule a rebuild, which
  // needs the callbacks above.
  bind();
}

MaskPressureSource::~MaskPressureSource() {
  // Cleared first so that nothing below can schedule another rebuild. A QPointer to this object is
  // still set while this body runs, so a coroutine resumed during the teardown recognises it by
  // this flag.
  _attached = false;
  pause();
  _chartStates.cancel();
  _measuringStates.cancel();
  _live.onChanged = nullptr;
  _live.clear();
  if (_chart) _chart->close();
}

void MaskPressureSource::setContent(QWidget* content) {
  if (_content == content) return;
  _content = content;
  if (content) layout()->addWidget(content);
  // Content set while an error or loading widget is showing stays hidden until build() removes
  // that widget.
  if (_content) _content->setVisible(_status == nullptr);
}

void MaskPressureSource::bind() {
  // Without a file the source is live. If there are no device ids or no live provider either, one
  // rebuild still runs so that the builder is called with no frames.
  if (!_inputs.measurementFile) {
    if (_inputs.liveDeviceIds.empty() || !_inputs.live) {
      scheduleRebuild();
      return;
    }
    // Takes over a measurement that is already running before listening for later changes.
    syncLive(_inputs.live->current());
    _measuringStates = _inputs.live->listen([this](const std::optional<MaskLiveMeasurement>& m) { syncLive(m); });
    return;
  }
  const auto settings = _inputs.displaySettings ? _inputs.displaySettings->state() : DisplaySettingsState();
  TesmarChartOptions options;
  options.file = *_inputs.measurementFile;
  options.fractionDigitsArea = static_cast<int>(settings.fractionDigitsArea);
  options.fractionDigitsForce = static_cast<int>(settings.fractionDigitsForce);
  options.fractionDigitsPressure = static_cast<int>(settings.fractionDigitsPressure);
  options.smoothedPressureColors = settings.smoothedPressureColors;
  options.turns = _inputs.turns;
  _chart = _inputs.openChart ? _inputs.openChart(std::move(options)) : openMaskPlaybackChart(std::move(options));
  _panel = new MaskPlaybackPanel(this);
  // Stays hidden until updatePanel() runs for a loaded state.
  _panel->hide();
  for (const auto& [option, text] : chipOrder()) {
    connect(_panel->chip(option), &QAbstractButton::clicked, this, [this, option = option] { runDetached(picture(option)); });
  }
  connect(_panel->_first, &QToolButton::clicked, this, [this] { runDetached(seek(0)); });
  // Neither step button checks the ends, since seek() clamps: -1 becomes 0.
  connect(_panel->_previous, &QToolButton::clicked, this, [this] { runDetached(seek(_position - 1)); });
  connect(_panel->_next, &QToolButton::clicked, this, [this] { runDetached(seek(_position + 1)); });
  connect(_panel->_last, &QToolButton::clicked, this, [this] {
    if (const auto* state = loaded()) runDetached(seek(state->minimumMeasurementLengthInFrames - 1));
  });
  connect(_panel->_play, &QToolButton::clicked, this, [this] { play(); });
  connect(_panel->_slider, &QSlider::valueChanged, this, [this](int value) {
    // Dragging the slider stops playback, which would otherwise move the position away again on
    // the next tick.
    pause();
    runDetached(seek(value));
  });
  // The emitted state is ignored because build() reads the chart's current one; the call after
  // this covers the state the chart already has.
  _chartStates = _chart->stream().listen([this](const TesmarChartState&) { scheduleRebuild(); });
  scheduleRebuild();
}

// Brings the subscriptions in line with the wanted streams by difference. Following A and B while
// B and C are wanted drops A with its last frame, leaves B's subscription and frame untouched, and
// starts listening to C. Without a measurementId any measurement matches; with no match everything
// is dropped.
void MaskLiveFollower::sync(const std::optional<MaskLiveMeasurement>& measurement, const std::set<std::string>& deviceIds,
                            const std::optional<std::string>& measurementId) {
  std::map<std::string, Stream<AdjustedTesmarFrame>, std::less<>> wanted;
  if (measurement && (!measurementId || *measurementId == measurement->measurementId)) {
    for (const auto& [id, stream] : measurement->adjustedStreams) {
      if (deviceIds.contains(id)) wanted.emplace(id, stream);
    }
  }
  for (auto it = _followed.begin(); it != _followed.end();) {
    const auto want = wanted.find(it->first);
    // The same id with a different stream counts as gone: its old frame is discarded and the loop
    // below subscribes anew.
    if (want != wanted.end() && want->second == it->second) {
      ++it;
      continue;
    }
    // The entry in _followed goes last, because it->first is the key used for the other two maps.
    _subscriptions.erase(it->first);
    _latest.erase(it->first);
    it = _followed.erase(it);
  }
  for (const auto& [id, stream] : wanted) {
    if (_followed.contains(id)) continue;
    // Recorded before listening, since the callbacks look the stream up here and would ignore a
    // frame delivered during listen().
    _followed.emplace(id, stream);
    // Callbacks from a stream that is no longer the followed one change nothing.
    const auto stillFollowed = [this, id = id, stream = stream] {
      const auto followed = _followed.find(id);
      return followed != _followed.end() && followed->second == stream;
    };
    _subscriptions[id] = stream.listen(
        [this, id = id, stillFollowed](const AdjustedTesmarFrame& frame) {
          if (!stillFollowed()) return;
          const auto slot = _latest.find(id);
          if (slot == _latest.end()) {
            _latest.emplace(id, frame);
          } else {
            slot->second = frame;
          }
          changed();
        },
        [this, id = id, stillFollowed] {
          // This second callback removes the device's frame, so the next build shows none for it.
          // The id stays in _followed, so a later sync with the same stream does not subscribe
          // again.
          if (!stillFollowed()) return;
          _latest.erase(id);
          changed();
        });
  }
  changed();
}

void MaskLiveFollower::clear() {
  _subscriptions.clear();
  _followed.clear();
  _latest.clear();
}

void MaskPressureSource::syncLive(const std::optional<MaskLiveMeasurement>& measurement) {
  _live.sync(measurement, _inputs.liveDeviceIds, _inputs.measurementId);
}

// Null without a chart and while the chart is loading or in error. The pointer refers to the
// chart's current state, so fetch it again after a suspension instead of keeping it.
const TesmarChartLoaded* MaskPressureSource::loaded() const {
  return _chart ? std::get_if<TesmarChartLoaded>(&_chart->state()) : nullptr;
}

// Moves to a frame with at most one load running. Requests during a load only change _position,
// and the running loop picks up the latest: if 11, 12 and 15 arrive while 10 loads, 15 is loaded
// next and 11 and 12 are skipped.
QCoro::Task<> MaskPressureSource::seek(std::int64_t target) {
  const auto* state = loaded();
  if (!state || state->minimumMeasurementLengthInFrames <= 0) co_return;
  const std::int64_t frames = state->minimumMeasurementLengthInFrames;
  _position = std::clamp<std::int64_t>(target, 0, frames - 1);
  // Scheduled before the load so that slider and counter follow the request at once.
  scheduleRebuild();
  if (_seekInFlight) co_return;  // the running seek takes the new position
  _seekInFlight = true;
  QPointer<MaskPressureSource> self(this);
  // Holds the chart for the whole loop, as the member is gone if the widget is destroyed during
  // the await.
  auto chart = _chart;
  try {
    std::int64_t loading = 0;
    do {
      loading = _position;
      // Read again on each pass because the state can change during the await.
      const auto* now = std::get_if<TesmarChartLoaded>(&chart->state());
      const std::int64_t window = now ? now->numberOfFramesToBeShown : 0;
      co_await chart->updateOnReadMeasurement(loading, window);
    } while (self && _attached && _position != loading);
  } catch (...) {
    if (self) {
      // Without this reset a failed load would make every later seek return early and stop tick()
      // from advancing.
      _seekInFlight = false;
      if (_attached) scheduleRebuild();
    }
    throw;
  }
  if (!self) co_return;
  _seekInFlight = false;
  if (_attached) scheduleRebuild();
}

// Toggles: a call while the timer runs pauses. Starting from the last frame begins again at frame
// 0.
void MaskPressureSource::play() {
  const auto* state = loaded();
  if (!state) return;
  if (_timer.isActive()) {
    pause();
    scheduleRebuild();
    return;
  }
  // The length is fixed for this run; tick() compares against it rather than the current state.
  _playFrames = state->minimumMeasurementLengthInFrames;
  if (_position >= _playFrames - 1) runDetached(seek(0));
  _step = stepFor(state->sampleRate);
  _timer.start(timerPeriodFor(state->sampleRate));
  scheduleRebuild();
}

void MaskPressureSource::pause() { _timer.stop(); }

void MaskPressureSource::tick() {
  // Ticks during a load are dropped, so slow loading slows playback down instead of piling up
  // requests.
  if (_seekInFlight) return;
  if (_position < _playFrames - 1) {
    // May overshoot, as seek() clamps: with 100 frames, position 98 and step 4 it lands on 99, and
    // the next tick stops the timer.
    runDetached(seek(_position + _step));
    return;
  }
  pause();
  scheduleRebuild();
}

// Switches the displayed picture, one request at a time; a click during a running one is ignored.
// Playback stops first.
QCoro::Task<> MaskPressureSource::picture(ForcePictureDisplayOptions option) {
  if (_pictureInFlight || !_chart) co_return;
  pause();
  _pictureInFlight = true;
  scheduleRebuild();
  QPointer<MaskPressureSource> self(this);
  auto chart = _chart;
  // Runs on success and on failure, so that the chips do not stay disabled after an exception.
  const auto finish = [&] {
    if (!self) return;
    _pictureInFlight = false;
    if (_attached) scheduleRebuild();
  };
  try {
    // Single frames come straight from the device results, so going back to them needs no
    // calculation.
    if (option != ForcePictureDisplayOptions::totalForces) co_await chart->getMVPandMPP();
    if (self && _attached) chart->updateForcePictureOption(option);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void MaskPressureSource::scheduleRebuild() {
  if (_rebuildPending || !_attached) return;
  _rebuildPending = true;
  if (!_rebuild.isActive()) _rebuild.start();
}

void MaskPressureSource::rebuildNow() {
  // Cleared before building, so a change reported during build() schedules another pass instead of
  // being lost.
  _rebuildPending = false;
  if (_attached) build();
}

// Shows exactly one of an error, a loading bar or the content. Live mode has no chart, so the
// builder gets the latest frames and a null panel.
void MaskPressureSource::build() {
  const auto showStatus = [&](QWidget* status) {
    if (_status) {
      // Deletion is deferred to the event loop, while the pointer is cleared now so that the
      // visibility check below sees no status.
      _status->deleteLater();
      _status = nullptr;
    }
    if (status) {
      _status = status;
      layout()->addWidget(status);
    }
    if (_content) _content->setVisible(_status == nullptr);
  };
  if (!_chart) {
    showStatus(nullptr);
    if (_inputs.builder) _inputs.builder(_live.latest(), nullptr);
    return;
  }
  const auto& state = _chart->state();
  if (std::holds_alternative<TesmarChartError>(state)) {
    // The object name tells which status is showing, so repeated rebuilds in the same state keep
    // the existing widget.
    if (!_status || _status->objectName() != "mask-source-error") {
      auto* error = new QLabel("Error");
      error->setObjectName("mask-source-error");
      error->setAlignment(Qt::AlignCenter);
      showStatus(error);
    }
    _panel->hide();
    return;
  }
  const auto* loadedState = std::get_if<TesmarChartLoaded>(&state);
  if (!loadedState) {
    if (!_status || _status->objectName() != "mask-source-loading") {
      auto* loading = new QProgressBar;
      loading->setObjectName("mask-source-loading");
      loading->setRange(0, 0);
      loading->setTextVisible(false);
      showStatus(loading);
    }
    _panel->hide();
    return;
  }
  showStatus(nullptr);
  // The panel is brought up to date before the builder receives it.
  updatePanel(*loadedState);
  if (_inputs.builder) _inputs.builder(maskPictureFrames(*loadedState, _position), _panel);
}

void MaskPressureSource::updatePanel(const TesmarChartLoaded& state) {
  const bool frameMode = state.forcePictureOption == ForcePictureDisplayOptions::totalForces;
  const std::int64_t frames = state.minimumMeasurementLengthInFrames;
  const bool completed = state.calculationProgress == CalculationProgress::completed;
  for (const auto& [option, text] : chipOrder()) {
    auto* chip = _panel->chip(option);
    // A click toggles a checkable chip by itself; this restores the chart's real choice, for
    // example after a click on the chip already selected. setChecked() does not emit clicked, so
    // no new request starts.
    chip->setChecked(option == state.forcePictureOption);
    chip->setEnabled(!_pictureInFlight && completed);
  }
  _panel->_progress->setVisible(_pictureInFlight || !completed);
  _panel->_first->setEnabled(frameMode);
  _panel->_previous->setEnabled(frameMode && _position > 0);
  _panel->_play->setEnabled(frameMode && frames >= 2);
  _panel->_play->setIcon(style()->standardIcon(_timer.isActive() ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
  _panel->_play->setToolTip(_timer.isActive() ? "Pause" : "Play");
  _panel->_next->setEnabled(frameMode && _position < frames - 1);
  _panel->_last->setEnabled(frameMode && frames >= 1);
  _panel->_slider->setEnabled(frameMode && frames >= 2);
  {
    // Without the blocker, moving the slider here would reach the valueChanged handler, which
    // pauses playback and seeks.
    const QSignalBlocker block(_panel->_slider);
    // The upper end is at least 1 even for zero or one frame, where the slider is disabled anyway;
    // 250 frames give 0 to 249.
    _panel->_slider->setRange(0, static_cast<int>(std::max<std::int64_t>(1, frames - 1)));
    _panel->_slider->setValue(static_cast<int>(_position));
  }
  // Positions count from 0 but are shown from 1: position 0 of 250 reads "1 / 250", and an empty
  // measurement "0 / 0".
  _panel->_counter->setText(QString::number(frames == 0 ? 0 : _position + 1) + " / " + QString::number(frames));
  _panel->show();
}

}  // namespace quantorium
