/*
 * Charts one mask metric for several series, as lines over time or as bars at one frame, and turns
 * mouse input into frame selection, zooming and panning. Two objects found through the widget tree
 * steer it: the archive settings give the frame interval, length and tool mode, and the viewport
 * controller gives a range per metric. With such a range the chart follows it and asks the
 * controller for changes; otherwise it keeps a time window of its own. Lines and tooltips read
 * cached samples made for one pixel width, window and metric, which refreshWindow drops when the
 * width or range changes.
 */
#include "mask_results/mask_parameter_chart.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "foundation/checked_int.h"
#include "mask_results/live_mask_results_panel.h"
#include "pressure_views/chart_axis_scale.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

constexpr int kChartTitleHeight = 20;
constexpr int kChartTimeAxisHeight = 34;
constexpr int kChartPlainLabelExtent = 56;
constexpr int kChartRightInset = 12;
constexpr double kChartZoomStep = 0.95;
// Archive zooming stops at 0.1 % of the data's span, which is 0.01 s for a recording of 10 s.
constexpr double kChartMinimumSpanShare = 0.001;
// Pixels between press and release: below this the gesture is a click, from it on a drag.
constexpr double kChartDragThreshold = 4;

QString chartAxisNumber(double value, double interval) {
  const int decimals = interval >= 1 ? 0 : std::clamp(checkedIntOr(-std::floor(std::log10(interval)), IntRounding::nearest, 2), 0, 6);
  return QString::number(value, 'f', decimals);
}

}  // namespace

// The comparison needs the old value and listeners may read the new one, hence compare, store,
// notify. The settings are stored even when changedFrom sees no difference.
void MaskArchiveChartSettingsHolder::set(const MaskArchiveChartSettings& settings) {
  const bool changed = settings.changedFrom(_settings);
  _settings = settings;
  if (changed) notify();
}

void MaskArchiveChartSettingsScope::provide(QObject* at, MaskArchiveChartSettingsHolder* holder) {
  provideInTree(at, holder);
}
MaskArchiveChartSettingsHolder* MaskArchiveChartSettingsScope::of(const QObject* place) {
  return findInTree<MaskArchiveChartSettingsHolder>(place);
}

MaskParameterChart::MaskParameterChart(Config config, QWidget* parent) : QWidget(parent), _config(std::move(config)) {
  setObjectName("maskParameterChart");
  setMouseTracking(true);
  setMinimumHeight(90);
  _showEntire = new QToolButton(this);
  _showEntire->setObjectName("maskShowEntireMeasurement");
  _showEntire->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
  _showEntire->setToolTip(uiTexts(parent ? static_cast<QObject*>(parent) : this).maskShowEntireMeasurement());
  _showEntire->setAutoRaise(true);
  connect(_showEntire, &QToolButton::clicked, this, [this] { setOwnWindow(std::nullopt); });
  // Listeners attach to what is found at construction, so the chart needs its parent by then.
  // Later calls of viewport() and archiveSettings() search again each time.
  if (auto* controller = viewport()) _viewportChanges = controller->addListener([this] { update(); });
  if (auto* holder = MaskArchiveChartSettingsScope::of(this)) _settingsChanges = holder->addListener([this] { update(); });
  refreshWindow();
}

// Null means that the chart has no archive around it. That switches off selection by time and
// changes the left margin, the click behaviour and the source of the cursor time.
const MaskArchiveChartSettings* MaskParameterChart::archiveSettings() const {
  const auto* holder = MaskArchiveChartSettingsScope::of(this);
  return holder ? &holder->settings() : nullptr;
}

MaskChartViewportController* MaskParameterChart::viewport() const { return MaskChartViewportScope::of(this); }

// Empty both without a controller and when the controller has no range for this metric; the
// chart's own window applies in either case.
std::optional<MaskChartRange> MaskParameterChart::range() const {
  const auto* controller = viewport();
  return controller ? controller->forMetric(_config.metric) : std::nullopt;
}

bool MaskParameterChart::isInteractive() const {
  return !_config.bars && archiveSettings() && viewport() && range();
}

ChartWorkMode MaskParameterChart::mode() const {
  const auto* settings = archiveSettings();
  return settings ? settings->toolbarState.workMode : ChartWorkMode::position;
}

