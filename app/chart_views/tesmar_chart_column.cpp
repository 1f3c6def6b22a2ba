/*
 * Keeps a stack of time-series charts in step with three sources: the chart holder's states, the
 * toolbar's states and the playback frame. Each source has a handler that stores the new value in
 * a member, and most changes then run through rebuild(), which creates, updates, reorders or
 * deletes the charts and the legend from those members. Zooming and panning go the other way, from
 * chart callbacks into the range object, which reaches back through hooks set in the constructor.
 * Handlers must store the new value before calling the range object, because the hooks read the
 * members at the moment of the call.
 */
#include "chart_views/tesmar_chart_column.h"

#include "widgets/sideways_strip.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include <QPointer>

#include "foundation/detached_task.h"
#include "pressure_charts/chart_time.h"
#include "chart_views/tesmar_chart_toolbar_views.h"
#include "pressure_charts/chart_load_status.h"
#include "pressure_views/chart_axis_scale.h"

namespace quantorium {

namespace {

// Caps the area axis only; the force and pressure maxima are used as measured.
constexpr double kAreaAxisCapCm2 = 350;

}  // namespace

// The result's position is the chart index, so the order here must match the index lists
// elsewhere. Mean pressure shares the peak pressure maximum, which gives both charts the same
// scale. An area maximum of 900 becomes 350, 120 stays 120, and NaN is passed on as NaN for the
// axis code to handle.
std::array<ChartAxisSetup, 4> chartAxisSetups(const TesmarChartLoaded& chart) {
  const double area = std::isnan(chart.maxYareaCm2) ? chart.maxYareaCm2 : std::min(chart.maxYareaCm2, kAreaAxisCapCm2);
  return {ChartAxisSetup{PhysicalParameter::force, chart.maxYforceN}, ChartAxisSetup{PhysicalParameter::pressure, chart.maxYpressurekPa},
          ChartAxisSetup{PhysicalParameter::area, area}, ChartAxisSetup{PhysicalParameter::meanPressure, chart.maxYpressurekPa}};
}

// The order of the pushes is the order on screen, which is why index 3 comes before 2. With force,
// area and mean pressure on, the result is 0, 3, 2.
std::vector<int> visibleChartIndexes(const TesmarChartToolbarState& state) {
  std::vector<int> indexes;
  if (state.isShowForceChartEnabled) indexes.push_back(0);
  if (state.isShowPressureChartEnabled) indexes.push_back(1);
  if (state.isShowMeanPressureChartEnabled) indexes.push_back(3);
  if (state.isShowAreaChartEnabled) indexes.push_back(2);
  // With every chart switched off the force chart still shows, so callers can rely on at least one
  // index.
  if (indexes.empty()) indexes.push_back(0);
  return indexes;
}

TesmarChartColumn::TesmarChartColumn(Config config, std::shared_ptr<TesmarChartCubit> chartCubit,
                                     std::shared_ptr<PlaybackBloc> playback,
                                     std::shared_ptr<TesmarChartToolbarCubit> toolbarCubit, QWidget* parent)
    : QWidget(parent),
      _config(std::move(config)),
      _chartCubit(std::move(chartCubit)),
      _playback(std::move(playback)),
      _toolbarCubit(std::move(toolbarCubit)),
      _toolbarState(_toolbarCubit->state()) {
  // _chart is never null: until a loaded state arrives it points to a default-constructed one, so
  // the other methods read it without a check.
  if (const auto* loaded = std::get_if<TesmarChartLoaded>(&_chartCubit->state())) {
    _chart = std::make_shared<const TesmarChartLoaded>(*loaded);
  } else {
    _chart = std::make_shared<const TesmarChartLoaded>();
  }
  // Playback is optional. Without it the cursor stays at frame 0, and the hooks below drop their
  // pause and go-to-frame requests.
  _frame = _playback ? _playback->state().frameNumber : 0;

  // The hooks capture this and read members when called, not now, so the range object sees the
  // current chart, frame and work mode. They must not be called after the column is gone, and the
  // destructor drops the range object for that reason.
  ChartVisibleRange::Hooks hooks;
  hooks.chart = [this] { return _chart.get(); };
  hooks.setNavigationViewport = [this](std::int64_t a, std::int64_t b) { _chartCubit->setNavigationViewport(a, b); };
  hooks.loadFrameRange = [this](std::int64_t a, std::int64_t b) {
    // The holder keeps its read alive; the task ends on its own.
    runDetached(_chartCubit->loadFrameRange(a, b));
  };
  hooks.retainLoadedFrameRange = [this](std::int64_t last, std::int64_t first) {
    _chartCubit->retainLoadedFrameRange(last, first);
  };
  hooks.playbackFrame = [this] { return _frame; };
  hooks.pause = [this] {
    if (_playback) _playback->add(playback::Pause{});
  };
  hooks.goToFrame = [this](std::int64_t f) {
    if (_playback) _playback->add(playback::GoToFrame{f});
  };
  hooks.linked = [this] { return linked(); };
  hooks.workMode = [this] { return _toolbarState.workMode; };
  hooks.stateUpdate = [this] { rebuild(); };
  hooks.yZoomEnabled = [this] { return _toolbarState.isYZoomEnabled; };
  hooks.updateYRangeControllers = [this] { updateYRangeControllers(); };
  // The range object gets raw pointers to controllers that are members of this column; their
  // position in each list is the chart index.
  std::vector<DeferringRangeController*> xs, ys;
  for (auto& c : _rangeControllers) xs.push_back(&c);
  for (auto& c : _rangeControllersY) ys.push_back(&c);
  _range = std::make_unique<ChartVisibleRange>(std::move(hooks), xs, &_sharedRangeController, ys);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _body = new QWidget;
  auto* bodyLayout = new QVBoxLayout(_body);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->setSpacing(0);
  _chartsLayout = new QVBoxLayout;
  _chartsLayout->setSpacing(0);
  // The charts have a layout of their own inside the body, so rebuild() can insert by position
  // without counting the title or the legend.
  bodyLayout->addLayout(_chartsLayout, 1);
  _title = new QLabel;
  _title->setObjectName("timeAxisTitle");
  _title->setAlignment(Qt::AlignCenter);
  _title->setContentsMargins(8, 4, 8, 0);
  bodyLayout->addWidget(_title);

  TesmarToolbarActions actions;
  actions.onUndoZoom = [this] { _range->zoomOut(); };
  actions.onSetRange = [this] { editBorders(); };
  actions.onFitAllData = [this] { _range->showAllData(); };
  // The drawer takes the body, charts included, as the content it lies over. Its state callback
  // ends in the same handler as the toolbar stream below, and that handler ignores a state it
  // already has.
  _drawer = new TesmarToolbarCubitOverlayDrawer(
      actions, _body, _toolbarCubit,
      [this](bool open) {
        if (_config.onToolbarDrawerChanged) _config.onToolbarDrawerChanged(open);
      },
      [this](const TesmarChartToolbarState& state) { onToolbarState(state); }, _config.isToolbarDrawerOpen);
  outer->addWidget(_drawer);

  _chartStates = _chartCubit->stream().listen([this](const TesmarChartState& state) { onChartState(state); });
  _toolbarStates = _toolbarCubit->stream().listen([this](const TesmarChartToolbarState& state) { onToolbarState(state); });
  if (_playback) _playbackStates = _playback->stream().listen([this](const PlaybackState& state) { onPlayback(state); });
  // When a navigation load is cancelled, the view goes back to the range it had, so that it does
  // not stay on frames that were not loaded.
  _cancelledNavigation = _chartCubit->cancelledNavigationChanges().listen([this](int) { _range->restoreCancelledRange(); });
  // Comes last because it uses the range object, the title and the charts layout made above.
  rebuild();
}

// Takes things down in a fixed order: subscriptions, range object, widgets, controllers. Left to
// the QWidget base, the child widgets would be deleted only after this class's members, and the
// charts would outlive the controllers they point to.
TesmarChartColumn::~TesmarChartColumn() {
  // Cancelled first, so that no state can call a handler while the parts it uses are being
  // removed.
  _cancelledNavigation.cancel();
  _chartStates.cancel();
  _toolbarStates.cancel();
  _playbackStates.cancel();
  // The charts go before the controllers they listen to; pending notifications are dropped.
  _range.reset();
  delete _drawer;
  _drawer = nullptr;
  for (auto& c : _rangeControllers) c.dispose();
  for (auto& c : _rangeControllersY) c.dispose();
  _sharedRangeController.dispose();
}

void TesmarChartColumn::setToolbarDrawerOpen(bool open) {
  _config.isToolbarDrawerOpen = open;
  _drawer->setToolbarDrawerOpen(open);
}

// Null has two meanings here: the index is not shown, or its place exists but has not built its
// chart yet.
ChartColumnChart* TesmarChartColumn::chartAt(int chartIndex) const {
  const auto it = _charts.find(chartIndex);
  return it == _charts.end() ? nullptr : static_cast<ChartColumnChart*>(it->second->child());
}

QString TesmarChartColumn::timeAxisTitle() const {
  // The sample rate is the time per frame in microseconds, so 6000 frames of 10000 µs give a title
  // for 60 seconds.
  const auto duration = std::chrono::microseconds(_chart->minimumMeasurementLengthInFrames * _chart->sampleRate.count());
  return timeAxisTitleForDuration(duration, [this](const ChartLoadText& text) { return chartLoadLocalizedText(this, text); });
}

void TesmarChartColumn::onChartState(const TesmarChartState& state) {
  const auto* loaded = std::get_if<TesmarChartLoaded>(&state);
  // Loading and error states leave the last loaded chart in place.
  if (!loaded) return;
  // Compared before _chart is replaced, since the old chunk limits are lost afterwards.
  const bool otherChunk = loaded->minFrameNumberInChunk != _chart->minFrameNumberInChunk ||
                          loaded->maxFrameNumberInChunk != _chart->maxFrameNumberInChunk;
  _chart = std::make_shared<const TesmarChartLoaded>(*loaded);
  // Runs after the replacement, because the range object reads the chart through its hook and has
  // to find the new chunk there.
  if (otherChunk) _range->onChunkChanged();
  rebuild();
}

void TesmarChartColumn::onToolbarState(const TesmarChartToolbarState& state) {
  // The same state can arrive through both the drawer and the stream; the second one stops here
  // and saves a rebuild.
  if (state == _toolbarState) return;
  // Replaces the column's whole copy, including a Y zoom that applyEditBorders() switched on only
  // here.
  _toolbarState = state;
  rebuild();
}

void TesmarChartColumn::onPlayback(const PlaybackState& state) {
  if (state.frameNumber == _frame) return;
  // Stored before the loop and the range call, as a chart still to be built and the playbackFrame
  // hook both read _frame.
  _frame = state.frameNumber;
  for (auto& [index, place] : _charts) {
    // A chart not built yet takes the frame when it is built.
    auto* chart = static_cast<ChartColumnChart*>(place->child());
    if (!chart) continue;
    // Changes the cursor only. The chart's other settings are taken back from the chart itself, so
    // a frame step needs no full rebuild.
    auto config = chart->config();
    config.currentFrame = _frame;
    chart->setConfig(std::move(config));
  }
  _range->onPlaybackFrame(_frame);
}

// Turns the zoom fractions, which do not depend on a unit, into axis values for each chart. Linked
// charts share one pair of fractions but apply it to their own maxima: 0.25 to 0.75 is 100 to 300
// on an axis of 400 and 50 to 150 on one of 200.
void TesmarChartColumn::updateYRangeControllers() {
  const auto axes = chartAxisSetups(*_chart);
  for (int i = 0; i < 4; ++i) {
    double m = niceAxisMaximum(0, axes[static_cast<std::size_t>(i)].maxY);
    // Written as a negation so that NaN also falls back to 1, as zero and negative maxima do.
    if (!(m > 0)) m = 1;
    const auto f = linked() ? _range->linkedYZoomFraction() : _range->yZoomFractions()[static_cast<std::size_t>(i)];
    const double start = f.low * m;
    double end = f.high * m;
    // Keeps the range from being empty or reversed: fractions 0.5 and 0.5 on an axis of 400 give
    // 200 to 201.
    if (!(end > start)) end = start + 1;
    _rangeControllersY[static_cast<std::size_t>(i)].setStart(start);
    _rangeControllersY[static_cast<std::size_t>(i)].setEnd(end);
  }
}

// Collects everything a chart needs from the current members. A chart does not follow later
// changes by itself, so each change has to be sent to it again with setConfig().
ChartColumnChart::Config TesmarChartColumn::chartConfig(int i) const {
  const auto axis = chartAxisSetups(*_chart)[static_cast<std::size_t>(i)];
  ChartColumnChart::Config c;
  c.state = _chart;
  c.parameter = axis.parameter;
  c.maxY = axis.maxY;
  c.chartIndex = i;
  c.meanPressureMode = _toolbarState.meanPressureMode;
  c.frameCallback = [this](std::int64_t f) {
    if (_playback) _playback->add(playback::GoToFrame{f});
  };
  c.currentFrame = _frame;
  c.swapLeftRightColors = _config.swapLeftRightColors;
  c.colorOverride = _config.singleAreaColor;
  c.workMode = _toolbarState.workMode;
  // The charts need writable pointers to the controllers and call back into the range object,
  // while this method is const.
  auto* self = const_cast<TesmarChartColumn*>(this);
  c.rangeController = linked() ? &self->_sharedRangeController : &self->_rangeControllers[static_cast<std::size_t>(i)];
  // An axis length of zero is replaced by 1, so that the chart has a width to draw over while
  // there is no data.
  c.axisXMaxOverride = maxTotalChartX() > 0 ? maxTotalChartX() : 1;
  c.onZoomToRange = [self, i](double a, double b, std::optional<double> lo, std::optional<double> hi) {
    self->_range->onZoomToRange(i, a, b, lo, hi);
  };
  c.onChartScroll = [self, i](double delta, QPointF position, QSizeF size, std::optional<double> dataX,
                              std::optional<double> yFraction) {
    self->_range->onChartScroll(i, delta, position, size, dataX, yFraction);
  };
  c.onZoomEnd = [self, i] { self->_range->onPanZoomEnd(i); };
  // The callbacks below are set only in the modes that use them; otherwise they keep the default
  // of a fresh configuration, as does the Y controller.
  if (linked()) {
    c.onVisibleRangeChanged = [self](double s, double e, int index) { self->_range->onVisibleRangeChanged(s, e, index); };
  }
  if (_toolbarState.workMode == ChartWorkMode::pan) {
    c.onPanRange = [self, i](double s, double e, bool load) { self->_range->onPanRange(i, s, e, load); };
  }
  if (_toolbarState.isYZoomEnabled) c.rangeControllerY = &self->_rangeControllersY[static_cast<std::size_t>(i)];
  c.yZoomEnabled = _toolbarState.isYZoomEnabled;
  c.yZoomFraction = _range->linkedYZoomFraction();
  return c;
}

void TesmarChartColumn::rebuild() {
  // Runs before any configuration is made, because chartConfig() and the Y controllers take their
  // values from the range object.
  _range->runBuildChecks();
  if (_toolbarState.isYZoomEnabled) updateYRangeControllers();
  const auto indexes = visibleChartIndexes(_toolbarCubit->state());
  // Removes hidden charts first, so that the positions used for inserting below count only charts
  // that stay. The iterator continues from what erase() returns, as the erased one is no longer
  // valid.
  for (auto it = _charts.begin(); it != _charts.end();) {
    if (std::find(indexes.begin(), indexes.end(), it->first) == indexes.end()) {
      delete it->second;
      it = _charts.erase(it);
    } else {
      ++it;
    }
  }
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    const int i = indexes[k];
    // A reference into the map: a new index creates a null entry here, and the assignment below
    // fills it in place.
    auto*& place = _charts[i];
    if (place) {
      // Before it is built the chart reads the configuration current then.
      if (auto* chart = static_cast<ChartColumnChart*>(place->child())) chart->setConfig(chartConfig(i));
    } else {
      place = new DeferredWidget([this, i]() -> QWidget* {
        auto* chart = new ChartColumnChart(chartConfig(i));
        chart->setObjectName(QString("chart%1").arg(i));
        return chart;
      });
      place->setObjectName(QString("chartPlace%1").arg(i));
    }
    // Inserting a widget the layout already holds moves it. Going from 0, 2 to 0, 3, 2 puts mean
    // pressure at position 1 and the area chart after it. The equal stretch gives the charts equal
    // shares of the height.
    _chartsLayout->insertWidget(static_cast<int>(k), place, 2);
    place->show();
  }
  _shownIndexes = indexes;
  _title->setText(timeAxisTitle());
  _title->setStyleSheet(QString("font-size: %1px;").arg(dynamicFontSize(this), 0, 'f', 1));
  // The legend lives inside its strip and goes with it, so both pointers are cleared together.
  if (_legend && !_toolbarState.isShowLegendEnabled) {
    delete _legendStrip;
    _legendStrip = nullptr;
    _legend = nullptr;
  }
  if (_toolbarState.isShowLegendEnabled) {
    ChartInfoTable::Config legend;
    legend.chart = _chart;
    legend.swapLeftRightColors = _config.swapLeftRightColors;
    legend.deviceNameForLegend = _config.deviceNameForLegend;
    legend.singleAreaColor = _config.singleAreaColor;
    legend.meanPressureMode = _toolbarState.meanPressureMode;
    legend.navigator = _config.navigator;
    legend.configurationPage = _config.configurationPage;
    if (_legend) {
      _legend->setConfig(std::move(legend));
    } else {
      _legend = new ChartInfoTable(std::move(legend), _playback);
      _legend->setContentsMargins(24, 0, 24, 0);
      // Its headers and values stay whole: a narrow column scrolls it sideways.
      _legendStrip = new SidewaysStrip(_legend);
      static_cast<QVBoxLayout*>(_body->layout())->addWidget(_legendStrip);
    }
  }
}

