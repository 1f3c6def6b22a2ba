/*
 * Shows the mask results of one recording and manages the reading behind them. Each load raises a
 * generation number, starts a detached coroutine and puts an overlay over the content; the
 * coroutine brings back a preview, a result or an error and drops it if the generation has moved
 * on. The content has three shapes, a retry button, an empty box or the chart, and is replaced
 * only when the shape changes. Playback and chart are tied both ways: playback states move the
 * chart's frame, and a frame picked in the chart is sent to the playback.
 */
#include "mask_results/archive_mask_results_panel.h"

#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/detached_task.h"
#include "pressure_charts/playback_bloc.h"
#include "pressure_views/chart_load_overlay.h"

namespace quantorium {

namespace {

bool sameFilter(const std::optional<TesmarPressureHysteresisFilter>& a, const std::optional<TesmarPressureHysteresisFilter>& b) {
  // Two absent filters count as equal, so setConfig does not start a new reading for them.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

ArchiveMaskResultsPanel::ArchiveMaskResultsPanel(Config config, QWidget* parent, Clock& clock)
    : QWidget(parent), _config(std::move(config)), _clock(clock) {
  setObjectName("archiveMaskResultsPanel");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  if (_config.playback) {
    _playbackStates = _config.playback->stream().listen([this](const PlaybackState& state) {
      // States that arrive before there is a chart may be skipped, as chartConfig takes the
      // current frame when the chart is made.
      if (_chart) _chart->setFrame(state.frameNumber);
    });
  }
  load();
}

ArchiveMaskResultsPanel::~ArchiveMaskResultsPanel() {
  // Raised first, so that whatever the ended task still delivers is ignored.
  ++_generation;
  cancelRunning();
  // Disposing ends the running load; a panel that goes was not cancelled by the user.
  _config.onCancelled = nullptr;
  // The listener uses _chart, which is not reset below, so it has to go before the content is
  // deleted.
  _playbackStates = {};
  // The overlay forgets the controller, then goes before the controller does.
  _loadController.dispose();
  // Members are destroyed before QWidget deletes its children. Left to the base class, the overlay
  // would outlive _loadController, to which it holds a pointer.
  delete _content;
  _content = nullptr;
}

void ArchiveMaskResultsPanel::setConfig(Config config) {
  // Compared before the move below, which replaces the old values.
  const bool same = config.filePath == _config.filePath && config.mask == _config.mask &&
                    sameFilter(config.pressureHysteresisFilter, _config.pressureHysteresisFilter);
  _config = std::move(config);
  if (!same) {
    load();
  } else if (_chart) {
    // Colours, names, order, decimals and active areas need no new reading. Without a chart they
    // wait in _config until one is built.
    _chart->setConfig(chartConfig());
  }
}

void ArchiveMaskResultsPanel::cancelRunning() {
  // The coroutine holds its own share of the task, so letting go of it here does not destroy it
  // under a running read.
  if (_task) _task->cancel();
  _task.reset();
}

// The order matters: the new generation comes before the cancellation, and _cancelled is cleared
// before rebuild so that the retry button gives way. _series is kept, so an earlier result stays
// in view under the overlay until new data arrives.
void ArchiveMaskResultsPanel::load() {
  const int generation = ++_generation;
  cancelRunning();
  _cancelled = false;
  ++_loads;
  _task = ChartReadTask::create(_config.storage);
  QPointer<ArchiveMaskResultsPanel> self = this;
  const int loadId = _loadController.begin(ChartLoadText::of(ChartLoadMessage::calculatingMasks), [self] {
    if (self) self->cancelledByUser();
  });
  rebuild();
  if (!_config.mask) {
    _loadController.fail(loadId, ChartLoadText::of(ChartLoadMessage::maskGeometry));
    return;
  }
  // The arguments are copies, so a later setConfig does not touch a running read. A
  // previewDuration function that returns nothing means no preview, while a missing function means
  // the default of 600 s.
  ArchiveMaskResultsArguments arguments{
      _config.filePath, *_config.mask, _config.pressureHysteresisFilter,
      _config.previewDuration ? _config.previewDuration()
                              : std::optional<std::chrono::microseconds>(kDefaultPreviewDuration)};
  runDetached(run(generation, loadId, _task, std::move(arguments)));
}

// The panel may be destroyed while the read is awaited, so everything after that point goes
// through self and not through this.
QCoro::Task<> ArchiveMaskResultsPanel::run(int generation, int loadId, std::shared_ptr<ChartReadTask> task,
                                           ArchiveMaskResultsArguments arguments) {
  QPointer<ArchiveMaskResultsPanel> self = this;
  // Held in the coroutine, because setConfig may replace _config.read while the call is still
  // running.
  const auto read = _config.read ? _config.read : Reader(readArchiveMaskResultsInWorker);
  const auto progress = [self, loadId](std::optional<double> fraction, const ChartLoadText& text) {
    if (self) self->_loadController.report(loadId, fraction, text);
  };
  const auto preview = [self, generation, loadId](std::vector<MaskResultSeries> series) {
    if (!self || self->_generation != generation) return;
    self->showSeries(std::move(series));
    // With the first part on show, the load stays open but moves to the background until the final
    // result or an error.
    self->_loadController.continueInBackground(loadId);
  };
  std::optional<std::vector<MaskResultSeries>> result;
  std::exception_ptr error;
  try {
    result = co_await read(std::move(task), std::move(arguments), progress, preview);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self || self->_generation != generation) co_return;
  if (result) {
    self->showSeries(std::move(*result));
  } else if (error && !isChartLoadCancelled(error)) {
    self->_loadController.fail(loadId, error);
  }
  const auto status = self->_loadController.status();
  // Finishing is left out after a failure, so the error stays on the overlay, with a preview
  // already shown still beneath it.
  if (!status || !status->failed) self->_loadController.finish(loadId);
}

void ArchiveMaskResultsPanel::cancelledByUser() {
  // Makes the running coroutine return at its generation check, so it can neither bring the chart
  // back nor touch the load.
  ++_generation;
  cancelRunning();
  _cancelled = true;
  rebuild();
  // Told last, when the panel already shows its cancelled state.
  if (_config.onCancelled) _config.onCancelled();
}

void ArchiveMaskResultsPanel::showSeries(std::vector<MaskResultSeries> series) {
  _series = std::make_shared<const std::vector<MaskResultSeries>>(std::move(series));
  // The preview usually creates the chart and the full result then updates the same widget in
  // place.
  if (_chart) _chart->setConfig(chartConfig());
  else rebuild();
}

MaskResultsChart::Config ArchiveMaskResultsPanel::chartConfig() const {
  MaskResultsChart::Config chart;
  chart.series = _series;
  chart.activeAreaIds = _config.activeAreaIds;
  chart.deviceColors = _config.deviceColors;
  chart.deviceNames = _config.deviceNames;
  chart.deviceOrder = _config.deviceOrder;
  chart.decimals = _config.decimals;
  if (_config.playback) chart.frame = _config.playback->state().frameNumber;
  // Held weakly so that the chart does not keep the playback alive; once it is gone, picking a
  // frame does nothing.
  std::weak_ptr<PlaybackBloc> playback = _config.playback;
  chart.onFrameSelected = [playback](std::int64_t frame) {
    if (auto bloc = playback.lock()) bloc->add(playback::GoToFrame{frame});
  };
  return chart;
}

void ArchiveMaskResultsPanel::rebuild() {
  auto* column = static_cast<QVBoxLayout*>(layout());
  const bool wantRetry = _cancelled;
  // Cancelling wins over data: the retry button replaces the chart even if a preview was already
  // shown.
  const int shape = wantRetry ? 0 : _series ? 2 : 1;
  // A reload with a series present stays at shape 2 and keeps its chart and overlay.
  if (_content && shape == _shape) return;
  _shape = shape;
  delete _content;
  _content = nullptr;
  // These three pointed into the deleted content. Cleared, they tell the other methods which
  // widgets exist now.
  _overlay = nullptr;
  _retry = nullptr;
  _chart = nullptr;
  if (wantRetry) {
    _content = new QWidget(this);
    auto* centred = new QVBoxLayout(_content);
    _retry = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload),
                             chartLoadLocalizedText(this, ChartLoadText::of(ChartLoadMessage::maskCancelledRetry)), _content);
    _retry->setObjectName("maskRetry");
    _retry->setFlat(true);
    connect(_retry, &QPushButton::clicked, this, [this] { load(); });
    centred->addWidget(_retry, 0, Qt::AlignCenter);
  } else {
    QWidget* child = nullptr;
    if (_series) {
      _chart = new MaskResultsChart(chartConfig(), this);
      child = _chart;
    } else {
      child = new QWidget(this);
    }
    _overlay = new ChartLoadOverlay(child, &_loadController, 0, this, _clock);
    _content = _overlay;
  }
  column->addWidget(_content);
  // A child added to a parent that is already visible stays hidden until it is shown.
  _content->show();
}

}  // namespace quantorium