// Leaves out null and empty series, so callers can read the sample at index 0 without a check.
std::vector<const MaskResultSeries*> MaskParameterChart::nonEmpty() const {
  std::vector<const MaskResultSeries*> out;
  for (const auto* series : _config.series) {
    if (series && !series->samples.empty()) out.push_back(series);
  }
  return out;
}

double MaskParameterChart::dataStart() const {
  double start = 0;
  bool any = false;
  for (const auto* series : nonEmpty()) {
    const double first = series->samples.secondsAt(0);
    start = any ? std::min(start, first) : first;
    any = true;
  }
  return start;
}

// The end comes from the measurement's length, not from the samples: 1001 frames at 10000 µs end
// at 1000 × 0.01 = 10 s. Without settings it equals the start, an empty span that scroll refuses.
double MaskParameterChart::dataEnd() const {
  const auto* settings = archiveSettings();
  if (!settings) return dataStart();
  return static_cast<double>(settings->minimumMeasurementLengthInFrames - 1) *
         static_cast<double>(settings->sampleRate.count()) / 1e6;
}

void MaskParameterChart::clearCache() { _sampleCache.clear(); }

// Brings the cached state in line with the widget's width and the controller's range. paintEvent
// calls it too, because a controller change merely asks for a repaint.
void MaskParameterChart::refreshWindow() {
  const double ratio = devicePixelRatioF();
  // Counts device pixels: a plot 300 wide at a ratio of 1.5 is sampled for 450 columns.
  const int pixels = std::max(1, checkedIntOr(std::ceil(plotRect().width() * ratio), IntRounding::ceil, 1));
  if (pixels != _pixelWidth) {
    _pixelWidth = pixels;
    clearCache();
  }
  const auto current = range();
  if (current != _lastRange) {
    _lastRange = current;
    // The controller's range overwrites the chart's own window, and losing that range returns the
    // chart to the whole series.
    if (current) {
      _visibleStart = current->timeMinimum;
      _visibleEnd = current->timeMaximum;
    } else {
      _visibleStart.reset();
      _visibleEnd.reset();
    }
    clearCache();
  }
  _showEntire->setVisible(!_config.bars && !current);
  _showEntire->move(width() - _showEntire->sizeHint().width() - 2, 0);
}

// Does nothing while the controller has a range. An unchanged window returns early and so keeps
// the samples.
void MaskParameterChart::setOwnWindow(std::optional<std::pair<double, double>> window) {
  if (range()) return;
  const std::optional<double> start = window ? std::optional(window->first) : std::nullopt;
  const std::optional<double> end = window ? std::optional(window->second) : std::nullopt;
  if (start == _visibleStart && end == _visibleEnd) return;
  _visibleStart = start;
  _visibleEnd = end;
  clearCache();
  update();
}

// Swaps the configuration and keeps what samples it can. A new metric drops them all, because
// sampling depends on it; a new series list drops those whose series pointer is gone. The
// comparisons must come before config is moved.
void MaskParameterChart::setConfig(Config config) {
  const auto oldFrame = _config.frame;
  if (config.metric != _config.metric) {
    clearCache();
  } else if (config.series != _config.series) {
    for (auto it = _sampleCache.begin(); it != _sampleCache.end();) {
      if (std::find(config.series.begin(), config.series.end(), it->first) == config.series.end()) it = _sampleCache.erase(it);
      else ++it;
    }
  }
  const bool frameChanged = config.frame != _config.frame;
  _config = std::move(config);
  if (frameChanged && !_config.bars) {
    // Deferred to the event loop, so the controller isn't changed in the middle of setConfig. The
    // call is dropped if the chart is destroyed first.
    QTimer::singleShot(0, this, [this, oldFrame] { followPlayback(oldFrame); });
  }
  refreshWindow();
  update();
}