// Opens the dialog with the ranges now in view. The chart is held by a shared pointer, so the
// callback still has it if a newer state replaces _chart while the dialog is open.
void TesmarChartColumn::editBorders() {
  const auto c = _chart;
  const auto axes = chartAxisSetups(*c);
  const XRange x = _range->visibleXRange(0);
  EditBordersDialog::Config config;
  // The X axis runs in milliseconds and the dialog in seconds: 2500 becomes 2.5.
  config.start.xMin = x.start / 1000;
  config.start.xMax = x.end / 1000;
  // The order matches chart indexes 0 to 2. Mean pressure, index 3, has no field of its own in the
  // dialog.
  AxisBounds* bounds[3] = {&config.start.forceRange, &config.start.pressureRange, &config.start.areaRange};
  for (std::size_t i = 0; i < 3; ++i) {
    *bounds[i] = _toolbarState.isYZoomEnabled ? AxisBounds{_rangeControllersY[i].start(), _rangeControllersY[i].end()}
                                              : AxisBounds{0, axes[i].maxY};
  }
  config.fontSize = dynamicFontSize(this);
  config.onApply = [this, c](const EditBordersResult& result) {
    if (_editBorders) _editBorders->accept();
    runDetached(applyEditBorders(QPointer<TesmarChartColumn>(this), _chartCubit, c, result));
  };
  // At most one dialog exists. The QPointer turns null when a dialog deletes itself on closing,
  // and deleting null does nothing.
  delete _editBorders;
  _editBorders = new EditBordersDialog(std::move(config), this);
  _editBorders->setAttribute(Qt::WA_DeleteOnClose);
  _editBorders->open();
}