// Turns the page when playback leaves the visible window. With 1001 frames at 10000 µs and a
// window of 4 to 6 s, going on to frame 650 gives 6.5 to 8.5 s with the cursor at the left edge;
// going back from frame 400 to 390 gives 1.9 to 3.9 s with the cursor at the right edge.
void MaskParameterChart::followPlayback(std::optional<std::int64_t> oldFrame) {
  if (!isVisible()) return;
  const auto* settings = archiveSettings();
  auto* controller = viewport();
  const auto window = range();
  if (!settings || !controller || !window || !_config.frame) return;
  const double interval = static_cast<double>(settings->sampleRate.count());
  double t = static_cast<double>(*_config.frame) * interval / 1e6;
  if (t >= window->timeMinimum && t <= window->timeMaximum) return;
  const double end = static_cast<double>(settings->minimumMeasurementLengthInFrames - 1) * interval / 1e6;
  const double span = std::min(window->timeMaximum - window->timeMinimum, end);
  // This form refuses NaN as well as zero, which a measurement of one frame gives.
  if (!(span > 0)) return;
  if (oldFrame && *oldFrame >= *_config.frame) t -= span;
  // span is at most end, so the bounds are in order. In a 10 s measurement with a span of 2 s,
  // frame 950 at 9.5 s starts the window at 8 s.
  const double start = std::clamp(t, 0.0, end - span);
  controller->setRange(_config.metric, {start, start + span, window->valueMinimum, window->valueMaximum}, false);
}

// Samples a series on first use and returns a reference into the cache, so callers must not clear
// the cache while they hold it. An index beyond the configured series makes at() throw. _samplings
// counts real samplings, not calls.
const std::vector<MaskSample>& MaskParameterChart::lineSamples(std::size_t seriesIndex) {
  const auto* series = _config.series.at(seriesIndex);
  auto found = _sampleCache.find(series);
  if (found == _sampleCache.end()) {
    ++_samplings;
    found = _sampleCache.emplace(series, series->chartSamples(_pixelWidth, _visibleStart, _config.metric, _visibleEnd)).first;
  }
  return found->second;
}

// The controller's range comes first, then the chart's own window, then the extent of the series.
// An own window without a positive length is passed over.
MaskParameterChart::Axis MaskParameterChart::timeAxis() const {
  if (const auto window = range()) return {window->timeMinimum, window->timeMaximum};
  if (_visibleStart && _visibleEnd && *_visibleStart < *_visibleEnd) return {*_visibleStart, *_visibleEnd};
  return seriesTimeAxis();
}

// Spans the earliest first sample and the latest last one: series over 0 to 4 s and 1 to 6 s give
// 0 to 6 s. Just the two ends of each series are read, which relies on samples in time order.
MaskParameterChart::Axis MaskParameterChart::seriesTimeAxis() const {
  const auto shown = nonEmpty();
  if (shown.empty()) return {0, 1};
  double first = shown.front()->samples.secondsAt(0);
  double last = shown.front()->samples.secondsAt(shown.front()->samples.size() - 1);
  for (const auto* series : shown) {
    first = std::min(first, series->samples.secondsAt(0));
    last = std::max(last, series->samples.secondsAt(series->samples.size() - 1));
  }
  // Series that all sit at one time t: an axis of one second from t, so the minimum stays below it.
  if (last == first) return {first, first + 1};
  return {first, last};
}

// Without a controller range the axis runs from 0 to a rounded maximum of the drawn values, so it
// can change along with the chart's own window.
MaskParameterChart::Axis MaskParameterChart::valueAxis() const {
  if (const auto window = range()) return {window->valueMinimum, window->valueMaximum};
  double highest = 0;
  // lineSamples fills the cache, which a const method can't do directly.
  auto* self = const_cast<MaskParameterChart*>(this);
  if (_config.bars) {
    for (const auto& bar : barValues()) {
      if (bar.value && std::isfinite(*bar.value)) highest = std::max(highest, *bar.value);
    }
  } else {
    for (std::size_t i = 0; i < _config.series.size(); ++i) {
      for (const auto& sample : self->lineSamples(i)) {
        const double v = sample.values[static_cast<std::size_t>(_config.metric)];
        if (std::isfinite(v)) highest = std::max(highest, v);
      }
    }
  }
  // With nothing above zero the axis still gets a height of 1, so that yOf in paintEvent has a
  // span to divide by.
  if (!(highest > 0)) return {0, 1};
  return {0, niceAxisMaximum(0, highest)};
}

// With archive settings the time follows from the frame number, even where no sample exists.
// Otherwise the first series with a sample for the frame decides.
std::optional<double> MaskParameterChart::cursorTime() const {
  if (_config.bars) return std::nullopt;
  if (const auto* settings = archiveSettings(); settings && _config.frame) {
    return static_cast<double>(*_config.frame) * static_cast<double>(settings->sampleRate.count()) / 1e6;
  }
  for (const auto* series : nonEmpty()) {
    if (const auto sample = maskSampleAtFrame(series->samples, _config.frame, series->statistics.frameStep)) return sample->seconds;
  }
  return std::nullopt;
}

// Each series keeps its place even without a sample for the frame; its value then stays empty and
// paintEvent draws the name alone.
std::vector<MaskBarValue> MaskParameterChart::barValues() const {
  std::vector<MaskBarValue> bars;
  for (const auto* series : _config.series) {
    MaskBarValue bar;
    bar.color = _config.colorOf ? _config.colorOf(*series) : maskChannelColor(series->channel());
    bar.name = _config.nameOf ? _config.nameOf(*series) : QString::fromStdString(series->channel().displayName());
    if (const auto sample = maskSampleAtFrame(series->samples, _config.frame, series->statistics.frameStep)) {
      bar.value = sample->values[static_cast<std::size_t>(_config.metric)];
    }
    bars.push_back(bar);
  }
  return bars;
}

// Both sizes are at least 1, because timeAtX and valueAtY divide by them. Outside an archive, a
// 300 × 200 chart gets a plot of 232 × 146: 300 - 56 - 12 and 200 - 20 - 34.
QRectF MaskParameterChart::plotRect() const {
  const int left = archiveSettings() ? kValueLabelExtent : kChartPlainLabelExtent;
  return QRectF(left, kChartTitleHeight, std::max(1, width() - left - kChartRightInset),
                std::max(1, height() - kChartTitleHeight - kChartTimeAxisHeight));
}

// The inverse of xOf in paintEvent. It doesn't clamp, so a position beside the plot gives a time
// beyond the axis. With the plot from 56 to 288 and an axis of 0 to 10 s, x = 172 gives 5 s.
double MaskParameterChart::timeAtX(double x) const {
  const auto plot = plotRect();
  const auto axis = timeAxis();
  return axis.minimum + (x - plot.left()) / plot.width() * (axis.maximum - axis.minimum);
}

// Screen y grows downwards, so the distance is measured from the bottom edge, where the axis
// minimum lies.
double MaskParameterChart::valueAtY(double y) const {
  const auto plot = plotRect();
  const auto axis = valueAxis();
  return axis.minimum + (plot.bottom() - y) / plot.height() * (axis.maximum - axis.minimum);
}

// Holds the times within the data; low and high are shares of the present value range, counted
// from its bottom. With 0 to 200 shown, 0.25 and 0.75 give 50 to 150. Missing shares leave the
// value range as it is.
void MaskParameterChart::zoom(double start, double end, std::optional<double> low, std::optional<double> high) {
  auto* controller = viewport();
  const auto window = range();
  if (!controller || !window) return;
  const double from = dataStart();
  const double to = dataEnd();
  // std::clamp needs its bounds in order, which the max ensures when the data end lies before the
  // start.
  start = std::clamp(start, from, std::max(from, to));
  end = std::clamp(end, from, std::max(from, to));
  const double span = window->valueMaximum - window->valueMinimum;
  controller->setRange(_config.metric, {start, end, window->valueMinimum + low.value_or(0) * span,
                                        window->valueMinimum + high.value_or(1) * span},
                       true);
}