// Static, with its arguments taken by value, because the column, the dialog and its result may all
// be gone before the load ends. The coroutine keeps its own copies, and the QPointer shows whether
// the column still exists.
QCoro::Task<> TesmarChartColumn::applyEditBorders(QPointer<TesmarChartColumn> self, std::shared_ptr<TesmarChartCubit> cubit,
                                                  std::shared_ptr<const TesmarChartLoaded> c, EditBordersResult result) {
  if (!self) co_return;
  // Never below 0, as std::clamp needs an upper limit that is not under the lower one. A
  // measurement of 500 frames gives 499, an empty one 0.
  const std::int64_t last = std::max<std::int64_t>(c->minimumMeasurementLengthInFrames - 1, 0);
  const std::int64_t fa = std::clamp<std::int64_t>(ChartVisibleRange::secondsToFrame(c->sampleRate, result.xMin), 0, last);
  const std::int64_t fb = std::clamp<std::int64_t>(ChartVisibleRange::secondsToFrame(c->sampleRate, result.xMax), 0, last);
  // Frames already in the chunk need no load, and the ranges are then applied without waiting.
  if (fa < c->minFrameNumberInChunk || fb > c->maxFrameNumberInChunk) {
    co_await cubit->loadFrameRange(fa, fb);
    // The column may have been destroyed during the wait, so it is checked again before use.
    if (!self) co_return;
  }
  // Read again after the wait, since the load may have changed the state. If it is not a loaded
  // one, the view stays as it was.
  const auto* loaded = std::get_if<TesmarChartLoaded>(&cubit->state());
  if (!loaded) co_return;
  const auto axes = chartAxisSetups(*loaded);
  self->_range->applyEditBorders(result, {axes[0].maxY, axes[1].maxY, axes[2].maxY});
  // Only the column's own copy: the toolbar's switch stays as the user set it.
  self->_toolbarState = self->_toolbarState.withYZoom(true);
  // With Y zoom now on in the column's copy, this also moves the Y controllers to the fractions
  // just applied.
  self->rebuild();
}

}  // namespace quantorium