// Takes one step per call, whatever the size of delta: above 0 calls the controller's undo, below
// 0 zooms in around an anchor. For a window and data of 0 to 10 s and an anchor at 4 s, f is 0.4,
// the span becomes 9.5 s and the window 0.2 to 9.7 s, so 4 s stays under the pointer.
void MaskParameterChart::scroll(double delta, QPointF position, std::optional<double> timeAnchor,
                                std::optional<double> valueFraction) {
  auto* controller = viewport();
  const auto window = range();
  if (!controller || !window || delta == 0) return;
  if (delta > 0) {
    controller->undo();
    return;
  }
  const double from = dataStart();
  const double to = dataEnd();
  if (!(to > from)) return;
  const bool onPlot = plotRect().contains(position);
  // An explicit anchor wins, then the pointer's time; off the plot, for instance over the labels,
  // the middle of the window serves.
  const double anchor = timeAnchor ? *timeAnchor
                        : onPlot   ? timeAtX(position.x())
                                   : (window->timeMinimum + window->timeMaximum) / 2;
  const double f = std::clamp((anchor - window->timeMinimum) / (window->timeMaximum - window->timeMinimum), 0.0, 1.0);
  const double span = std::clamp(kChartZoomStep * (window->timeMaximum - window->timeMinimum),
                                 kChartMinimumSpanShare * (to - from), to - from);
  const double start = std::clamp(anchor - f * span, from, to - span);
  double t = 0;
  if (valueFraction) t = *valueFraction;
  else if (onPlot) t = (valueAtY(position.y()) - window->valueMinimum) / (window->valueMaximum - window->valueMinimum);
  const auto* settings = archiveSettings();
  if (settings && settings->toolbarState.isYZoomEnabled) {
    t = std::clamp(t, 0.0, 1.0);
    // Takes 5 % off the value range, split by the pointer's height t: at the bottom it all comes
    // off the top (0 to 0.95), at half height the shares are 0.025 and 0.975.
    zoom(start, start + span, 0.05 * t, 0.95 + 0.05 * t);
  } else {
    zoom(start, start + span);
  }
}

// Rounds a time to the nearest frame and holds it within the measurement: at 10000 µs, 1.234 s is
// 123.4 frames and selects frame 123.
void MaskParameterChart::selectFrameAtTime(double seconds, bool trackball) {
  const auto* settings = archiveSettings();
  if (!settings || settings->sampleRate.count() <= 0 || !_config.onFrameSelected) return;
  // No frames, no selection: a clamp to [0, count − 1] has no valid bound then.
  if (settings->minimumMeasurementLengthInFrames <= 0) return;
  (void)trackball;
  const double frames = seconds * 1e6 / static_cast<double>(settings->sampleRate.count());
  // NaN would pass through the clamp below, and casting it to an integer is undefined.
  if (!std::isfinite(frames)) return;
  const double clamped =
      std::clamp(std::round(frames), 0.0, static_cast<double>(settings->minimumMeasurementLengthInFrames - 1));
  _config.onFrameSelected(static_cast<std::int64_t>(clamped));
}

void MaskParameterChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refreshWindow();
}

// Paints in layers, with later ones over earlier ones. refreshWindow comes first because the axes
// and lines read samples made for the current width and window.
void MaskParameterChart::paintEvent(QPaintEvent*) {
  refreshWindow();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const QPalette& colours = palette();
  painter.fillRect(rect(), colours.base());
  const auto plot = plotRect();
  const QColor text = colours.color(QPalette::Text);
  const QColor grid = colours.color(QPalette::Mid);

  painter.setPen(text);
  QFont titleFont = font();
  titleFont.setBold(true);
  painter.setFont(titleFont);
  painter.drawText(QRectF(plot.left(), 0, plot.width(), kChartTitleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   maskMetricTitle(this, _config.metric));
  painter.setFont(font());

  const auto values = valueAxis();
  const double valueInterval = niceAxisInterval(values.minimum, values.maximum);
  const auto yOf = [&](double v) { return plot.bottom() - (v - values.minimum) / (values.maximum - values.minimum) * plot.height(); };
  // Starts at the first multiple of the interval inside the axis. The small allowance at the end
  // makes up for rounding in the sum: 0.1 added three times comes out just above 0.3, and the top
  // line would be lost.
  for (double v = std::ceil(values.minimum / valueInterval) * valueInterval; v <= values.maximum + valueInterval * 1e-9;
       v += valueInterval) {
    const double y = yOf(v);
    painter.setPen(grid);
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    painter.setPen(text);
    painter.drawText(QRectF(0, y - 8, plot.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter, chartAxisNumber(v, valueInterval));
  }
  painter.setPen(grid);
  painter.drawRect(plot);

  if (_config.bars) {
    const auto bars = barValues();
    const double slot = plot.width() / std::max<std::size_t>(1, bars.size());
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const QRectF label(plot.left() + slot * static_cast<double>(i), plot.bottom() + 2, slot, 16);
      painter.setPen(text);
      painter.drawText(label, Qt::AlignCenter, painter.fontMetrics().elidedText(bars[i].name, Qt::ElideRight, static_cast<int>(slot)));
      // Skipped after the name is drawn, so a series without a value keeps its labelled slot.
      if (!bars[i].value || !std::isfinite(*bars[i].value)) continue;
      const double top = std::clamp(yOf(*bars[i].value), plot.top(), plot.bottom());
      const double barWidth = slot * 0.7;
      painter.fillRect(QRectF(label.left() + (slot - barWidth) / 2, top, barWidth, plot.bottom() - top), bars[i].color);
    }
    return;
  }

  const auto times = timeAxis();
  const auto xOf = [&](double t) { return plot.left() + (t - times.minimum) / (times.maximum - times.minimum) * plot.width(); };
  const double timeInterval = niceAxisInterval(times.minimum, times.maximum);
  for (double t = std::ceil(times.minimum / timeInterval) * timeInterval; t <= times.maximum + timeInterval * 1e-9;
       t += timeInterval) {
    const double x = xOf(t);
    painter.setPen(grid);
    painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 4));
    painter.setPen(text);
    painter.drawText(QRectF(x - 40, plot.bottom() + 4, 80, 14), Qt::AlignCenter, chartAxisNumber(t, timeInterval));
  }
  painter.drawText(QRectF(plot.left(), plot.bottom() + 18, plot.width(), 16), Qt::AlignCenter,
                   uiTexts(this).maskChartTimeAxis());

  painter.save();
  // Samples may lie outside a zoomed range, hence the clip; the extra pixel above and below keeps
  // lines along the plot's edges visible.
  painter.setClipRect(plot.adjusted(0, -1, 0, 1));
  // The sampled lines zigzag between each pixel's minimum and maximum: a stroke wider than one
  // pixel of such a line takes Qt's general stroker and costs seconds; a cosmetic one-pixel pen
  // without antialiasing takes its line rasteriser.
  QPolygonF line;
  for (std::size_t i = 0; i < _config.series.size(); ++i) {
    const auto* series = _config.series[i];
    QPen pen(_config.colorOf ? _config.colorOf(*series) : maskChannelColor(series->channel()), 1);
    pen.setCosmetic(true);
    painter.setPen(pen);
    line.clear();
    for (const auto& sample : lineSamples(i)) {
      const double v = sample.values[static_cast<std::size_t>(_config.metric)];
      // A non-finite value ends the polyline, so 1, 2, NaN, 3, 4 is drawn as two lines with a gap
      // between them.
      if (!std::isfinite(v)) {
        if (line.size() > 1) painter.drawPolyline(line);
        line.clear();
        continue;
      }
      line.append(QPointF(xOf(sample.seconds), yOf(v)));
    }
    // One remaining sample has no segment to draw, so it becomes a point; a series with a single
    // sample would otherwise stay invisible.
    if (line.size() > 1) painter.drawPolyline(line);
    else if (line.size() == 1) painter.drawPoint(line.front());
  }
  if (const auto cursor = cursorTime()) {
    painter.setPen(QPen(text, 1));
    const double x = xOf(*cursor);
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
  }
  if (_dragAt && _pressAt && mode() == ChartWorkMode::zoomIn && isInteractive()) {
    painter.setPen(QPen(colours.color(QPalette::Highlight), 1, Qt::DashLine));
    painter.setBrush(QColor(colours.color(QPalette::Highlight).red(), colours.color(QPalette::Highlight).green(),
                            colours.color(QPalette::Highlight).blue(), 40));
    painter.drawRect(QRectF(*_pressAt, *_dragAt).normalized());
  }
  // Ends the clip, so the tooltip may reach past the plot.
  painter.restore();

  if (_trackballActive && _hover && isInteractive() && plot.contains(*_hover)) {
    const double t = timeAtX(_hover->x());
    painter.setPen(QPen(colours.color(QPalette::Highlight), 1));
    painter.drawLine(QPointF(_hover->x(), plot.top()), QPointF(_hover->x(), plot.bottom()));
    QStringList rows;
    for (std::size_t i = 0; i < _config.series.size(); ++i) {
      const auto& samples = lineSamples(i);
      if (samples.empty()) continue;
      // The tooltip shows the nearest drawn sample of each series, not an interpolated value,
      // while its heading is the pointer's own time.
      const auto nearest = std::min_element(samples.begin(), samples.end(), [t](const MaskSample& a, const MaskSample& b) {
        return std::abs(a.seconds - t) < std::abs(b.seconds - t);
      });
      const QString name = _config.nameOf ? _config.nameOf(*_config.series[i]) : QString();
      rows << name + ": " + QString::number(nearest->values[static_cast<std::size_t>(_config.metric)], 'f', 2);
    }
    if (!rows.isEmpty()) {
      const QString body = QString::number(t, 'f', 3) + " s\n" + rows.join('\n');
      const QRectF box = painter.fontMetrics().boundingRect(QRect(0, 0, 400, 400), 0, body).adjusted(-6, -4, 6, 4);
      QRectF placed = box.translated(_hover->x() + 10, plot.top() + 4);
      if (placed.right() > plot.right()) placed.moveRight(_hover->x() - 10);
      painter.fillRect(placed, colours.toolTipBase());
      painter.setPen(colours.color(QPalette::ToolTipText));
      painter.drawText(placed.adjusted(6, 4, -6, -4), 0, body);
    }
  }
}

// Records where the gesture starts and the range at that moment, which panning measures against.
// In position mode a left press on the plot selects a frame at once.
void MaskParameterChart::mousePressEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  _pressAt = at;
  _dragAt.reset();
  _panStart = range();
  if (isInteractive() && mode() == ChartWorkMode::position && event->button() == Qt::LeftButton &&
      plotRect().contains(at)) {
    selectFrameAtTime(timeAtX(at.x()), false);
  }
  event->accept();
}

// Mouse tracking is on, so this also runs with no button held; that lets the trackball select
// frames while the pointer merely hovers in position mode.
void MaskParameterChart::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  _hover = at;
  if (!isInteractive()) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  const auto current = mode();
  if (current == ChartWorkMode::position) {
    setCursor(Qt::PointingHandCursor);
    if ((event->buttons() & Qt::LeftButton) && plotRect().contains(at)) selectFrameAtTime(timeAtX(at.x()), false);
    else if (_trackballActive && plotRect().contains(at)) selectFrameAtTime(timeAtX(at.x()), true);
  } else if (current == ChartWorkMode::zoomIn) {
    setCursor(Qt::CrossCursor);
    if (_pressAt && (event->buttons() & Qt::LeftButton)) _dragAt = at;
  } else if (current == ChartWorkMode::pan) {
    setCursor(Qt::OpenHandCursor);
    if (_pressAt && _panStart && (event->buttons() & Qt::LeftButton)) {
      const auto plot = plotRect();
      const double span = _panStart->timeMaximum - _panStart->timeMinimum;
      // Measured from the press, not from the last move, so rounding doesn't add up. On a plot 200
      // wide showing 2 to 4 s, a drag of 50 to the right shifts by 0.5 s and gives 1.5 to 3.5 s.
      const double shift = (at.x() - _pressAt->x()) / plot.width() * span;
      const double from = dataStart();
      // A window that already reaches past the data's end may stay there instead of jumping back
      // when the pan starts.
      const double to = std::max(dataEnd(), _panStart->timeMaximum);
      const double start = std::clamp(_panStart->timeMinimum - shift, from, std::max(from, to - span));
      if (auto* controller = viewport()) {
        const auto window = range();
        controller->setRange(_config.metric,
                             {start, start + span, window ? window->valueMinimum : _panStart->valueMinimum,
                              window ? window->valueMaximum : _panStart->valueMaximum},
                             false);
      }
    }
  }
  update();
}

void MaskParameterChart::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  // The gesture's state is copied and cleared before the early returns, so none of it carries over
  // into the next gesture.
  const auto pressedAt = _pressAt;
  _pressAt.reset();
  const auto draggedTo = std::exchange(_dragAt, std::nullopt);
  _panStart.reset();
  if (!pressedAt) return;
  const bool click = QLineF(*pressedAt, at).length() < kChartDragThreshold;
  if (!isInteractive()) {
    // A tap on a line selects the frame of its nearest drawn sample, where no archive decides frames.
    if (click && !archiveSettings() && !_config.bars && !_config.series.empty() && _config.onFrameSelected &&
        plotRect().contains(at)) {
      const auto& samples = lineSamples(0);
      const double t = timeAtX(at.x());
      const auto nearest = std::min_element(samples.begin(), samples.end(), [t](const MaskSample& a, const MaskSample& b) {
        return std::abs(a.seconds - t) < std::abs(b.seconds - t);
      });
      // Without samples nearest is the end iterator, which must not be read.
      if (nearest != samples.end()) _config.onFrameSelected(nearest->frame);
    }
    return;
  }
  if (mode() != ChartWorkMode::zoomIn) return;
  const auto window = range();
  if (!window) return;
  // A right click calls undo, a left click zooms in one step around the pointer; the -1 matters
  // for its sign alone.
  if (click) {
    if (event->button() == Qt::RightButton) {
      if (auto* controller = viewport()) controller->undo();
    } else if (event->button() == Qt::LeftButton && plotRect().contains(at)) {
      const double fraction = (valueAtY(at.y()) - window->valueMinimum) / (window->valueMaximum - window->valueMinimum);
      scroll(-1, at, timeAtX(at.x()), fraction);
    }
  } else if (draggedTo && event->button() == Qt::LeftButton) {
    // A drag may end outside the plot, so just the part inside counts.
    const QRectF box = QRectF(*pressedAt, *draggedTo).normalized().intersected(plotRect());
    const double start = timeAtX(box.left());
    const double end = timeAtX(box.right());
    const auto* settings = archiveSettings();
    if (settings && settings->toolbarState.isYZoomEnabled) {
      const auto plot = plotRect();
      // Turns the box's edges into shares from the bottom: in a plot 200 high, a box from 50 to
      // 150 above the bottom gives 0.25 and 0.75.
      const double low = std::clamp((plot.bottom() - box.bottom()) / plot.height(), 0.0, 1.0);
      const double high = std::clamp((plot.bottom() - box.top()) / plot.height(), 0.0, 1.0);
      zoom(start, end, low, high);
    } else {
      zoom(start, end);
    }
  }
  update();
}

// Toggles the trackball, which paintEvent shows as a line with a tooltip and mouseMoveEvent uses
// to select frames.
void MaskParameterChart::mouseDoubleClickEvent(QMouseEvent* event) {
  if (isInteractive()) {
    _trackballActive = !_trackballActive;
    update();
  }
  event->accept();
}

// Clearing the hover position removes the trackball's line and tooltip once the pointer is gone.
void MaskParameterChart::leaveEvent(QEvent* event) {
  _hover.reset();
  update();
  QWidget::leaveEvent(event);
}

void MaskParameterChart::wheelEvent(QWheelEvent* event) {
  // Negated to fit scroll: a positive wheel angle becomes a negative delta and zooms in.
  const double delta = -event->angleDelta().y();
  if (isInteractive()) {
    scroll(delta, event->position());
    event->accept();
    return;
  }
  // The base class ignores the event, which lets a parent widget scroll instead.
  if (_config.bars || range() || delta == 0) {
    QWidget::wheelEvent(event);
    return;
  }
  // The chart's own x zoom: 95 % steps around the pointer, back out to the whole series.
  const auto axis = timeAxis();
  const double span = axis.maximum - axis.minimum;
  const double anchor = timeAtX(event->position().x());
  const double f = std::clamp((anchor - axis.minimum) / span, 0.0, 1.0);
  const double next = delta < 0 ? span * kChartZoomStep : span / kChartZoomStep;
  const auto whole = seriesTimeAxis();
  // Zooming out to the whole series drops the window rather than setting one: from 9.8 s the next
  // span is about 10.3 s, more than a series of 10 s.
  if (next >= whole.maximum - whole.minimum) {
    setOwnWindow(std::nullopt);
  } else {
    // next is shorter than the whole series here, so the bounds are in order; the clamp pushes the
    // window back inside when the pointer is near an end.
    const double start = std::clamp(anchor - f * next, whole.minimum, whole.maximum - next);
    setOwnWindow(std::pair{start, start + next});
  }
  event->accept();
}

}  // namespace quantorium
